// Model-based random tests: TString against std::wstring, TBuffer against
// std::vector<unsigned char>, and the HTTP client's URL splitting against a
// small model written from its splitting rules. Each runs a seeded random
// sequence and compares after every step.
//
//   reliability_model [--seed=N] [--iterations=N] [gtest options]
// CI runs the short default; scripts/soak.sh runs long ones with chosen
// seeds. A failure prints the seed and the step to replay it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "korautils/httpclient.h"
#include "korautils/tbuffer.h"
#include "korautils/tstring.h"

using TCommon::GenericHTTPClient;
using TCommon::TBuffer;
using TCommon::TString;

namespace {

// The three tests seed their generators from this value, plus 0, 1 and 2, so one number fixes all
// three sequences and yet each differs. The step count does not enter into the sequence, so a
// failure at step k comes back with the same seed and any iteration count above k.
unsigned long g_seed = 20261222;
long g_iterations = 4000;

// Adds no data members, so the object's own bytes are those of TString and the range test in
// Inline can use sizeof(TString).
class Str : public TString {
 public:
  using TString::Assign;
  using TString::TString;
  // Whether the text lives in the object's own inline buffer.
  bool Inline() const {
    // An inline text starts inside the object's own bytes, a text in a separate block outside
    // them. The addresses are compared as byte pointers, with the end of the object excluded.
    const char* p = reinterpret_cast<const char*>(GetData());
    const char* self = reinterpret_cast<const char*>(this);
    return p >= self && p < self + sizeof(TString);
  }
};

// A random text over a small alphabet (so that searches hit), now and then
// with a non-ASCII unit.
std::wstring RandomText(std::mt19937& rng, size_t maxLen) {
  // a and b stand twice and so come up twice as often as the rest. The index below leaves out the
  // closing zero, so a random text never holds an embedded zero that would cut it short when
  // passed as a C string.
  static const wchar_t alphabet[] = L"abcab/:.\u00e9\u4e2d";
  const size_t n = rng() % (maxLen + 1);
  std::wstring s;
  for (size_t i = 0; i < n; ++i) s += alphabet[rng() % (sizeof alphabet / sizeof alphabet[0] - 1)];
  return s;
}

// Replaces from left to right without overlaps and counts the replacements: "aba" with "a"
// replaced by "aa" gives "aabaa" and a count of 2.
std::wstring ReplaceAll(std::wstring s, const std::wstring& find, const std::wstring& repl,
                        int* count) {
  *count = 0;
  // An empty search text would match at every position, and with an empty replacement the loop
  // below would never advance. It counts as nothing found.
  if (find.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(find, pos)) != std::wstring::npos) {
    s.replace(pos, find.size(), repl);
    // Steps over the inserted text, so a replacement that contains the search text is not searched
    // again.
    pos += repl.size();
    ++*count;
  }
  return s;
}

TEST(Model, TStringAgainstWstring) {
  std::mt19937 rng(g_seed);
  Str s;
  std::wstring model;
  // Not the same as the model's length: Assign may ask for more than the text holds, and a zero
  // written by SetAt shortens the text without touching the storage. The inline check at the end
  // of each step goes by this value.
  long requested = 0;  // the length last asked of the storage
  for (long step = 0; step < g_iterations; ++step) {
    SCOPED_TRACE(testing::Message() << "seed " << g_seed << " step " << step);
    const int op = static_cast<int>(rng() % 12);
    const int len = static_cast<int>(model.size());
    switch (op) {
      case 0: {  // Assign with a length
        std::wstring t = RandomText(rng, 140);
        const int choice = static_cast<int>(rng() % 3);
        // Three cases: -1 for the whole text, its exact length, or a length from 0 to 159 that may
        // be larger than the text.
        const int L = choice == 0 ? -1 : choice == 1 ? static_cast<int>(t.size())
                                                       : static_cast<int>(rng() % 160);
        s.Assign(t.c_str(), L);
        // A length beyond the text copies just the text, but the storage is still asked for the
        // full length: 10 characters with L = 100 give a model of 10 and a request of 100, so the
        // text must not be inline.
        model = L < 0 ? t : t.substr(0, std::min<size_t>(t.size(), L));
        requested = L < 0 ? static_cast<long>(t.size()) : L;
        break;
      }
      case 1:
      case 2: {  // appends, of every kind
        std::wstring t = RandomText(rng, 40);
        const int kind = static_cast<int>(rng() % 3);
        if (kind == 0) s += t.c_str();
        if (kind == 1) s += Str(t.c_str());
        // Cuts t down to the one character sent, so that the shared model += t below fits this
        // kind too. With an empty t nothing is sent and the request stays as it was.
        if (kind == 2 && !t.empty()) s += t[0], t = t.substr(0, 1);
        // Every text append applies the storage rule to the new length,
        // an empty one included (a shortened text leaves an oversized
        // block); a zero character appends nothing.
        model += t;
        if (kind != 2 || !t.empty()) requested = static_cast<long>(model.size());
        break;
      }
      case 3: {  // self-append
        // Source and target are the same object here, so the append has to read its text correctly
        // even when its own storage has to grow.
        if (!model.empty()) {
          s += s;
          model += model;
          requested = static_cast<long>(model.size());
        }
        break;
      }
      case 4: {  // substrings
        // Runs from -2 to len + 2, so that negative values and values past the end are tried as
        // well; start and count below have the same range.
        const int n = static_cast<int>(rng() % (len + 5)) - 2;
        const int start = static_cast<int>(rng() % (len + 5)) - 2;
        const int count = static_cast<int>(rng() % (len + 5)) - 2;
        EXPECT_EQ(std::wstring(s.Left(n).GetData()), model.substr(0, n < 0 ? 0 : n));
        // The count is clamped to the length before the subtraction, so the start passed to substr
        // never goes below zero.
        EXPECT_EQ(std::wstring(s.Right(n).GetData()),
                  n <= 0 ? L"" : model.substr(len - std::min(n, len)));
        std::wstring mid;
        // A start outside the text gives an empty result, and a negative count means up to the
        // end: with 5 characters, start 3 and count -1 give the last two. The test also keeps
        // substr from throwing on a start past the end.
        if (start >= 0 && start < len) mid = model.substr(start, count < 0 ? std::wstring::npos : count);
        EXPECT_EQ(std::wstring(s.Mid(start, count).GetData()), mid) << start << "," << count;
        break;
      }
      case 5: {  // Find of a character and ReverseFind
        // z is neither in the random alphabet nor written by SetAt, so this choice exercises the
        // search that finds nothing.
        const wchar_t ch = L"ab/\u00e9z"[rng() % 5];
        const int start = static_cast<int>(rng() % (len + 3)) - 1;
        int want = -1;
        if (start == 0 || (start > 0 && start < len)) {
          const size_t p = model.find(ch, start);
          want = p == std::wstring::npos ? -1 : static_cast<int>(p);
        }
        EXPECT_EQ(s.Find(ch, start), want) << "start " << start;
        const size_t r = model.rfind(ch);
        EXPECT_EQ(s.ReverseFind(ch), r == std::wstring::npos ? -1 : static_cast<int>(r));
        // Searching for the zero character finds the terminator, whose index is the length.
        EXPECT_EQ(s.Find(L'\0'), len);
        break;
      }
      case 6: {  // Find of a text
        const std::wstring t = RandomText(rng, 3);
        const int start = static_cast<int>(rng() % (len + 3)) - 1;
        int want = -1;
        // Unlike the character search, a start equal to the length counts, because an empty text
        // is found there: with 5 characters, "" from 5 gives 5 and from 6 gives -1.
        if (start >= 0 && start <= len) {
          const size_t p = model.find(t, start);
          want = p == std::wstring::npos ? -1 : static_cast<int>(p);
        }
        EXPECT_EQ(s.Find(t.c_str(), start), want);
        break;
      }
      case 7: {  // Replace
        const std::wstring find = RandomText(rng, 2);
        const std::wstring repl = RandomText(rng, 4);
        int count = 0;
        const std::wstring want = ReplaceAll(model, find, repl, &count);
        EXPECT_EQ(s.Replace(find.c_str(), repl.c_str()), count);
        // With no match neither the text nor the storage request changes, so a shortened text in a
        // large block stays in that block.
        if (count > 0) {
          model = want;
          requested = static_cast<long>(model.size());
        }
        break;
      }
      case 8: {  // SetAt, now and then a zero that shortens the text
        if (len > 0) {
          const int i = static_cast<int>(rng() % len);
          const wchar_t c = rng() % 8 == 0 ? L'\0' : L'Q';
          s.SetAt(i, c);
          // A zero cuts the model at i but leaves the request alone: a text of 100 cut to 5 is
          // still expected in its separate block.
          if (c == 0)
            model.resize(i);
          else
            model[i] = c;
        }
        break;
      }
      case 9: {  // Detach
        // Must be read before Detach, which changes the storage. A detached separate block leaves
        // the string empty and inline; an inline text is handed out as a copy and stays in the
        // string, so the model is kept. In both cases the caller releases the result with free.
        const bool wasInline = s.Inline();
        const wchar_t* block = s.Detach();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::wstring(block), model);
        free(const_cast<wchar_t*>(block));
        if (!wasInline) {
          model.clear();
          requested = 0;
        }
        break;
      }
      case 10: {  // copy and assignment
        Str copy(s);
        EXPECT_EQ(std::wstring(copy.GetData()), model);
        // Assigning goes through the storage rule again, so a short text that sat in an oversized
        // block is expected back inline.
        s = copy.GetData();
        requested = static_cast<long>(model.size());
        break;
      }
      case 11: {  // conversions round trip
        // The accented letter takes two UTF-8 bytes and the Chinese character three, so the round
        // trip covers more than ASCII. An empty text is left out.
        if (!model.empty()) {
          const char* u = s.GetUTF8();
          ASSERT_NE(u, nullptr);
          Str back;
          EXPECT_TRUE(back.UTF8Put(u));
          EXPECT_EQ(std::wstring(back.GetData()), model);
        }
        break;
      }
    }
    // These are ASSERTs because one difference would carry into the steps that follow and hide
    // where it began.
    ASSERT_EQ(std::wstring(s.GetData()), model) << "after operation " << op;
    ASSERT_EQ(s.GetLength(), static_cast<int>(model.size()));
    // 62 characters are the most the inline buffer is expected to take: a request for 62 stays
    // inline, one for 63 moves to a block.
    ASSERT_EQ(s.Inline(), requested <= 62)
        << "storage after operation " << op << ", last requested length " << requested;
  }
}

// --- TBuffer ---------------------------------------------------------------------

std::string Hex(const std::vector<unsigned char>& v) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  // High half first, in lower case: 0x5A gives "5a".
  for (unsigned char c : v) s += d[c >> 4], s += d[c & 15];
  return s;
}

// Packs three bytes into 24 bits and writes them as four 6-bit indexes: 77, 97, 110 give "TWFu".
// The top index needs no mask, because the packed value has no bits above the 24th.
std::string Base64(const std::vector<unsigned char>& v) {
  static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  size_t i = 0;
  for (; i + 3 <= v.size(); i += 3) {
    const unsigned w = v[i] << 16 | v[i + 1] << 8 | v[i + 2];
    s += a[w >> 18], s += a[(w >> 12) & 63], s += a[(w >> 6) & 63], s += a[w & 63];
  }
  // A remainder of one byte gives two characters and two padding signs (77 gives "TQ=="); two
  // bytes give three and one (77, 97 give "TWE="). The missing bits are zero.
  if (v.size() - i == 1) {
    const unsigned w = v[i] << 16;
    s += a[w >> 18], s += a[(w >> 12) & 63], s += "==";
  } else if (v.size() - i == 2) {
    const unsigned w = v[i] << 16 | v[i + 1] << 8;
    s += a[w >> 18], s += a[(w >> 12) & 63], s += a[(w >> 6) & 63], s += '=';
  }
  return s;
}

std::vector<unsigned char> Bytes(const TBuffer& b) {
  // An empty buffer is answered without using its data pointer.
  return b.GetLength() ? std::vector<unsigned char>(b.GetData(), b.GetData() + b.GetLength())
                       : std::vector<unsigned char>();
}

std::vector<unsigned char> RandomBytes(std::mt19937& rng, size_t maxLen) {
  std::vector<unsigned char> v(rng() % (maxLen + 1));
  for (unsigned char& c : v) c = static_cast<unsigned char>(rng());
  return v;
}

// Random text for the decoders: characters of both alphabets, padding,
// blanks, line ends and stray bytes.
std::string RandomCodecText(std::mt19937& rng) {
  // The closing zero is left out of the choice, since the decoders receive the text as a C string
  // and would stop at it.
  static const char chars[] = "0123456789abcdefABCDEF+/=-_ \r\n\tgxyz\x80\xff";
  std::string s(rng() % 40, ' ');
  for (char& c : s) c = chars[rng() % (sizeof chars - 1)];
  return s;
}

std::wstring WideOf(const std::string& s) {
  std::wstring w;
  // Going through unsigned char turns byte 0x80 into 0x0080; a signed char would be extended to
  // 0xFF80.
  for (unsigned char c : s) w += static_cast<wchar_t>(c);
  return w;
}

TEST(Model, TBufferAgainstVector) {
  std::mt19937 rng(g_seed + 1);
  TBuffer b;
  std::vector<unsigned char> model;
  for (long step = 0; step < g_iterations; ++step) {
    SCOPED_TRACE(testing::Message() << "seed " << g_seed << " step " << step);
    const int op = static_cast<int>(rng() % 11);
    switch (op) {
      case 0:
      case 1: {
        std::vector<unsigned char> v = RandomBytes(rng, 50);
        // Appending no bytes, here with a null pointer, is reported as 0 and changes nothing.
        EXPECT_EQ(b.Append(v.empty() ? nullptr : v.data(), static_cast<unsigned long>(v.size())),
                  v.empty() ? 0 : 1);
        model.insert(model.end(), v.begin(), v.end());
        break;
      }
      case 2: {
        // Bounds the doubling: 3999 bytes may become 7998, and from 4000 on the step is skipped.
        if (model.size() < 4000) {
          b.Append(b);
          // A vector must not be given a range of itself to insert, so the model doubles by way of
          // a copy.
          std::vector<unsigned char> copy = model;
          model.insert(model.end(), copy.begin(), copy.end());
        }
        break;
      }
      case 3: {
        const unsigned char c = static_cast<unsigned char>(rng());
        b += c;
        model.push_back(c);
        break;
      }
      case 4: {  // Erase
        const int pos = static_cast<int>(rng() % (model.size() + 3)) - 1;
        const long count = static_cast<long>(rng() % (model.size() + 4)) - 2;
        b.Erase(pos, count);
        // A count of -1 erases to the end; 0, anything below -1 and a position outside the data
        // change nothing.
        if (count != 0 && count >= -1 && pos >= 0 && static_cast<size_t>(pos) < model.size()) {
          // A count past the end is cut there: of 10 bytes, position 8 and count 5 erase the last
          // two.
          const size_t end = count == -1 ? model.size() : std::min<size_t>(model.size(), static_cast<size_t>(pos) + static_cast<size_t>(count));
          model.erase(model.begin() + pos, model.begin() + end);
        }
        break;
      }
      case 5: {  // copies, assignment, concatenation
        TBuffer copy(b);
        EXPECT_EQ(Bytes(copy), model);
        TBuffer other(b.GetData(), b.GetLength());
        TBuffer sum = copy + other;
        std::vector<unsigned char> twice = model;
        twice.insert(twice.end(), model.begin(), model.end());
        EXPECT_EQ(Bytes(sum), twice);
        // The model stays as it is, so the comparison after the step also checks this assignment.
        b = copy;
        break;
      }
      case 6: {  // SetAt with any index
        const int i = static_cast<int>(rng() % (model.size() + 3)) - 1;
        b.SetAt(i, 0x5A);
        if (i >= 0 && static_cast<size_t>(i) < model.size()) model[i] = 0x5A;
        break;
      }
      case 7: {  // Detach and Attach, Trans
        unsigned long n = 0;
        // The block goes from b to other and back to b, and is not freed here because its
        // ownership moves along. The model is untouched: the check after the step shows that the
        // bytes survived the trip.
        unsigned char* p = b.Detach(&n);
        EXPECT_EQ(n, model.size());
        TBuffer other;
        other.Attach(p, n);
        b.Trans(other);
        EXPECT_EQ(other.GetLength(), 0u);
        break;
      }
      case 8: {  // encoders
        if (!model.empty()) {
          EXPECT_STREQ(b.HexEncodeA(), Hex(model).c_str());
          EXPECT_EQ(std::wstring(b.Base64Encode()), WideOf(Base64(model)));
          EXPECT_STREQ(b.Base64EncodeA(), Base64(model).c_str());
          EXPECT_EQ(std::wstring(b.HexEncode()), WideOf(Hex(model)));
        } else {
          EXPECT_EQ(b.HexEncodeA(), nullptr);
        }
        break;
      }
      case 9: {  // decoders on valid renderings of random bytes
        const std::vector<unsigned char> v = RandomBytes(rng, 40);
        const int which = static_cast<int>(rng() % 4);
        int ok = 0;
        if (which == 0) ok = b.HexDecode(Hex(v).c_str());
        if (which == 1) ok = b.HexDecode(WideOf(Hex(v)).c_str());
        if (which == 2) ok = b.Base64Decode(Base64(v).c_str());
        if (which == 3) ok = b.Base64Decode(WideOf(Base64(v)).c_str());
        // An empty Base64 text is refused; an empty hexadecimal one is no bytes.
        EXPECT_EQ(ok, which >= 2 && v.empty() ? 0 : 1) << "decoder " << which;
        // After a refusal the model keeps its old bytes, so the check after the step demands that
        // the buffer did too.
        if (ok) model = v;
        break;
      }
      case 10: {  // decoders on random text: success replaces, failure keeps
        const std::string t = RandomCodecText(rng);
        const int which = static_cast<int>(rng() % 4);
        int ok = 0;
        if (which == 0) ok = b.HexDecode(t.c_str());
        if (which == 1) ok = b.HexDecode(WideOf(t).c_str());
        if (which == 2) ok = b.Base64Decode(t.c_str());
        if (which == 3) ok = b.Base64Decode(WideOf(t).c_str());
        // There is no model of what the decoders accept, so a successful result is taken over as
        // the new model after the size check alone. A failure leaves the model and thereby demands
        // an unchanged buffer.
        if (ok) {
          // Never more bytes than the text can carry.
          EXPECT_LE(b.GetLength(), which < 2 ? (t.size() + 1) / 2 : t.size() * 3 / 4 + 3) << t;
          model = Bytes(b);
        }
        break;
      }
    }
    ASSERT_EQ(b.GetLength(), model.size()) << "after operation " << op;
    ASSERT_EQ(Bytes(b), model) << "after operation " << op;
  }
}

// --- URL splitting ---------------------------------------------------------------

class UrlClient : public GenericHTTPClient {
 public:
  using GenericHTTPClient::_ParseURL;
};

struct UrlParts {
  std::wstring scheme, host, path;
  unsigned long port = 0;
};

// The splitting rules, written out plainly. Each part is cut to 1023
// characters, as the 1024-unit buffers hold.
UrlParts ModelSplit(const std::wstring& url) {
  UrlParts p;
  const size_t n = url.size();
  size_t s = 0;
  const size_t c = url.find(L':');
  // Just one slash after the first colon is needed to make a scheme, and an empty scheme counts
  // too. In "srv:8443/a" a digit follows, so the scheme is http and the colon belongs to the port.
  if (c != std::wstring::npos && c + 1 < n && url[c + 1] == L'/') {
    p.scheme = url.substr(0, c);
    // Skips three characters without looking at the third: "http:/srv" gives the host "rv". The
    // limit n covers "x:/", where c + 3 lies past the end and substr would throw.
    s = std::min(c + 3, n);
  } else {
    p.scheme = L"http";
  }
  size_t e = url.find(L'/', s);
  if (e == std::wstring::npos) e = n;
  const std::wstring hostPart = url.substr(s, e - s);
  // The first colon ends the host, so "user:pw@h" gives the host "user" and the port text "pw@h",
  // which reads as 0.
  const size_t i = hostPart.find(L':');
  if (i != std::wstring::npos) {
    const std::wstring portText = hostPart.substr(i + 1).substr(0, 1023);
    // _wtol skips leading blanks and gives 0 when no number follows: " 12" is 12, "x9" and an
    // empty text are 0. -5 wraps around to 4294967291, and 70000 is kept whole.
    p.port = static_cast<unsigned long>(_wtol(portText.c_str()));
    p.host = hostPart.substr(0, i);
  } else {
    // The default applies just when the host part has no colon, and is 80 for any scheme other
    // than https, ftp included.
    p.port = _wcsicmp(p.scheme.c_str(), L"https") == 0 ? 443 : 80;  // any letter case
    p.host = hostPart;
  }
  // Query and fragment stay in the path; without a slash the path is empty.
  p.path = e < n ? url.substr(e) : L"";
  // The parts are cut after the splitting, so an overlong host does not shift where the path
  // begins.
  p.scheme = p.scheme.substr(0, 1023);
  p.host = p.host.substr(0, 1023);
  p.path = p.path.substr(0, 1023);
  return p;
}

std::wstring RandomUrl(std::mt19937& rng) {
  static const wchar_t* const schemes[] = {L"", L"http", L"https", L"HTTPS", L"ftp", L"x"};
  static const wchar_t* const seps[] = {L"://", L":/", L":", L"", L"//", L":///"};
  static const wchar_t* const hosts[] = {L"srv", L"a.b.c", L"", L"user:pw@h", L"127.0.0.1", L"h:"};
  static const wchar_t* const ports[] = {L"", L":", L":80", L":8443", L":70000", L": 12", L":-5", L":x9"};
  static const wchar_t* const paths[] = {L"", L"/", L"/a/b?x=1", L"/a:b", L"//", L"/x:/y#f"};
  // The divisors here and below are the table lengths written by hand and must change with the
  // tables. Pieces may clash on purpose: "h:" followed by ":80" has the port text ":80", which
  // reads as 0.
  std::wstring u = schemes[rng() % 6];
  u += seps[rng() % 6];
  u += hosts[rng() % 6];
  u += ports[rng() % 8];
  u += paths[rng() % 6];
  // Stray ':' and '/' anywhere.
  for (int k = static_cast<int>(rng() % 3); k > 0; --k)
    u.insert(u.begin() + rng() % (u.size() + 1), rng() % 2 ? L':' : L'/');
  // Now and then a part far longer than its buffer.
  if (rng() % 50 == 0) u.insert(u.begin() + rng() % (u.size() + 1), 1030 + rng() % 20, L'h');
  return u;
}

TEST(Model, ParseUrlAgainstSplittingRules) {
  std::mt19937 rng(g_seed + 2);
  UrlClient client;
  // 1024 units each, room for the 1023 characters ModelSplit keeps and the closing zero.
  static wchar_t scheme[1024], host[1024], path[1024];
  for (long step = 0; step < g_iterations; ++step) {
    const std::wstring url = RandomUrl(rng);
    SCOPED_TRACE(testing::Message() << "seed " << g_seed << " step " << step);
    // Clears what the previous URL left, so that a part the call does not write reads as empty and
    // not as an old value.
    wmemset(scheme, 0, 1024);
    wmemset(host, 0, 1024);
    wmemset(path, 0, 1024);
    unsigned long port = 0;
    // One client serves the whole sequence, so anything it carried over from one URL to the next
    // would show as a difference.
    client._ParseURL(url.c_str(), scheme, host, port, path);
    const UrlParts want = ModelSplit(url);
    ASSERT_EQ(std::wstring(scheme), want.scheme) << "url " << testing::PrintToString(url);
    ASSERT_EQ(std::wstring(host), want.host) << "url " << testing::PrintToString(url);
    ASSERT_EQ(port, want.port) << "url " << testing::PrintToString(url);
    ASSERT_EQ(std::wstring(path), want.path) << "url " << testing::PrintToString(url);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first because it takes the options it knows out of argv; the loop below looks at what is
  // left and ignores what it does not recognise.
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--seed=", 7) == 0) g_seed = strtoul(argv[i] + 7, nullptr, 10);
    // Text that is not a number reads as 0, and with 0 iterations the test loops make no steps.
    if (strncmp(argv[i], "--iterations=", 13) == 0) g_iterations = strtol(argv[i] + 13, nullptr, 10);
  }
  // Printed on every run, so the seed is in the output even when a test ends without reporting a
  // step.
  printf("model tests: seed %lu, %ld iterations each\n", g_seed, g_iterations);
  return RUN_ALL_TESTS();
}
