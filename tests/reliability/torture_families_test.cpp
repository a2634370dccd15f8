// Allocation torture of the codecs, the collections, the logger and the
// multipart body. Where the complete result is long, the counting run (no
// call refused) takes it as the reference, and every run with a refused
// call must give that reference or a clean failure.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <new>
#include <string>

#include "alloc_hooks.h"
#include "internal/windowed_decode.h"
#include "korautils/httpclient.h"
#include "korautils/tarray.h"
#include "korautils/tbuffer.h"
#include "korautils/tinylog.h"
#include "korautils/tstringptrmap.h"
#include "torture.h"

using TCommon::CTinyLog;
using TCommon::GenericHTTPClient;
using TCommon::TArray;
using TCommon::TBuffer;
using TCommon::TStringPtrMap;

namespace {

bool IsCountingRun() { return alloc_hooks::ArmedFailure() == 0; }

bool Holds(const TBuffer& b, const unsigned char* p, unsigned long n) {
  return b.GetLength() == n && (n == 0 || memcmp(b.GetData(), p, n) == 0);
}

// --- TBuffer codecs -----------------------------------------------------------

unsigned char g_source[300];
char g_hex[700];
char g_base64[500];

// Plain reference renderings of g_source, made without the library.
void MakeReferenceTexts() {
  static const char digits[] = "0123456789abcdef";
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (unsigned i = 0; i < sizeof g_source; ++i) g_source[i] = static_cast<unsigned char>(i * 37 + 11);
  for (unsigned i = 0; i < sizeof g_source; ++i) {
    g_hex[2 * i] = digits[g_source[i] >> 4];
    g_hex[2 * i + 1] = digits[g_source[i] & 15];
  }
  g_hex[2 * sizeof g_source] = 0;
  size_t o = 0;
  for (unsigned i = 0; i < sizeof g_source; i += 3) {  // 300 = 100 whole groups
    const unsigned v = g_source[i] << 16 | g_source[i + 1] << 8 | g_source[i + 2];
    g_base64[o++] = alphabet[v >> 18];
    g_base64[o++] = alphabet[(v >> 12) & 63];
    g_base64[o++] = alphabet[(v >> 6) & 63];
    g_base64[o++] = alphabet[v & 63];
  }
  g_base64[o] = 0;
}

bool WideIs(const wchar_t* w, const char* ascii) {
  if (!w) return false;
  for (; *ascii; ++ascii, ++w)
    if (*w != static_cast<unsigned char>(*ascii)) return false;
  return *w == 0;
}

void Widen(const char* ascii, wchar_t* out) {
  while ((*out++ = static_cast<unsigned char>(*ascii++)) != 0) {
  }
}

void BufferCodecs() {
  static wchar_t wideHex[700];
  static wchar_t wideBase64[500];
  Widen(g_hex, wideHex);
  Widen(g_base64, wideBase64);

  TBuffer b(g_source, sizeof g_source);
  if (!Holds(b, g_source, sizeof g_source)) return;  // its one block was refused
  const char* hexA = b.HexEncodeA();
  TORTURE_CHECK(hexA == nullptr || strcmp(hexA, g_hex) == 0);
  const wchar_t* hex = b.HexEncode();
  TORTURE_CHECK(hex == nullptr || WideIs(hex, g_hex));
  const char* b64A = b.Base64EncodeA();
  TORTURE_CHECK(b64A == nullptr || strcmp(b64A, g_base64) == 0);
  const wchar_t* b64 = b.Base64Encode();
  TORTURE_CHECK(b64 == nullptr || WideIs(b64, g_base64));
  TORTURE_CHECK(Holds(b, g_source, sizeof g_source));

  // Each decoder on a buffer holding other bytes: 1 and the decoded bytes,
  // or 0 and the old ones.
  const unsigned char old[] = {1, 2, 3};
  struct Decoder {
    int (*decode)(TBuffer&);
  };
  const Decoder decoders[] = {
      {[](TBuffer& t) { return t.HexDecode(g_hex); }},
      {[](TBuffer& t) { return t.HexDecode(wideHex); }},
      {[](TBuffer& t) { return t.Base64Decode(g_base64); }},
      {[](TBuffer& t) { return t.Base64Decode(wideBase64); }},
  };
  for (const Decoder& d : decoders) {
    TBuffer t(old, 3);
    if (!Holds(t, old, 3)) continue;
    const int ok = d.decode(t);
    TORTURE_CHECK(ok ? Holds(t, g_source, sizeof g_source) : Holds(t, old, 3));
  }
}

TEST(AllocationTorture, TBufferCodecs) {
  MakeReferenceTexts();
  torture::Run("TBuffer codecs", BufferCodecs);
}

// Texts longer than the decoders' 64 KiB window, counted whole first or read
// once a window at a time into a block sized for the pages they lie in
// (here pages of their own, so that the second way is taken): a refused
// block must still give the whole decode or the old bytes. One hex text is
// an odd character long and always refused.
unsigned char g_longSource[60000];
char g_longHex[2 * sizeof g_longSource + 2];
char g_longBase64[sizeof g_longSource / 3 * 4 + 1];

// A copy of a zero-terminated text of n units in pages of its own, the
// terminator the last unit before their end; kept for the whole run.
template <typename Char>
Char* InOwnPages(const Char* text, size_t n) {
  const size_t size = (n + 1) * sizeof(Char);
  const size_t pages = (size + 4095) / 4096 * 4096;
  char* base = static_cast<char*>(VirtualAlloc(nullptr, pages, MEM_RESERVE | MEM_COMMIT,
                                               PAGE_READWRITE));
  if (!base) return nullptr;
  Char* at = reinterpret_cast<Char*>(base + pages - size);
  memcpy(at, text, size);
  return at;
}

void MakeLongTexts() {
  static const char digits[] = "0123456789abcdef";
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (unsigned i = 0; i < sizeof g_longSource; ++i)
    g_longSource[i] = static_cast<unsigned char>(i * 29 + i / 255);
  for (unsigned i = 0; i < sizeof g_longSource; ++i) {
    g_longHex[2 * i] = digits[g_longSource[i] >> 4];
    g_longHex[2 * i + 1] = digits[g_longSource[i] & 15];
  }
  size_t o = 0;
  for (unsigned i = 0; i < sizeof g_longSource; i += 3) {
    const unsigned v = g_longSource[i] << 16 | g_longSource[i + 1] << 8 | g_longSource[i + 2];
    g_longBase64[o++] = alphabet[v >> 18];
    g_longBase64[o++] = alphabet[(v >> 12) & 63];
    g_longBase64[o++] = alphabet[(v >> 6) & 63];
    g_longBase64[o++] = alphabet[v & 63];
  }
}

void LongTextDecoders() {
  static wchar_t wideHex[sizeof g_longHex];
  static wchar_t wideBase64[sizeof g_longBase64];
  Widen(g_longHex, wideHex);
  Widen(g_longBase64, wideBase64);
  const size_t n = sizeof g_longSource;
  static char* const pagedHex = InOwnPages(g_longHex, 2 * n);
  static wchar_t* const pagedWideHex = InOwnPages(wideHex, 2 * n);
  static char* const pagedBase64 = InOwnPages(g_longBase64, n / 3 * 4);
  static wchar_t* const pagedWideBase64 = InOwnPages(wideBase64, n / 3 * 4);
  TORTURE_CHECK(pagedHex && pagedWideHex && pagedBase64 && pagedWideBase64);
  if (!pagedHex || !pagedWideHex || !pagedBase64 || !pagedWideBase64) return;
  const unsigned char old[] = {1, 2, 3};
  // Every text counted first, then every text longer than a window read once.
  for (size_t countFirst : {SIZE_MAX, size_t(0)}) {
    TCommon::windowed::g_countFirstUnits = countFirst;
    for (int form = 0; form < 5; ++form) {
      TBuffer t(old, 3);
      if (!Holds(t, old, 3)) continue;
      int ok = 0;
      if (form == 0) ok = t.HexDecode(pagedHex);
      if (form == 1) ok = t.HexDecode(pagedWideHex);
      if (form == 2) ok = t.Base64Decode(pagedBase64);
      if (form == 3) ok = t.Base64Decode(pagedWideBase64);
      if (form == 4) {
        g_longHex[2 * n] = '0';
        ok = t.HexDecode(g_longHex);
        g_longHex[2 * n] = 0;
        TORTURE_CHECK(ok == 0);
      }
      TORTURE_CHECK(ok ? Holds(t, g_longSource, n) : Holds(t, old, 3));
    }
  }
  TCommon::windowed::g_countFirstUnits = TCommon::windowed::kCountFirstUnits;
}

TEST(AllocationTorture, TBufferLongTextDecoders) {
  MakeLongTexts();
  torture::Run("TBuffer long-text decoders", LongTextDecoders);
}

// --- TArray -------------------------------------------------------------------

char g_items[300];

// True when the elements of a are, in order, a subsequence of those of b
// (a copy may skip elements whose growth step was refused).
bool Subsequence(const TArray& a, const TArray& b) {
  int j = 0;
  for (int i = 0; i < a.GetSize(); ++i) {
    while (j < b.GetSize() && b.GetAt(j) != a.GetAt(i)) ++j;
    if (j == b.GetSize()) return false;
    ++j;
  }
  return true;
}

void ArrayGrowthAndCopies() {
  TArray a;
  for (int i = 0; i < 200; ++i) {
    const int before = a.GetSize();
    const bool ok = a.Add(&g_items[i]);
    TORTURE_CHECK(ok ? a.GetSize() == before + 1 && a.GetAt(before) == &g_items[i]
                     : a.GetSize() == before);
  }
  {
    const int before = a.GetSize();
    void* first = a.GetAt(0);
    const bool ok = a.InsertAt(0, &g_items[250]);
    TORTURE_CHECK(ok ? a.GetSize() == before + 1 && a.GetAt(0) == &g_items[250] && a.GetAt(1) == first
                     : a.GetSize() == before && a.GetAt(0) == first);
  }
  TArray copy(a);
  TORTURE_CHECK(Subsequence(copy, a) && copy.GetSize() >= a.GetSize() - 1);
  TArray assigned(4);
  assigned.Add(&g_items[299]);
  assigned = a;
  TORTURE_CHECK(Subsequence(assigned, a) && assigned.GetSize() >= a.GetSize() - 1);
  TArray sized;
  sized.Resize(500);
  TORTURE_CHECK(sized.GetSize() == 500 || sized.GetSize() == 0);
  // Still usable after whatever was refused.
  TORTURE_CHECK(copy.Add(&g_items[0]) || copy.GetSize() > 0);
}

// --- TStringPtrMap --------------------------------------------------------------

// Key i: short keys stay in the string's inline buffer, every third one is
// long enough for a heap block of its own.
void KeyOf(int i, wchar_t* out) {
  if (i % 3 == 0)
    _snwprintf(out, 127, L"key-%03d-long-enough-to-leave-the-inline-buffer-of-the-string-0123456789", i);
  else
    _snwprintf(out, 127, L"k%d", i);
  out[127] = 0;
}

// Every entry of m is a key KeyOf(i) for some i < count, holding &g_items[i].
bool EntriesSound(const TStringPtrMap& m, int count) {
  for (int n = 0; n < m.GetSize(); ++n) {
    const wchar_t* key = m.GetAt(n);
    if (!key) return false;
    int found = -1;
    wchar_t k[128];
    for (int i = 0; i < count && found < 0; ++i) {
      KeyOf(i, k);
      if (wcscmp(k, key) == 0) found = i;
    }
    if (found < 0 || m.Find(key, false) != &g_items[found]) return false;
  }
  return true;
}

void MapGrowthAndCopies() {
  const int kKeys = 90;
  TStringPtrMap m(16);
  wchar_t key[128];
  for (int i = 0; i < kKeys; ++i) {
    KeyOf(i, key);
    const int before = m.GetSize();
    const bool ok = m.Insert(key, &g_items[i]);
    TORTURE_CHECK(ok ? m.GetSize() == before + 1 && m.Find(key, false) == &g_items[i]
                     : m.GetSize() == before && m.Find(key, false) == nullptr);
  }
  TORTURE_CHECK(EntriesSound(m, kKeys));
  KeyOf(kKeys, key);
  void* previous = m.Set(key, &g_items[kKeys]);  // absent: inserted (or refused)
  TORTURE_CHECK(previous == nullptr ? m.Find(key, false) == &g_items[kKeys]
                                    : previous == &g_items[kKeys] && m.Find(key, false) == nullptr);
  TStringPtrMap copy(m);
  TORTURE_CHECK(copy.GetSize() <= m.GetSize() && EntriesSound(copy, kKeys + 1));
  TStringPtrMap assigned;
  assigned.Insert(L"old", &g_items[0]);
  assigned = m;
  TORTURE_CHECK(assigned.GetSize() <= m.GetSize() && EntriesSound(assigned, kKeys + 1));
  TORTURE_CHECK(assigned.Find(L"old", false) == nullptr);
  KeyOf(3, key);
  m.Remove(key);
  TORTURE_CHECK(m.Find(key, false) == nullptr);
  m.Resize(40);
  TORTURE_CHECK(m.GetSize() == 0);
  // Still usable: an insertion works unless this very one is refused.
  m.Insert(L"again", &g_items[1]);
  TORTURE_CHECK(m.GetSize() <= 1 && EntriesSound(copy, kKeys + 1));
}

TEST(AllocationTorture, Collections) {
  torture::Run("TArray growth and copies", ArrayGrowthAndCopies);
  torture::Run("TStringPtrMap growth and copies", MapGrowthAndCopies);
}

// --- Logger -------------------------------------------------------------------

wchar_t g_logDir[MAX_PATH];
wchar_t g_logFile[MAX_PATH];

// The file's bytes, up to cap - 1, zero-terminated; 0 when it is missing.
DWORD ReadWhole(const wchar_t* path, char* out, DWORD cap) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  DWORD got = 0;
  ReadFile(h, out, cap - 1, &got, nullptr);
  CloseHandle(h);
  out[got] = 0;
  return got;
}

// The first record of a fresh logger instance: the instance, the day's
// file, the module list with every module's version texts, the record.
// Then a second record, which must be written whatever the first met.
void LoggerFirstRecord() {
  DeleteFileW(g_logFile);
  int first = 0;
  bool firstThrew = false;
  try {
    CTinyLog::SetLogFilePath(g_logFile);
    CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
    first = CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"first record %d %s", 1, L"one");
  } catch (const std::bad_alloc&) {
    // Allowed only while the instance is created; the next call retries.
    firstThrew = true;
  }
  const bool refusedInFirst = alloc_hooks::FailureDelivered();
  int second = 0;
  try {
    CTinyLog::SetLogFilePath(g_logFile);
    CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
    second = CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"second record %d", 2);
  } catch (const std::bad_alloc&) {
    // Only when memory is still refused and the first call could not
    // create the instance either.
    TORTURE_CHECK(alloc_hooks::Persistent() && firstThrew);
  }
  CTinyLog::UnintLog();
  // With the refused call behind it, the second record must be written.
  if (refusedInFirst && !alloc_hooks::Persistent()) TORTURE_CHECK(second == 1);
  static char text[1 << 17];
  alloc_hooks::Pause pause;
  ReadWhole(g_logFile, text, sizeof text);
  // A record reported as written is in the file, whole.
  TORTURE_CHECK(second == 0 || strstr(text, "ERROR>> second record 2\r\n") != nullptr);
  TORTURE_CHECK(first == 0 || strstr(text, "ERROR>> first record 1 one\r\n") != nullptr);
  if (second == 0) return;
  // Each record line is whole: it starts a line with its time stamp.
  const char* r = strstr(text, "second record");
  while (r && r > text && r[-1] != '\n') --r;
  TORTURE_CHECK(r && r[0] == '[');
}

TEST(AllocationTorture, LoggerFirstRecord) {
  GetTempPathW(MAX_PATH, g_logDir);
  wcscat(g_logDir, L"kora-torture-log\\");
  CreateDirectoryW(g_logDir, nullptr);
  wcscpy(g_logFile, g_logDir);
  wcscat(g_logFile, L"torture.log");
  // The record's text grows with a smaller second try: also with memory
  // refused for good.
  torture::Run("CTinyLog first record with module list", LoggerFirstRecord,
               faults::kAlsoPersistent);
  DeleteFileW(g_logFile);
  RemoveDirectoryW(g_logDir);
}

// --- Multipart body ---------------------------------------------------------------

class BodyClient : public GenericHTTPClient {
 public:
  using GenericHTTPClient::AllocMultiPartsFormData;
  using GenericHTTPClient::FreeMultiPartsFormData;
  using GenericHTTPClient::GetPostArguments;
};

wchar_t g_uploadPath[MAX_PATH];
unsigned char g_referenceBody[1 << 16];
unsigned long g_referenceLength = 0;

BodyClient* g_client;  // 200 KB of header field: not on the stack

// The argument list of the body scenario; its own allocations are not part
// of the body's.
void AddArguments(BodyClient& client) {
  unsigned char blob[40];
  for (unsigned i = 0; i < sizeof blob; ++i) blob[i] = static_cast<unsigned char>(i);
  client.AddPostArguments(L"text", L"a value long enough for the heap: 0123456789012345678901234567890123456789");
  client.AddPostArguments(L"number", 12345ul);
  client.AddPostArguments(L"upload", g_uploadPath, 1);
  client.AddPostArguments(L"photo&p.jpg", blob, sizeof blob);
}

void MultipartBody() {
  BodyClient& client = *g_client;
  {
    alloc_hooks::Pause pause;
    AddArguments(client);
  }

  unsigned char* data = nullptr;
  const unsigned long length = client.AllocMultiPartsFormData(data, L"--MULTI-PARTS-FORM-DATA-BOUNDARY");
  if (IsCountingRun()) {
    TORTURE_CHECK(data != nullptr && length > 0 && length <= sizeof g_referenceBody);
    if (data && length <= sizeof g_referenceBody) memcpy(g_referenceBody, data, length);
    g_referenceLength = length;
  } else if (data) {
    // A body that is sent is the whole body; a refused one is no body.
    TORTURE_CHECK(length == g_referenceLength && memcmp(data, g_referenceBody, length) == 0);
  } else {
    TORTURE_CHECK(length == 0);
  }
  client.FreeMultiPartsFormData(data);
  TORTURE_CHECK(data == nullptr);
  client.InitilizePostArguments();
}

// --- POST argument list and URL-encoded body -----------------------------------

std::string BodyOf(BodyClient& client) {
  TBuffer body;
  client.GetPostArguments(body);
  return std::string(reinterpret_cast<const char*>(body.GetData()), body.GetLength());
}

// Each added argument is stored whole or not at all: the body built from
// the list (memory granted) is the previous one, or the previous one with
// the new argument behind it. A body built with a call refused is the
// whole body or nothing.
void PostArguments() {
  BodyClient client;  // its own list, grown from nothing in every run
  unsigned char blob[] = {'b', 'i', 'n'};
  for (int k = 0; k < 4; ++k) {
    std::string before;
    {
      alloc_hooks::Pause pause;
      before = BodyOf(client);
    }
    static const char* const kAdded[] = {
        ("a-name-long-enough-to-need-a-heap-block-of-its-own-0123456789="
         "and-a-value-long-enough-as-well-0123456789-0123456789-0123456789"),
        "n=42", "bin", "short=v"};
    if (k == 0)
      client.AddPostArguments(L"a-name-long-enough-to-need-a-heap-block-of-its-own-0123456789",
                              L"and-a-value-long-enough-as-well-0123456789-0123456789-0123456789");
    else if (k == 1)
      client.AddPostArguments(L"n", 42ul);
    else if (k == 2)
      client.AddPostArguments(L"blob", blob, sizeof blob);
    else
      client.AddPostArguments(L"short", L"v");
    alloc_hooks::Pause pause;
    const std::string added = kAdded[k];
    const std::string after = BodyOf(client);
    const std::string grown = before.empty() ? added : before + "&" + added;
    TORTURE_CHECK(after == before || after == grown);
  }
  std::string whole;
  {
    alloc_hooks::Pause pause;
    whole = BodyOf(client);
  }
  TBuffer body;
  const unsigned long n = client.GetPostArguments(body);
  alloc_hooks::Pause pause;
  const std::string got(reinterpret_cast<const char*>(body.GetData()), body.GetLength());
  TORTURE_CHECK(n == got.size() && (got == whole || n == 0));
}

TEST(AllocationTorture, PostArgumentsAndUrlEncodedBody) {
  torture::Run("POST arguments and URL-encoded body", PostArguments);
}

TEST(AllocationTorture, MultipartBodyWithFile) {
  GetTempPathW(MAX_PATH, g_uploadPath);
  wcscat(g_uploadPath, L"kora-torture-upload.txt");
  HANDLE h = CreateFileW(g_uploadPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char content[3000];
  for (unsigned i = 0; i < sizeof content; ++i) content[i] = static_cast<char>('a' + i % 26);
  DWORD written = 0;
  WriteFile(h, content, sizeof content, &written, nullptr);
  CloseHandle(h);
  BodyClient client;
  g_client = &client;
  {
    // Warm-up outside the count: the media-type lookup keeps one buffer for
    // the whole process.
    AddArguments(client);
    unsigned char* data = nullptr;
    client.AllocMultiPartsFormData(data, L"--MULTI-PARTS-FORM-DATA-BOUNDARY");
    client.FreeMultiPartsFormData(data);
    client.InitilizePostArguments();
  }
  // The body's block grows with a smaller second try: also with memory
  // refused for good.
  torture::Run("multipart body with a file", MultipartBody, faults::kAlsoPersistent);
  g_client = nullptr;
  DeleteFileW(g_uploadPath);
}

}  // namespace
