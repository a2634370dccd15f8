// Demo part: logger (filled in by its family).
#include "demo.h"

void DemoLogger() {}
