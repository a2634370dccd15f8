// Demo part: http (filled in by its family).
#include "demo.h"

void DemoHttp() {}
