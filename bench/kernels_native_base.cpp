// The kernel table of an earlier build of the kernels, for the native
// benchmark's side-by-side figures. scripts/bench-native.sh compiles this
// file and that build's kernel sources with -DTCommon=TCommonBase and the
// earlier sources' include path first, so that both builds link into one
// program.
#include "internal/kernels.h"
#include "kernels_api.h"

extern const KernelApi kBaseKernels = KORA_KERNEL_API(TCommon::kernels);
