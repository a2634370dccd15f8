// The demo tours the library family by family; each family's part lives in
// a demo_<family>.cpp of its own.
#ifndef KORAUTILS_DEMO_H
#define KORAUTILS_DEMO_H

void DemoStrings();
void DemoBuffers();
void DemoCollections();
void DemoFiles();
void DemoLogger();
void DemoHttp();

// Prints a heading line.
void DemoHeading(const char* title);

#endif  // KORAUTILS_DEMO_H
