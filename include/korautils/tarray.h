// Placeholder: declared by its family.
#ifndef KORAUTILS_TARRAY_H
#define KORAUTILS_TARRAY_H

#include "korautils/export.h"

#endif  // KORAUTILS_TARRAY_H
