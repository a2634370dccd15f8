// Demo part: buffers (filled in by its family).
#include "demo.h"

void DemoBuffers() {}
