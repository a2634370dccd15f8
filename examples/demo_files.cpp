// Demo part: files (filled in by its family).
#include "demo.h"

void DemoFiles() {}
