// Faults injected under the file helpers and the operating-system queries.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "injector/runner.h"
#include "korautils/filehelpers.h"
#include "korautils/syshelpers.h"
#include "korautils/tstring.h"

namespace {

std::wstring g_root;  // the tree of the file scenario, made again for every run

std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
  return s;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &d);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = d.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(h, &d));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

// A file of a few bytes whose three times lie `days` days back (-1: at a
// fixed time of 2024-01-05, the same in every run).
void MakeFile(const std::wstring& path, int days, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(h, "data", 4, &n, nullptr);
  if (days) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t;
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    if (days > 0)
      t.QuadPart -= static_cast<ULONGLONG>(days) * 86400ULL * 10000000ULL;
    else
      t.QuadPart = 133489116000000000ULL;
    FILETIME old;
    old.dwLowDateTime = t.LowPart;
    old.dwHighDateTime = t.HighPart;
    SetFileTime(h, &old, &old, &old);
  }
  CloseHandle(h);
  if (attributes != FILE_ATTRIBUTE_NORMAL) SetFileAttributesW(path.c_str(), attributes);
}

void MakeTree() {
  RemoveTree(g_root);
  CreateDirectoryW(g_root.c_str(), nullptr);
  for (const wchar_t* d : {L"\\walk", L"\\walk\\sub", L"\\old"})
    CreateDirectoryW((g_root + d).c_str(), nullptr);
  MakeFile(g_root + L"\\walk\\a.log", -1);
  MakeFile(g_root + L"\\walk\\b.txt", 0);
  MakeFile(g_root + L"\\walk\\sub\\c.log", 0);
  MakeFile(g_root + L"\\ro.txt", 0, FILE_ATTRIBUTE_READONLY);
  MakeFile(g_root + L"\\old\\old.txt", 10);
  MakeFile(g_root + L"\\old\\new.txt", 0);
}

// The walk's callback: param must come back as given.
using WalkParam = TCommon::TEnumFileParam;
std::vector<std::wstring> g_walk;
const WalkParam kWalkParam = 0x5EED;
int Collect(const wchar_t* path, WalkParam param) {
  g_walk.push_back(param == kWalkParam ? path : L"(wrong parameter)");
  return 1;
}

bool IsPrefix(const std::vector<std::wstring>& a, const std::vector<std::wstring>& b) {
  if (a.size() > b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// References, taken in the counting run.
SYSTEMTIME g_refTime;
std::vector<std::wstring> g_refWalk;
long g_refOld = -1;

// Create a tree, delete a read-only file, read a time, walk, delete by age.
void FileHelpers(inject::Ctx& c) {
  MakeTree();

  const std::wstring made = g_root + L"\\made\\x\\y";
  TCommon::TCreateDirectory(made.c_str());
  // Reports nothing: the directory is there or not.
  c.Note("created " + std::to_string(Exists(made)));

  const std::wstring ro = g_root + L"\\ro.txt";
  const int deleted = TCommon::TDeleteFile(ro.c_str());
  INJECT_CHECK(c, deleted == (Exists(ro) ? 0 : 1));
  c.Note("deleted read-only " + std::to_string(deleted));

  SYSTEMTIME st;
  memset(&st, 0xAB, sizeof st);
  const int timed = TCommon::TGetFileModifyTime((g_root + L"\\walk\\a.log").c_str(), &st);
  if (c.counting) g_refTime = st;
  if (timed) {
    INJECT_CHECK(c, memcmp(&st, &g_refTime, sizeof st) == 0);
  } else {
    SYSTEMTIME untouched;
    memset(&untouched, 0xAB, sizeof untouched);
    INJECT_CHECK(c, memcmp(&st, &untouched, sizeof st) == 0);  // *time untouched on failure
  }
  c.Note("modify time " + std::to_string(timed));

  g_walk.clear();
  const int walked =
      TCommon::TEnumFile((g_root + L"\\walk").c_str(), nullptr, 0, 1, Collect, kWalkParam);
  const std::vector<std::wstring> walk = g_walk;
  if (c.counting) g_refWalk = walk;
  // 1: the whole walk; 0: a failure ended it, after the files handed out so far.
  INJECT_CHECK(c, walked ? walk == g_refWalk : IsPrefix(walk, g_refWalk));
  c.Note("walk " + std::to_string(walked) + " files " + std::to_string(walk.size()));

  const long old = TCommon::TDeleteFilesBefore((g_root + L"\\old\\*.txt").c_str(), 7);
  const bool oldGone = !Exists(g_root + L"\\old\\old.txt");
  if (c.counting) g_refOld = old;
  INJECT_CHECK(c, Exists(g_root + L"\\old\\new.txt"));  // never a young file
  // Counted whether or not the deletion worked; a file that went was counted.
  INJECT_CHECK(c, old == 0 || old == 1);
  INJECT_CHECK(c, !oldGone || old == 1);
  c.Note("old deleted " + std::to_string(old) + " gone " + std::to_string(oldGone));
}

TEST(Injector, FileHelpers) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  g_root = std::wstring(temp) + L"kora-inject-files" + std::to_wstring(inject::ThisShard().index);
  inject::RunScenario("file helpers on a small tree", FileHelpers);
  // The reference itself: the whole tree walked, the old file deleted.
  EXPECT_EQ(g_refWalk.size(), 3u);
  EXPECT_EQ(g_refOld, 1);
  RemoveTree(g_root);
}

// --- Operating-system queries ---------------------------------------------------

std::wstring g_device;  // a device path of drive C:, as QueryDosDeviceW names it
std::string g_refQueries[4];

void OsQueries(inject::Ctx& c) {
  std::string got[4];
  got[0] = std::to_string(TCommon::Is64BitOS());
  got[1] = std::to_string(TCommon::GetOSVersion());
  got[2] = Narrow(TCommon::GetOSVerInfo().GetData());
  got[3] = Narrow(TCommon::GetPathFromDriverPath(g_device.c_str()).GetData());
  for (int i = 0; i < 4; ++i) {
    if (c.counting) g_refQueries[i] = got[i];
    // Each answer is the reference or the documented "nothing": 0, "".
    const std::string nothing = i < 2 ? "0" : "";
    INJECT_CHECK(c, got[i] == g_refQueries[i] || got[i] == nothing);
    c.Note(got[i]);
  }
}

TEST(Injector, OsQueries) {
  wchar_t target[1024] = {};
  ASSERT_NE(QueryDosDeviceW(L"C:", target, 1024), 0u);
  g_device = std::wstring(target) + L"\\windows\\notepad.exe";
  inject::RunScenario("OS queries and device-path translation", OsQueries);
  EXPECT_EQ(g_refQueries[3], "C:\\windows\\notepad.exe") << "the device path was not translated";
}

}  // namespace
