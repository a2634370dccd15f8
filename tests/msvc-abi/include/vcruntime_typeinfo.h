// Test-only stand-in for the Visual C++ runtime header of the same name
// (std::type_info and its helpers in vcruntime140.dll), written from the
// runtime's documented interface for the MSVC-ABI check. Never installed,
// never shipped.
#ifndef KORA_STANDIN_VCRUNTIME_TYPEINFO_H
#define KORA_STANDIN_VCRUNTIME_TYPEINFO_H

#include <stddef.h>
#include <vcruntime_exception.h>

extern "C" {
struct __std_type_info_data {
  const char* _UndecoratedName;
  // Declared with one element, but the name runs on past the struct's end, so sizeof does not
  // cover it.
  const char _DecoratedName[1];
};
__declspec(dllimport) int __cdecl __std_type_info_compare(const __std_type_info_data* a,
                                                         const __std_type_info_data* b);
__declspec(dllimport) size_t __cdecl __std_type_info_hash(const __std_type_info_data* data);
__declspec(dllimport) const char* __cdecl __std_type_info_name(__std_type_info_data* data,
                                                               struct __type_info_node* list);
// An incomplete type is enough here, since name() only takes the node's address.
extern struct __type_info_node __type_info_root_node;
}

class type_info {
 public:
  type_info(const type_info&) = delete;
  type_info& operator=(const type_info&) = delete;
  size_t hash_code() const noexcept { return __std_type_info_hash(&_Data); }
  bool operator==(const type_info& other) const noexcept {
    // The runtime compares decorated names, not just addresses, so descriptors of one type from
    // two modules still match.
    return __std_type_info_compare(&_Data, &other._Data) == 0;
  }
  bool operator!=(const type_info& other) const noexcept {
    return __std_type_info_compare(&_Data, &other._Data) != 0;
  }
  bool before(const type_info& other) const noexcept {
    // Orders by decorated name; it says nothing about inheritance.
    return __std_type_info_compare(&_Data, &other._Data) < 0;
  }
  const char* name() const noexcept { return __std_type_info_name(&_Data, &__type_info_root_node); }
  const char* raw_name() const noexcept { return _Data._DecoratedName; }
  // Defined out of line, in the startup runtime that each module links.
  virtual ~type_info() noexcept;

 private:
  // Mutable because the const name() passes it to a helper that stores the undecorated name in it
  // on first use.
  mutable __std_type_info_data _Data;
};

namespace std {
using ::type_info;

class bad_cast : public exception {
 public:
  // The extra 1 picks the base constructor that keeps the literal's pointer without copying;
  // _DoFree stays false, so the destructor does not free it.
  bad_cast() noexcept : exception("bad cast", 1) {}
};

class bad_typeid : public exception {
 public:
  bad_typeid() noexcept : exception("bad typeid", 1) {}
};
}  // namespace std

#endif
