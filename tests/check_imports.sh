#!/bin/sh
# Checks korautils.dll's import and export tables with objdump -p:
#   check_imports.sh OBJDUMP DLL
# Fails when the DLL imports anything but system DLLs (so libgcc,
# libstdc++ and winpthread must be linked in statically), or when one of
# the TCommon::TString members is not exported.
set -u
objdump=$1
dll=$2
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
if ! "$objdump" -p "$dll" >"$tmp"; then
  echo "check_imports: $objdump -p $dll failed" >&2
  exit 1
fi
status=0

# Imports: every "DLL Name:" line must name a system DLL.
imports=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' "$tmp")
if [ -z "$imports" ]; then
  echo "check_imports: no import table found in $dll" >&2
  exit 1
fi
for name in $imports; do
  lower=$(printf '%s' "$name" | tr 'A-Z' 'a-z')
  case "$lower" in
    kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|wininet.dll|version.dll|\
    psapi.dll|shlwapi.dll|crypt32.dll|ntdll.dll|api-ms-win-*.dll)
      echo "import ok: $name" ;;
    *)
      echo "check_imports: $dll imports $name, which is not a system DLL" >&2
      status=1 ;;
  esac
done

# Exports: the members callers link against, by their demangled names.
demangle=${objdump%objdump}c++filt
command -v "$demangle" >/dev/null 2>&1 || demangle=c++filt
exports=$(sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(_Z[^ ]*\)$/\1/p' "$tmp" | "$demangle" -n)
while IFS= read -r member; do
  [ -n "$member" ] || continue
  if printf '%s\n' "$exports" | grep -qxF "TCommon::TString::$member"; then
    :
  else
    echo "check_imports: TCommon::TString::$member is not exported" >&2
    status=1
  fi
done <<'MEMBERS'
TString()
TString(wchar_t)
TString(wchar_t const*, int)
TString(TCommon::TString const&)
TString(char const*, int)
~TString()
Assign(wchar_t const*, int)
Append(wchar_t const*)
ResetCache()
operator=(TCommon::TString const&)
operator=(wchar_t const*)
operator=(char const*)
operator=(wchar_t)
operator+=(TCommon::TString const&)
operator+=(wchar_t const*)
operator+=(char const*)
operator+=(wchar_t)
operator+(TCommon::TString const&) const
operator+(wchar_t const*) const
GetLength() const
IsEmpty() const
Empty()
GetAt(int) const
operator[](int) const
SetAt(int, wchar_t)
GetData() const
operator wchar_t const*() const
GetUnicode()
GetUTF8()
GetAnsi()
UTF8Put(char const*)
Detach()
Compare(wchar_t const*) const
CompareNoCase(wchar_t const*) const
operator==(wchar_t const*) const
operator!=(wchar_t const*) const
operator<(wchar_t const*) const
operator<=(wchar_t const*) const
operator>(wchar_t const*) const
operator>=(wchar_t const*) const
Find(wchar_t, int) const
Find(wchar_t const*, int) const
ReverseFind(wchar_t) const
Left(int) const
Right(int) const
Mid(int, int) const
Replace(wchar_t const*, wchar_t const*)
MakeUpper()
MakeLower()
Format(wchar_t const*, ...)
SmallFormat(wchar_t const*, ...)
MEMBERS
[ $status = 0 ] && echo "check_imports: $dll imports system DLLs only and exports TCommon::TString"
exit $status
