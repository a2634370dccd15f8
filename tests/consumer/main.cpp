// Built against the installed korautils: one include, one link target.
#include <korautils.h>

#include <stdio.h>

int main() {
  TCommon::TString s;
  s.Format(L"%s from %d", L"hello", 2026);
  s.Replace(L"hello", L"h\u00e9llo");
  s += L" \u2713";
  const char* utf8 = s.GetUTF8();
  printf("consumer: %s (%d characters)\n", utf8 ? utf8 : "(null)", s.GetLength());
  return s == L"h\u00e9llo from 2026 \u2713" ? 0 : 1;
}
