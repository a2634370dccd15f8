// A folder of a test's own under the temporary directory for the files it
// uploads, removed with those files when the object goes. Shared by the
// suites that upload files to the loopback test server.
#ifndef KORAUTILS_TESTS_HTTP_SCRATCH_DIR_H
#define KORAUTILS_TESTS_HTTP_SCRATCH_DIR_H

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kora_test {

class ScratchDir {
 public:
  // The folder prefix and the process id, under the temporary directory.
  explicit ScratchDir(const wchar_t* prefix) {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    path_ = std::wstring(tmp) + prefix + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~ScratchDir() {
    for (const std::wstring& f : files_) DeleteFileW(f.c_str());
    RemoveDirectoryW(path_.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::wstring& path() const { return path_; }

  // Writes bytes into the file name of the folder (replacing it); its path.
  std::wstring Write(const std::wstring& name, const std::string& bytes) {
    std::wstring path = path_ + L"\\" + name;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    files_.push_back(path);
    return path;
  }

 private:
  std::wstring path_;
  std::vector<std::wstring> files_;
};

}  // namespace kora_test

#endif  // KORAUTILS_TESTS_HTTP_SCRATCH_DIR_H
