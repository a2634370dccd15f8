// Test-only stand-in for the Visual C++ runtime header of the same name,
// written from the runtime's documented interface, for the MSVC-ABI check
// (scripts/check-msvc-abi.sh): LLVM's libc++ in Microsoft mode takes
// std::exception and its bad_* classes from here, and their out-of-line
// parts from vcruntime140.dll. Never installed, never shipped.
#ifndef KORA_STANDIN_VCRUNTIME_EXCEPTION_H
#define KORA_STANDIN_VCRUNTIME_EXCEPTION_H

extern "C" {
struct __std_exception_data {
  const char* _What;
  bool _DoFree;
};
__declspec(dllimport) void __cdecl __std_exception_copy(const __std_exception_data* from,
                                                       __std_exception_data* to);
__declspec(dllimport) void __cdecl __std_exception_destroy(__std_exception_data* data);
}

namespace std {

class exception {
 public:
  exception() noexcept : _Data() {}
  explicit exception(const char* what) noexcept : _Data() {
    __std_exception_data init = {what, true};
    __std_exception_copy(&init, &_Data);
  }
  exception(const char* what, int) noexcept : _Data() { _Data._What = what; }
  exception(const exception& other) noexcept : _Data() {
    __std_exception_copy(&other._Data, &_Data);
  }
  exception& operator=(const exception& other) noexcept {
    if (this != &other) {
      __std_exception_destroy(&_Data);
      __std_exception_copy(&other._Data, &_Data);
    }
    return *this;
  }
  virtual ~exception() noexcept { __std_exception_destroy(&_Data); }
  virtual const char* what() const { return _Data._What ? _Data._What : "Unknown exception"; }

 private:
  __std_exception_data _Data;
};

class bad_exception : public exception {
 public:
  bad_exception() noexcept : exception("bad exception", 1) {}
};

class bad_alloc : public exception {
 public:
  bad_alloc() noexcept : exception("bad allocation", 1) {}

 private:
  friend class bad_array_new_length;
  explicit bad_alloc(const char* message) noexcept : exception(message, 1) {}
};

class bad_array_new_length : public bad_alloc {
 public:
  bad_array_new_length() noexcept : bad_alloc("bad array new length") {}
};

}  // namespace std

#endif
