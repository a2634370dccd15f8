// TBuffer text codecs: hexadecimal and Base64 (placeholder until the codecs land).
#include "korautils/tbuffer.h"
