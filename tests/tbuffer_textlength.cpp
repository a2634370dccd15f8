// The narrow text-length forms the decoders start with, each against strlen:
// every start alignment and length across a few blocks, bytes that look
// like a terminator to a careless word test (0x01, 0x80, 0xFF), and texts
// that end at the very end of the last readable page.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/text_length.h"

namespace {

struct Form {
  const char* name;
  size_t (*length)(const char*);
};

std::vector<Form> Forms() {
  std::vector<Form> forms = {{"NarrowLength", TCommon::internal::NarrowLength},
                             {"NarrowLengthWords", TCommon::internal::NarrowLengthWords}};
#if KORA_ARCH_X64
  forms.push_back({"NarrowLengthSse2", TCommon::internal::NarrowLengthSse2});
#elif KORA_ARCH_X86
  if (IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE))
    forms.push_back({"NarrowLengthSse2", TCommon::internal::NarrowLengthSse2});
#endif
  return forms;
}

// Fillers: the bytes of a text before its terminator, cycled.
const char* const kFillers[] = {
    "a",           // plain ASCII
    "\x01",        // 0x01 - 0x0101... borrows into every byte
    "\x80\xFF",    // high bit set: ~w clears the markers
    ("\x01\x80\xFF\x7F" "b"),  // the split ends the \x7F escape
};

TEST(TextLength, EveryAlignmentAndLengthMatchesStrlen) {
  // 64-byte aligned arena; texts start at offsets 0..31 from it.
  alignas(64) static char arena[64 + 32 + 160];
  for (const Form& form : Forms()) {
    for (const char* filler : kFillers) {
      const size_t cycle = std::strlen(filler);
      for (size_t start = 0; start < 32; ++start) {
        for (size_t len = 0; len <= 100; ++len) {
          // Non-zero bytes after the terminator too, and a second zero
          // further on that must not be the one found.
          std::memset(arena, 'x', sizeof arena);
          char* text = arena + start;
          for (size_t i = 0; i < len; ++i) text[i] = filler[i % cycle];
          text[len] = 0;
          text[len + 20] = 0;
          ASSERT_EQ(form.length(text), len)
              << form.name << " filler " << testing::PrintToString(std::string(filler))
              << " start " << start << " length " << len;
        }
      }
    }
  }
}

TEST(TextLength, TextEndingAtTheLastReadablePageStaysInIt) {
  // Two pages, the second inaccessible: a text whose terminator is the last
  // byte of the first page must be measured without touching the second.
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  char* base = static_cast<char*>(
      VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));
  std::memset(base, 'y', page);
  base[page - 1] = 0;
  for (const Form& form : Forms()) {
    for (size_t len : {size_t(0), size_t(1), size_t(7), size_t(15), size_t(16), size_t(33),
                       page - 1}) {
      EXPECT_EQ(form.length(base + page - 1 - len), len) << form.name << " length " << len;
    }
  }
  VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace
