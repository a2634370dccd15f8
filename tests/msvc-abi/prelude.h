// Forced-include prelude of the MSVC-ABI check (scripts/check-msvc-abi.sh),
// given to clang-cl with /FI before every source of the library and of the
// check's programs. Test-only: never installed, never shipped.
//
// It includes the system and standard headers first, while clang-cl still
// says it is clang (those headers pick their paths by it), and then makes
// the rest of the translation unit look like cl.exe: __clang__ and its
// companions are removed, so the library's `_MSC_VER && !__clang__`
// branches are the ones compiled, and the GCC extensions that cl.exe does
// not have are poisoned, so that using one is an error here as it would be
// there.
#ifndef KORA_MSVC_ABI_PRELUDE_H
#define KORA_MSVC_ABI_PRELUDE_H

#if !defined(_MSC_VER) || defined(__GNUC__)
#  error "the MSVC-ABI prelude is for clang-cl in Microsoft mode"
#endif

#include "system.h"

// From here on the compiler is cl.exe as far as the code can tell.
#undef __clang__
#undef __clang_major__
#undef __clang_minor__
#undef __clang_patchlevel__
#undef __clang_version__
#undef __llvm__
#undef __GNUC__
#undef __GNUC_MINOR__
#undef __GNUC_PATCHLEVEL__
#undef __GNUC_STDC_INLINE__
#undef __GNUG__

// GCC and Clang extensions cl.exe rejects. -Wgnu, -Wpedantic and -Wvla
// (given by the check) catch the language extensions that are not names.
#pragma GCC poison __attribute__ __attribute __extension__ __typeof__ __typeof typeof
#pragma GCC poison __asm__ __asm __volatile__ __inline__ __restrict__ __thread __label__
#pragma GCC poison __int128 __PRETTY_FUNCTION__
#pragma GCC poison __builtin_expect __builtin_expect_with_probability __builtin_unreachable
#pragma GCC poison __builtin_trap __builtin_assume __builtin_assume_aligned __builtin_prefetch
#pragma GCC poison __builtin_ctz __builtin_ctzl __builtin_ctzll __builtin_clz __builtin_clzl
#pragma GCC poison __builtin_clzll __builtin_ffs __builtin_ffsl __builtin_ffsll
#pragma GCC poison __builtin_popcount __builtin_popcountl __builtin_popcountll
#pragma GCC poison __builtin_parity __builtin_parityl __builtin_parityll
#pragma GCC poison __builtin_bswap16 __builtin_bswap32 __builtin_bswap64
#pragma GCC poison __builtin_return_address __builtin_frame_address __builtin_constant_p
#pragma GCC poison __builtin_memcpy __builtin_memmove __builtin_memset __builtin_memcmp
#pragma GCC poison __builtin_strlen __builtin_wcslen __builtin_alloca __builtin_object_size
#pragma GCC poison __builtin_add_overflow __builtin_sub_overflow __builtin_mul_overflow
#pragma GCC poison __builtin_cpu_supports __builtin_cpu_init __builtin_ia32_pause
#pragma GCC poison __builtin_choose_expr __builtin_types_compatible_p __builtin_shuffle
#pragma GCC poison __builtin_shufflevector __builtin_convertvector __builtin_huge_val
#pragma GCC poison __sync_synchronize __sync_fetch_and_add __sync_fetch_and_sub
#pragma GCC poison __sync_add_and_fetch __sync_sub_and_fetch __sync_bool_compare_and_swap
#pragma GCC poison __sync_val_compare_and_swap __sync_lock_test_and_set __sync_lock_release
#pragma GCC poison __atomic_load_n __atomic_store_n __atomic_exchange_n
#pragma GCC poison __atomic_compare_exchange_n __atomic_fetch_add __atomic_fetch_sub
#pragma GCC poison __atomic_add_fetch __atomic_sub_fetch __atomic_thread_fence
#pragma GCC poison __get_cpuid __get_cpuid_count

#endif  // KORA_MSVC_ABI_PRELUDE_H
