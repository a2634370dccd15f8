// Demo part: TString, the library's wide string.
#include <korautils.h>
#include <stdio.h>
#include <stdlib.h>

#include "demo.h"

using TCommon::TString;

namespace {

// Shows a text as UTF-8 (the console of the demo prints UTF-8).
const char* Show(TString& s) {
  const char* utf8 = s.GetUTF8();
  return utf8 ? utf8 : "";
}

void PrintBytes(const char* label, const char* bytes) {
  printf("  %-22s", label);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes); p && *p; ++p)
    printf(" %02X", *p);
  printf("\n");
}

}  // namespace

void DemoStrings() {
  DemoHeading("TString");

  // Short texts live inside the object, longer ones in an exact heap block.
  TString greeting(L"Hello, korautils");
  printf("text: %s (length %d)\n", Show(greeting), greeting.GetLength());

  // UTF-8 round trip: UTF-8 in, wide text, UTF-8 out.
  printf("\nUTF-8 round trip\n");
  TString word;
  word.UTF8Put("Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x9c\x93");
  printf("  %-22s %s\n", "text:", Show(word));
  printf("  %-22s %d (the check mark is one unit)\n", "wide characters:", word.GetLength());
  PrintBytes("UTF-8 bytes:", word.GetUTF8());
  TString back;
  back.UTF8Put(word.GetUTF8());
  printf("  %-22s %s\n", "back again equal:", back == word ? "yes" : "no");

  // ANSI round trip in the system code page: characters it lacks become
  // its default character.
  printf("\nANSI round trip (code page of the system)\n");
  TString ansiText(L"caf\u00e9 \u20ac 5 \u2713");
  PrintBytes("ANSI bytes:", ansiText.GetAnsi());
  TString fromAnsi(ansiText.GetAnsi());
  printf("  %-22s %s\n", "read back:", Show(fromAnsi));

  // Format follows the Microsoft runtime: %s is a wide text, %S a narrow one.
  printf("\nFormat\n");
  TString line;
  line.Format(L"%s_%d-%02d-%02d.log", L"demo", 2026, 1, 9);
  printf("  %-22s %s\n", "file name:", Show(line));
  line.Format(L"%-8s|%5.1f%%|%S", L"cpu", 42.25, "narrow argument");
  printf("  %-22s %s\n", "columns:", Show(line));
  int n = line.SmallFormat(L"%s", L"short enough for the 64-unit buffer");
  printf("  %-22s %d: %s\n", "SmallFormat:", n, Show(line));
  n = line.SmallFormat(L"%0100d", 7);
  printf("  %-22s %d (string now empty: %s)\n", "SmallFormat of 100:", n,
         line.IsEmpty() ? "yes" : "no");

  // Replace every occurrence, left to right.
  printf("\nReplace\n");
  TString path(L"d:/kora_log/app/today.log");
  int count = path.Replace(L"/", L"\\");
  printf("  %-22s %s (%d replaced)\n", "slashes:", Show(path), count);
  TString doubled(L"a-b-c");
  count = doubled.Replace(L"-", L"--");
  printf("  %-22s %s (%d replaced)\n", "doubled dashes:", Show(doubled), count);

  // Pieces and searches.
  printf("\nPieces\n");
  int dot = path.ReverseFind(L'.');
  TString stem = path.Left(dot), ext = path.Mid(dot + 1, -1);
  printf("  %-22s %s + %s\n", "stem + extension:", Show(stem), Show(ext));
  TString upper(ext);
  upper.MakeUpper();
  printf("  %-22s %s\n", "upper case:", Show(upper));

  // Detach hands the text over; the caller frees it with free().
  const wchar_t* block = path.Detach();
  printf("  %-22s %ls\n", "detached:", block);
  free(const_cast<wchar_t*>(block));
}
