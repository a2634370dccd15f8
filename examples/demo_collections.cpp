// Demo part: collections (filled in by its family).
#include "demo.h"

void DemoCollections() {}
