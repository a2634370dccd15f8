// demo.exe: what korautils does, family by family.
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "demo.h"

// Runs the demo parts one after another in a fixed order; DemoHeading titles their sections and
// flushes stdout each time.
void DemoHeading(const char* title) {
  printf("\n== %s ==\n", title);
  fflush(stdout);
}

int main() {
  printf("korautils demo\n");
  DemoStrings();
  DemoBuffers();
  DemoCollections();
  DemoFiles();
  DemoLogger();
  DemoHttp();
  printf("\ndemo finished\n");
  return 0;
}
