// Length of a zero-terminated narrow text, for the codecs that start by
// measuring a large text. (The runtime's strlen goes a byte at a time.)
//
// Every form returns the number of bytes before the terminator, exactly as
// strlen does. Past the terminator they read only whole aligned blocks (16
// bytes, or one size_t), so a read never reaches into a page the text does
// not touch. The forms are declared here so that each can be tested on its
// own; callers use NarrowLength.
#ifndef KORAUTILS_INTERNAL_TEXT_LENGTH_H
#define KORAUTILS_INTERNAL_TEXT_LENGTH_H

#include <stddef.h>

#include "internal/compiler.h"

namespace TCommon {
namespace internal {

// The fastest form this processor runs: SSE2 on x86-64, and on x86 when
// the processor has it; the word form otherwise.
size_t NarrowLength(const char* text);

// One size_t at a time; any processor.
size_t NarrowLengthWords(const char* text);

#if KORA_ARCH_X86 || KORA_ARCH_X64
// 16 bytes at a time. On x86 only for a processor with SSE2.
KORA_TARGET_SSE2 size_t NarrowLengthSse2(const char* text);
#endif

}  // namespace internal
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_TEXT_LENGTH_H
