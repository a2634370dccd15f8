// Demo part: TString.
#include <korautils.h>
#include <stdio.h>

#include "demo.h"

using TCommon::TString;

void DemoStrings() {
  DemoHeading("TString");
  TString s(L"Hello, korautils");
  printf("text: %s (length %d)\n", s.GetUTF8(), s.GetLength());
}
