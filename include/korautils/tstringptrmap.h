// Placeholder: declared by its family.
#ifndef KORAUTILS_TSTRINGPTRMAP_H
#define KORAUTILS_TSTRINGPTRMAP_H

#include "korautils/export.h"

#endif  // KORAUTILS_TSTRINGPTRMAP_H
