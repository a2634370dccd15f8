// The MSVC-ABI check's consumer (scripts/check-msvc-abi.sh): a program
// built in the MSVC ABI against the installed korautils package, going
// through every family's exported interface and checking the results.
// Exit status 0 when every check held, 1 otherwise; each failed check
// prints one line.
//
//   msvc_abi_consumer WORKDIR
//
// WORKDIR (a Windows path) is an empty folder for the files and the log.
// KORA_HTTP_STATE names the loopback test server's state folder
// (tests/http/server.py); its "ports" file gives the plain HTTP port.
#include <korautils.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "plugin.h"

using namespace TCommon;

namespace {

int g_failures = 0;

void Check(bool ok, const char* what, int line) {
  if (!ok) {
    ++g_failures;
    printf("FAILED (line %d): %s\n", line, what);
  }
}
#define CHECK(cond) Check((cond), #cond, __LINE__)

bool Same(const wchar_t* a, const wchar_t* b) { return a && b && wcscmp(a, b) == 0; }
bool SameA(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

// The whole file, or an empty block when it cannot be read.
TBuffer ReadFile(const wchar_t* path) {
  TBuffer out;
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  unsigned char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(h, chunk, sizeof(chunk), &got, nullptr) && got > 0) out.Append(chunk, got);
  CloseHandle(h);
  return out;
}

bool WriteFile(const wchar_t* path, const char* text) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  BOOL ok = ::WriteFile(h, text, static_cast<DWORD>(strlen(text)), &put, nullptr);
  CloseHandle(h);
  return ok && put == strlen(text);
}

// Whether the block holds the narrow text somewhere.
bool Contains(const TBuffer& b, const char* text) {
  const size_t n = strlen(text);
  const unsigned char* p = b.GetData();
  for (unsigned long i = 0; p && i + n <= b.GetLength(); ++i) {
    if (memcmp(p + i, text, n) == 0) return true;
  }
  return false;
}

// --- Strings ------------------------------------------------------------------

struct CountedString : TString {
  explicit CountedString(int* counter) : TString(L"counted"), m_counter(counter) {}
  ~CountedString() override { ++*m_counter; }
  int* m_counter;
};

void CheckStrings() {
  TString s(L"Hello");
  s += L", ";
  s += "world";
  CHECK(Same(s, L"Hello, world"));
  CHECK(s.GetLength() == 12);
  TString sum = s + L"!";  // return by value
  CHECK(Same(sum, L"Hello, world!"));
  CHECK(Same(s.Left(5), L"Hello"));
  CHECK(Same(s.Right(5), L"world"));
  CHECK(Same(s.Mid(7, 3), L"wor"));
  CHECK(s.Find(L"world") == 7 && s.Find(L'z') == -1 && s.ReverseFind(L'o') == 8);
  CHECK(s.Compare(L"Hello, world") == 0 && s.CompareNoCase(L"HELLO, WORLD") == 0);
  CHECK(s < L"Zebra" && s != L"hello");
  TString up(s);
  up.MakeUpper();
  CHECK(Same(up, L"HELLO, WORLD"));
  CHECK(up.Replace(L"L", L"l") == 3 && Same(up, L"HEllO, WORlD"));

  TString e(L"h\u00e9llo \u2713");
  CHECK(SameA(e.GetUTF8(), "h\xc3\xa9llo \xe2\x9c\x93"));
  TString back;
  CHECK(back.UTF8Put("h\xc3\xa9llo \xe2\x9c\x93") && Same(back, L"h\u00e9llo \u2713"));

  // %s is wide and %S narrow in a wide format, as the Microsoft runtime
  // has it.
  TString f;
  CHECK(f.Format(L"%s|%S|%d|%04x", L"wide", "narrow", -42, 0xbeefu) == 20);
  CHECK(Same(f, L"wide|narrow|-42|beef"));
  TString big;
  CHECK(big.Format(L"%0200d", 7) == 200 && big.GetLength() == 200 && big[199] == L'7');
  TString tiny;
  CHECK(tiny.SmallFormat(L"%s=%d", L"n", 5) == 3 && Same(tiny, L"n=5"));
  CHECK(tiny.SmallFormat(L"%0100d", 1) == -1 && tiny.IsEmpty());

  // Detach: the caller's free() releases the block, inline text or heap.
  TString inl(L"short");
  const wchar_t* d1 = inl.Detach();
  CHECK(Same(d1, L"short") && Same(inl, L"short"));
  free(const_cast<wchar_t*>(d1));
  TString heap(L"a text that is longer than the sixty-two characters stored inline ....");
  const wchar_t* d2 = heap.Detach();
  CHECK(d2 && wcslen(d2) == 70 && heap.IsEmpty());
  free(const_cast<wchar_t*>(d2));

  // Virtual destructors through the DLL: deleting through a base pointer
  // runs the derived destructor, and the DLL frees what this module's new
  // allocated.
  int destroyed = 0;
  TString* counted = new CountedString(&destroyed);
  CHECK(Same(*counted, L"counted"));
  delete counted;
  CHECK(destroyed == 1);
  TString* plain = new TString(L"heap object");
  delete plain;

  // A string made in the second DLL, destroyed here.
  TString greeting = PluginGreeting(L"consumer");
  CHECK(Same(greeting, L"hello, consumer"));
}

// --- Buffers --------------------------------------------------------------------

void CheckBuffers() {
  const unsigned char bytes[] = {0x00, 0x01, 0xfe, 0xff, 'A'};
  TBuffer b(bytes, sizeof(bytes));
  CHECK(b.GetLength() == 5 && b[2] == 0xfe);
  CHECK(SameA(b.HexEncodeA(), "0001feff41"));
  CHECK(Same(b.HexEncode(), L"0001feff41"));
  CHECK(SameA(b.Base64EncodeA(), "AAH+/0E="));
  TBuffer decoded;
  CHECK(decoded.Base64Decode("AAH+/0E=") && decoded == b);
  TBuffer hex;
  CHECK(hex.HexDecode(L"0001FEFF41") && hex == b);
  TBuffer joined = b + decoded;  // return by value
  CHECK(joined.GetLength() == 10 && joined[5] == 0x00 && joined[9] == 'A');
  CHECK(joined.Erase(1, 8) == 0 && joined.GetLength() == 2 && joined[1] == 'A');

  // Long enough for the word-at-a-time loops (byte swaps and bit scans,
  // which take the compiler's intrinsics), against plain reference loops.
  unsigned char data[1001];
  for (int i = 0; i < 1001; ++i) data[i] = static_cast<unsigned char>(i * 31 + 7);
  char hexWant[2003];
  char b64Want[1340];
  static const char kDigits[] = "0123456789abcdef";
  static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 1001; ++i) {
    hexWant[2 * i] = kDigits[data[i] >> 4];
    hexWant[2 * i + 1] = kDigits[data[i] & 15];
  }
  hexWant[2002] = 0;
  int o = 0;
  for (int i = 0; i < 1001; i += 3) {
    const unsigned v = data[i] << 16 | (i + 1 < 1001 ? data[i + 1] << 8 : 0) |
                       (i + 2 < 1001 ? data[i + 2] : 0);
    b64Want[o++] = kB64[v >> 18];
    b64Want[o++] = kB64[(v >> 12) & 63];
    b64Want[o++] = i + 1 < 1001 ? kB64[(v >> 6) & 63] : '=';
    b64Want[o++] = i + 2 < 1001 ? kB64[v & 63] : '=';
  }
  b64Want[o] = 0;
  TBuffer longer(data, sizeof(data));
  CHECK(SameA(longer.HexEncodeA(), hexWant));
  CHECK(SameA(longer.Base64EncodeA(), b64Want));
  TBuffer fromHex;
  CHECK(fromHex.HexDecode(hexWant) && fromHex == longer);
  TBuffer fromB64;
  CHECK(fromB64.Base64Decode(b64Want) && fromB64 == longer);
  TString wideText(b64Want);  // a long narrow text, measured a block at a time
  CHECK(wideText.GetLength() == 1336 && SameA(wideText.GetUTF8(), b64Want));

  unsigned long n = 0;
  unsigned char* block = b.Detach(&n);
  CHECK(block && n == 5 && block[4] == 'A' && b.GetLength() == 0);
  free(block);  // this module's free: the UCRT the DLL allocated from

  unsigned char* mine = static_cast<unsigned char*>(malloc(3));
  memcpy(mine, "xyz", 3);
  TBuffer attached;
  attached.Attach(mine, 3);  // the DLL frees it later with its free
  CHECK(attached.GetLength() == 3 && attached[2] == 'z');

  TBuffer* fromPlugin = PluginNewBuffer("plugin bytes");
  CHECK(fromPlugin->GetLength() == 12 && (*fromPlugin)[0] == 'p');
  unsigned char* pb = fromPlugin->Detach(&n);
  delete fromPlugin;  // virtual destructor, object made in another module
  CHECK(pb && n == 12);
  PluginFree(pb);
}

// --- Collections -------------------------------------------------------------

void CheckCollections() {
  int v[5] = {0, 1, 2, 3, 4};
  TArray a;
  CHECK(a.IsEmpty());
  for (int i = 0; i < 5; ++i) CHECK(a.Add(&v[i]));
  CHECK(a.GetSize() == 5 && a[3] == &v[3] && a.Find(&v[4]) == 4);
  CHECK(a.InsertAt(0, &v[4]) && a.GetAt(0) == &v[4] && a.GetSize() == 6);
  CHECK(a.Remove(1, 2) && a.GetSize() == 4 && a[1] == &v[2]);
  TArray copy(a);
  copy.Empty();
  CHECK(copy.GetSize() == 0 && a.GetSize() == 4);
  TArray assigned;
  assigned = a;
  CHECK(assigned.GetSize() == 4 && assigned.GetData()[3] == &v[4]);

  TStringPtrMap m(7);
  CHECK(m.Insert(L"one", &v[1]) && m.Insert(L"two", &v[2]) && !m.Insert(L"one", &v[3]));
  CHECK(m.Find(L"one", false) == &v[1] && m.Find(L"two", true) == &v[2]);
  CHECK(m.Find(L"three", false) == nullptr);
  CHECK(m.Set(L"one", &v[4]) == &v[1] && m.Find(L"one", false) == &v[4]);
  CHECK(m.GetSize() == 2);
  TStringPtrMap mc(m);
  CHECK(m.Remove(L"one") && !m.Remove(L"one") && m.GetSize() == 1);
  CHECK(mc.GetSize() == 2 && mc.Find(L"one", false) == &v[4]);
  bool sawTwo = false;
  for (int i = 0; i < mc.GetSize(); ++i) sawTwo = sawTwo || Same(mc[i], L"two");
  CHECK(sawTwo);
  mc.RemoveAll();
  CHECK(mc.GetSize() == 0);
}

// --- Locks ------------------------------------------------------------------------

struct Shared {
  CriticalSection cs;
  long counter = 0;
  long inside = 0;
  long overlaps = 0;
};

DWORD WINAPI Worker(LPVOID param) {
  Shared* s = static_cast<Shared*>(param);
  for (int i = 0; i < 20000; ++i) {
    CAutoLock hold(s->cs);
    if (++s->inside != 1) ++s->overlaps;
    s->counter = s->counter + 1;
    --s->inside;
  }
  return 0;
}

void CheckLocks() {
  Shared s;
  HANDLE threads[4];
  for (HANDLE& t : threads) t = CreateThread(nullptr, 0, Worker, &s, 0, nullptr);
  for (HANDLE& t : threads) CHECK(t != nullptr);
  CHECK(WaitForMultipleObjects(4, threads, TRUE, 60000) == WAIT_OBJECT_0);
  for (HANDLE& t : threads) CloseHandle(t);
  CHECK(s.counter == 80000 && s.overlaps == 0);
  CHECK(s.cs.Lock() && s.cs.Lock() && s.cs.Unlock() && s.cs.Unlock());  // recursive
}

// --- Files and system ---------------------------------------------------------------

// The walk's value is pointer-sized (a long on i686, a long long on x86_64):
// the count travels as a pointer to it.
int CountFile(const wchar_t* path, TEnumFileParam param) {
  if (wcsstr(path, L".txt")) ++*reinterpret_cast<int*>(param);
  return 1;
}

void CheckFiles(const TString& work) {
  TString deep = work + L"\\files\\a\\b";
  TCreateDirectory(deep);
  CHECK(GetFileAttributesW(deep) != INVALID_FILE_ATTRIBUTES);
  TString one = deep + L"\\one.txt";
  TString two = work + L"\\files\\two.txt";
  CHECK(WriteFile(one, "1") && WriteFile(two, "2"));

  SYSTEMTIME t = {};
  CHECK(TGetFileModifyTime(one, &t) == 1);
  SYSTEMTIME now;
  GetLocalTime(&now);
  CHECK(t.wYear == now.wYear);

  // Everything but *.none, in the subfolders too: both .txt files; the
  // walk ends with 1.
  int txtFiles = 0;
  CHECK(TEnumFile(work + L"\\files", L".none", 1, 1, CountFile,
                  reinterpret_cast<TEnumFileParam>(&txtFiles)) == 1);
  CHECK(txtFiles == 2);
  CHECK(TDeleteFile(one) == 1 && GetFileAttributesW(one) == INVALID_FILE_ATTRIBUTES);
  CHECK(TDeleteFile(one) == 0);
  CHECK(WriteFile((work + L"\\files\\x.tmp"), "x") && WriteFile((work + L"\\files\\y.tmp"), "y"));
  CHECK(TDeleteFilesBefore(work + L"\\files\\*.tmp", -1) == 2);
  CHECK(GetFileAttributesW(work + L"\\files\\x.tmp") == INVALID_FILE_ATTRIBUTES);

  TString os = GetOSVerInfo();  // by value
  CHECK(os.GetLength() >= 5 && os.Find(L'.') > 0);
  CHECK(GetOSVersion() != 0);
  const int is64 = Is64BitOS();
  CHECK(is64 == 0 || is64 == 1);

  // The first drive's device path comes back with its letter.
  wchar_t drives[512] = {0};
  CHECK(GetLogicalDriveStringsW(511, drives) > 0);
  wchar_t letter[3] = {drives[0], L':', 0};
  wchar_t device[1024] = {0};
  CHECK(QueryDosDeviceW(letter, device, 1024) != 0);
  TString expected = TString(letter) + L"\\kora\\x.dll";
  CHECK(Same(GetPathFromDriverPath(TString(device) + L"\\kora\\x.dll"), expected));
  CHECK(GetPathFromDriverPath(L"\\Device\\NoSuchDevice\\x").IsEmpty());
}

// --- Logger ------------------------------------------------------------------------

void CheckLogger(const TString& work) {
  TString path = work + L"\\log\\consumer.log";
  TCreateDirectory(work + L"\\log");
  CTinyLog::SetLogFilePath(path);
  CHECK(Same(CTinyLog::GetLogFilePath(), path));
  CTinyLog::SetLogLevel(static_cast<CTinyLog::TLOGLEVEL>(0));  // module thresholds rule
  CHECK(CTinyLog::GetLogLevel() == 0);
  CHECK(CTinyLog::GetAutoReturn() == 1);  // stored only; records end with CR LF anyway
  CTinyLog::SetAutoReturn(0);
  CHECK(CTinyLog::GetAutoReturn() == 0);
  CTinyLog::SetModuleLogLevel(CTinyLog::TLOG_WARNING);
  CHECK(CTinyLog::GetModuleLogLevel() == CTinyLog::TLOG_WARNING);
  CHECK(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"below the threshold") == 0);
  CHECK(CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"consumer says %s %S %d", L"wide", "narrow",
                           7) == 1);
  CHECK(PluginLog(L"hi", 9) == 1);  // the second DLL, with its own threshold
  CHECK(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"still below") == 0);
  CTinyLog::UnintLog();

  TBuffer log = ReadFile(path);
  CHECK(Contains(log, "] msvc_abi_consumer.exe> ERROR>> consumer says wide narrow 7\r\n"));
  CHECK(Contains(log, "] kora_plugin.dll> TRACE>> plugin says hi 9\r\n"));
  CHECK(!Contains(log, "below"));
  // The module list names the modules of the process, the two DLLs of
  // this program among them.
  CHECK(Contains(log, "BEGIN MODULE LIST"));
  CHECK(Contains(log, "END MODULE LIST"));
  CHECK(Contains(log, "\\korautils.dll"));
  CHECK(Contains(log, "\\kora_plugin.dll"));
  CHECK(Contains(log, "\\msvc_abi_consumer.exe"));
}

// --- HTTP ---------------------------------------------------------------------------

// The plain HTTP port of the loopback test server, 0 when unknown.
int ServerPort() {
  char state[1024] = {0};
  DWORD n = GetEnvironmentVariableA("KORA_HTTP_STATE", state, sizeof(state));
  if (n == 0 || n >= sizeof(state)) return 0;
  TString path(state[0] == '/' ? "Z:" : "");  // a Unix path under Wine
  path += state;
  path += L"/ports";
  TBuffer ports = ReadFile(path);
  ports.Append(static_cast<unsigned char>(0));
  const char* text = reinterpret_cast<const char*>(ports.GetData());
  const char* plain = text ? strstr(text, "plain=") : nullptr;
  return plain ? atoi(plain + 6) : 0;
}

// The response body as text.
TString BodyText(GenericHTTPClient& c) {
  unsigned long n = 0;
  unsigned char* body = c.QueryHTTPResponse(&n);
  TBuffer copy(body, body ? n : 0);
  copy.Append(static_cast<unsigned char>(0));
  return TString(reinterpret_cast<const char*>(copy.GetData()));
}

void CheckHttp(const TString& work) {
  const int port = ServerPort();
  CHECK(port > 0);
  if (port <= 0) return;
  TString base;
  base.Format(L"http://127.0.0.1:%d", port);

  // GET: the server's byte pattern, exactly.
  GenericHTTPClient get;
  CHECK(get.Request(base + L"/body/3000", GenericHTTPClient::RequestMethodGet, L"msvc-abi") == 1);
  unsigned long n = 0;
  unsigned char* body = get.QueryHTTPResponse(&n);
  bool pattern = body && n == 3000;
  for (unsigned long i = 0; pattern && i < n; ++i) {
    pattern = body[i] == static_cast<unsigned char>((i % 256) * 31 + 7);
  }
  CHECK(pattern);
  CHECK(wcsstr(get.QueryHTTPResponseHeader(), L"200 OK") != nullptr);

  // A form POST, recorded by the server and read back raw.
  GenericHTTPClient form;
  form.AddPostArguments(L"a", L"1");
  form.AddPostArguments(L"n", 42ul);
  CHECK(form.Request(base + L"/r/form", GenericHTTPClient::RequestMethodPost, L"msvc-abi") == 1);
  CHECK(Same(BodyText(form), L"ok form"));
  GenericHTTPClient raw;
  CHECK(raw.Request(base + L"/__raw/form", GenericHTTPClient::RequestMethodGet, nullptr) == 1);
  TString recorded = BodyText(raw);
  CHECK(recorded.Find(L"POST /r/form HTTP/1.0\r\n") == 0);
  CHECK(recorded.Find(L"\r\nContent-Type: application/x-www-form-urlencoded\r\n") > 0);
  const TString tail(L"\r\n\r\na=1&n=42");  // the head's end, then the body
  CHECK(recorded.Right(tail.GetLength()) == tail);

  // A multipart upload of a text, a file and bytes, taken apart by the
  // server.
  TString file = work + L"\\upload.txt";
  CHECK(WriteFile(file, "file body"));
  GenericHTTPClient* mp = new GenericHTTPClient;  // deleted through its virtual destructor
  mp->AddPostArguments(L"t", L"text value");
  mp->AddPostArguments(L"f", file, 1);
  unsigned char bin[] = {0x00, 0xff, 0x10};
  mp->AddPostArguments(L"b", bin, 3);
  CHECK(mp->Request(base + L"/r/mp", GenericHTTPClient::RequestMethodPostMultiPartsFormData,
                    L"msvc-abi") == 1);
  CHECK(Same(BodyText(*mp), L"ok mp"));
  delete mp;
  GenericHTTPClient view;
  CHECK(view.Request(base + L"/__mp/mp", GenericHTTPClient::RequestMethodGet, nullptr) == 1);
  TString parts = BodyText(view);
  CHECK(parts.Find(L"multipart parts=3 defects=0\n") == 0);
  CHECK(parts.Find(L"t\t-\ttext/plain\t746578742076616c7565\n") > 0);
  CHECK(parts.Find(L"f\tupload.txt\t") > 0 && parts.Find(L"\t66696c6520626f6479\n") > 0);
  CHECK(parts.Find(L"\tb\t") > 0 && parts.Find(L"\t00ff10\n") > 0);
  if (g_failures) {
    wprintf(L"the server's record of the form:\n%s\n", static_cast<const wchar_t*>(recorded));
    wprintf(L"its view of the upload:\n%s\n", static_cast<const wchar_t*>(parts));
  }

  // A refused connection is an error with its code and words.
  GenericHTTPClient refused;
  CHECK(refused.Request(L"http://127.0.0.1:1/x", GenericHTTPClient::RequestMethodGet, nullptr) == 0);
  CHECK(refused.GetLastError() != 0 && refused.GetLastErrorInfo()[0] != 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    printf("usage: msvc_abi_consumer WORKDIR\n");
    return 2;
  }
  TString work(argv[1]);
  CheckStrings();
  CheckBuffers();
  CheckCollections();
  CheckLocks();
  CheckFiles(work);
  CheckLogger(work);
  CheckHttp(work);
  printf("msvc_abi_consumer: %d failed\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
