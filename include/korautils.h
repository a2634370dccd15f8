// korautils: one include for the whole library.
//
//   #include <korautils.h>     and link libkorautils.dll.a (or the CMake
//   target korautils::korautils); ship korautils.dll beside the program.
//
// Everything lives in the namespace TCommon.
#ifndef KORAUTILS_H
#define KORAUTILS_H

#include "korautils/export.h"
#include "korautils/tstring.h"
#include "korautils/tbuffer.h"
#include "korautils/tarray.h"
#include "korautils/tstringptrmap.h"
#include "korautils/lock.h"
#include "korautils/filehelpers.h"
#include "korautils/syshelpers.h"
#include "korautils/tinylog.h"
#include "korautils/httpclient.h"

#endif  // KORAUTILS_H
