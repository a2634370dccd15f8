// System and standard headers of the MSVC-ABI check (scripts/check-msvc-abi.sh),
// included first by the check's forced-include prelude (prelude.h) and by
// its runtime stand-in (startup/). Test-only: never installed, never
// shipped.
#ifndef KORA_MSVC_ABI_SYSTEM_H
#define KORA_MSVC_ABI_SYSTEM_H

// Wine's winnt.h defines these interlocked functions inline; clang has them
// as builtins. Wine's are renamed out of the way, clang's stay.
#define _InterlockedCompareExchange64 kora_wine_InterlockedCompareExchange64
#define _InterlockedExchangeAdd64 kora_wine_InterlockedExchangeAdd64
#define _InterlockedExchange64 kora_wine_InterlockedExchange64
#define _InterlockedIncrement64 kora_wine_InterlockedIncrement64
#define _InterlockedDecrement64 kora_wine_InterlockedDecrement64
#define _InterlockedAnd64 kora_wine_InterlockedAnd64
#define _InterlockedOr64 kora_wine_InterlockedOr64
#define _InterlockedXor64 kora_wine_InterlockedXor64
#define _InterlockedCompareExchange128 kora_wine_InterlockedCompareExchange128
#define _InterlockedExchangePointer kora_wine_InterlockedExchangePointer
#define _InterlockedCompareExchangePointer kora_wine_InterlockedCompareExchangePointer

// LLVM's libc++ serves as the standard library; its few out-of-line parts
// are linked statically (from the runtime stand-in), not from a libc++ DLL.
#define _LIBCPP_DISABLE_VISIBILITY_ANNOTATIONS

// Wine's WCHAR is char16_t in C++ unless told to use wchar_t, as Windows does.
#define WINE_UNICODE_NATIVE

// The library's own system-header set (src/internal/win.h).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#define _WIN32_WINNT 0x0601
#define PSAPI_VERSION 1

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <limits.h>
#include <errno.h>
#include <time.h>
#include <io.h>
#include <share.h>

// The standard library, the whole of it that a Windows program may use:
// these headers use GCC extensions themselves, so they must all be in
// before prelude.h poisons them, or a source including one later would
// fail for the header's sake, not its own.
#include <algorithm>
#include <any>
#include <array>
#include <atomic>
#include <bitset>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <codecvt>
#include <complex>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <limits>
#include <list>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <stack>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

// Every x86 intrinsic header, for the same reason. (In Microsoft mode
// <immintrin.h> brings in only the instruction sets the file is compiled
// for; the older ones can be named one by one.)
#include <intrin.h>
#include <immintrin.h>
#include <mmintrin.h>
#include <xmmintrin.h>
#include <emmintrin.h>
#include <pmmintrin.h>
#include <tmmintrin.h>
#include <smmintrin.h>
#include <nmmintrin.h>
#include <wmmintrin.h>

#include <windows.h>
#include <wininet.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <shlwapi.h>
#include <winver.h>

#undef _InterlockedCompareExchange64
#undef _InterlockedExchangeAdd64
#undef _InterlockedExchange64
#undef _InterlockedIncrement64
#undef _InterlockedDecrement64
#undef _InterlockedAnd64
#undef _InterlockedOr64
#undef _InterlockedXor64
#undef _InterlockedCompareExchange128
#undef _InterlockedExchangePointer
#undef _InterlockedCompareExchangePointer

#endif  // KORA_MSVC_ABI_SYSTEM_H
