// Placeholder: declared by its family.
#ifndef KORAUTILS_TINYLOG_H
#define KORAUTILS_TINYLOG_H

#include "korautils/export.h"

#endif  // KORAUTILS_TINYLOG_H
