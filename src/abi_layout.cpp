// The data layout of every exported class, fixed at build time.
//
// A program uses the library's classes by value: it allocates them, embeds
// them in its own types and reaches their inline members, so the size and
// the field offsets are part of the DLL's interface. They must be the same
// for every compiler the library supports (mingw-w64 GCC and Clang, MSVC),
// or a program built with one against a DLL built with another would read
// the wrong bytes. The numbers below are written out per architecture, not
// computed: a change of a field, or a field that only one compiler sees,
// stops the build here.
//
// Needs no Windows header; on a target that is not Windows on x86 or x86-64
// (a native build for sanitizers) it checks nothing.
#include <stddef.h>

#include "internal/compiler.h"
#include "korautils/httpclient.h"
#include "korautils/lock.h"
#include "korautils/tarray.h"
#include "korautils/tbuffer.h"
#include "korautils/tinylog.h"
#include "korautils/tstring.h"
#include "korautils/tstringptrmap.h"

// offsetof on a class with virtual functions is conditionally supported;
// every compiler the library builds with supports it, and GCC and Clang
// warn all the same.
#if defined(__GNUC__) || defined(__clang__)
#  pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif

#if defined(_WIN32) && (KORA_ARCH_X86 || KORA_ARCH_X64)

namespace TCommon {
namespace {

// Expected: first the 32-bit number, then the 64-bit one.
constexpr size_t Pick(size_t x86, size_t x64) { return KORA_ARCH_X86 ? x86 : x64; }

}  // namespace

// Friend of each exported class, for the offsets of private fields.
struct LayoutCheck {
  static_assert(sizeof(wchar_t) == 2 && sizeof(long) == 4, "the Windows data model");

  static_assert(sizeof(TString) == Pick(140, 152), "TString size");
  static_assert(alignof(TString) == Pick(4, 8), "TString alignment");
  static_assert(offsetof(TString, m_pData) == Pick(4, 8), "TString::m_pData");
  static_assert(offsetof(TString, m_szBuffer) == Pick(8, 16), "TString::m_szBuffer");
  static_assert(offsetof(TString, m_pCache) == Pick(136, 144), "TString::m_pCache");

  static_assert(sizeof(TBuffer) == Pick(20, 32), "TBuffer size");
  static_assert(alignof(TBuffer) == Pick(4, 8), "TBuffer alignment");
  static_assert(offsetof(TBuffer, m_pData) == Pick(4, 8), "TBuffer::m_pData");
  static_assert(offsetof(TBuffer, m_nLength) == Pick(8, 16), "TBuffer::m_nLength");
  static_assert(offsetof(TBuffer, m_nCapacity) == Pick(12, 20), "TBuffer::m_nCapacity");
  static_assert(offsetof(TBuffer, m_pCache) == Pick(16, 24), "TBuffer::m_pCache");

  static_assert(sizeof(TArray) == Pick(12, 16), "TArray size");
  static_assert(alignof(TArray) == Pick(4, 8), "TArray alignment");
  static_assert(offsetof(TArray, m_pData) == 0, "TArray::m_pData");
  static_assert(offsetof(TArray, m_nSize) == Pick(4, 8), "TArray::m_nSize");
  static_assert(offsetof(TArray, m_nCapacity) == Pick(8, 12), "TArray::m_nCapacity");

  static_assert(sizeof(TStringPtrMap) == Pick(12, 16), "TStringPtrMap size");
  static_assert(alignof(TStringPtrMap) == Pick(4, 8), "TStringPtrMap alignment");
  static_assert(offsetof(TStringPtrMap, m_ppBuckets) == 0, "TStringPtrMap::m_ppBuckets");
  static_assert(offsetof(TStringPtrMap, m_nBuckets) == Pick(4, 8), "TStringPtrMap::m_nBuckets");
  static_assert(offsetof(TStringPtrMap, m_nCount) == Pick(8, 12), "TStringPtrMap::m_nCount");

  // The storage of a Windows CRITICAL_SECTION (24 or 40 bytes).
  static_assert(sizeof(CriticalSection) == Pick(24, 40), "CriticalSection size");
  static_assert(alignof(CriticalSection) == Pick(4, 8), "CriticalSection alignment");
  static_assert(offsetof(CriticalSection, m_cs) == 0, "CriticalSection::m_cs");

  // One reference (offsetof cannot name a reference member).
  static_assert(sizeof(CAutoLock) == Pick(4, 8), "CAutoLock size");
  static_assert(alignof(CAutoLock) == Pick(4, 8), "CAutoLock alignment");

  // No data: every operation is static.
  static_assert(sizeof(CTinyLog) == 1, "CTinyLog size");

  using Client = GenericHTTPClient;
  static_assert(sizeof(Client) == Pick(200188, 200232), "GenericHTTPClient size");
  static_assert(alignof(Client) == Pick(4, 8), "GenericHTTPClient alignment");
  static_assert(offsetof(Client, m_pArguments) == Pick(4, 8), "m_pArguments");
  static_assert(offsetof(Client, m_strErrorInfo) == Pick(8, 16), "m_strErrorInfo");
  static_assert(offsetof(Client, m_bufResponse) == Pick(148, 168), "m_bufResponse");
  static_assert(offsetof(Client, m_szResponseHeader) == Pick(168, 200), "m_szResponseHeader");
  static_assert(offsetof(Client, m_hOpen) == Pick(200168, 200200), "m_hOpen");
  static_assert(offsetof(Client, m_hConnect) == Pick(200172, 200208), "m_hConnect");
  static_assert(offsetof(Client, m_hRequest) == Pick(200176, 200216), "m_hRequest");
  static_assert(offsetof(Client, m_dwError) == Pick(200180, 200224), "m_dwError");
  static_assert(offsetof(Client, m_bSecure) == Pick(200184, 200228), "m_bSecure");

  using Argument = GenericHTTPClient::PostArgument;
  static_assert(sizeof(Argument) == Pick(164, 192), "PostArgument size");
  static_assert(offsetof(Argument, name) == 0, "PostArgument::name");
  static_assert(offsetof(Argument, value) == Pick(140, 152), "PostArgument::value");
  static_assert(offsetof(Argument, type) == Pick(160, 184), "PostArgument::type");
  static_assert(sizeof(GenericHTTPClient::RequestMethod) == 4 &&
                    sizeof(GenericHTTPClient::TypePostArgument) == 4 &&
                    sizeof(CTinyLog::TLOGLEVEL) == 4,
                "enumerations");
};

}  // namespace TCommon

#endif
