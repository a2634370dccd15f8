// TBuffer: an owned, exactly growing block of bytes, with hexadecimal and
// Base64 renderings.
//
// Growth is exact: whenever more room is needed the block is reallocated to
// exactly the new length; it never grows ahead of need and never shrinks
// except by being released whole. Both the byte block and the cache block
// (the last text rendering of an encoder) come from the runtime library's
// heap: a block handed in by Attach must come from malloc/realloc, a block
// handed out by Detach is freed by the receiver with free().
//
// The cache is not kept in step with the bytes: a text pointer returned by
// an encoder stays valid, showing the bytes as they were, until Empty,
// ResetCache, Attach, Trans (for the destination), an assignment of nothing,
// a later encoder call, a decoder call that frees the cache, or destruction.
//
// Allocation failures are not reported by the interface. A block that cannot
// be allocated or enlarged leaves the buffer exactly as it was (never
// pointing at released memory); members that return a success value return
// 0 in that case.
//
// Threads: no lock; one thread at a time per buffer.
#ifndef KORAUTILS_TBUFFER_H
#define KORAUTILS_TBUFFER_H

#include "korautils/export.h"

namespace TCommon {

class KORAUTILS_API TBuffer {
 public:
  // No block: data null, length and capacity 0, no cache.
  TBuffer();
  // A copy of the n bytes at p (exactly n bytes of capacity); empty when p
  // is null or n is 0.
  TBuffer(const unsigned char* p, unsigned long n);
  // A copy of other's bytes: capacity equals length, no cache.
  TBuffer(const TBuffer& other);
  // Reserves a block of n bytes: capacity n, length 0 (no block when n is
  // 0 or the block cannot be had).
  explicit TBuffer(unsigned long n);
  // Releases everything.
  virtual ~TBuffer();

  // --- Content ------------------------------------------------------------

  // Appends the n bytes at p (which may lie inside this buffer). Returns 1,
  // or 0 with nothing changed when p is null, n is 0, the new length would
  // pass 4 GiB, or the block cannot be grown.
  int Append(const unsigned char* p, unsigned long n);
  // Appends b's bytes; b may be this buffer (it then holds its old content
  // twice). 0 when b is empty, else as above.
  int Append(const TBuffer& b);
  // Appends one byte. Returns 1; 0 only when the block cannot be grown.
  int Append(unsigned char c);
  // As Append; both return this buffer.
  const TBuffer& operator+=(const TBuffer& b);
  const TBuffer& operator+=(unsigned char c);
  // Copies b's bytes (a larger block stays in place, the cache is kept).
  // Assigning an empty buffer releases this buffer's block and cache;
  // self-assignment changes nothing. Returns this buffer. When the block
  // cannot be grown the buffer is left as it was.
  const TBuffer& operator=(const TBuffer& b);
  // The content becomes the single byte c (a 1-byte block when there was
  // none; a larger block stays). The cache is kept. Returns this buffer;
  // unchanged when a block cannot be had.
  const TBuffer& operator=(unsigned char c);
  // A new buffer: this buffer's bytes followed by b's, capacity equal to
  // the length (no block when both are empty). Neither operand changes.
  // Choice: when the block cannot be had the result is empty.
  TBuffer operator+(const TBuffer& b) const;
  // Removes count bytes at pos: count -1 (or a count reaching the end) drops
  // everything from pos on; count 0, pos < 0 or pos >= length change
  // nothing. Choice: a count below -1 removes nothing. Capacity and cache
  // are kept. Always returns 0.
  int Erase(int pos, long count);
  // Releases everything: the byte block and the cache.
  void Empty();

  // --- Access ---------------------------------------------------------------

  // The number of bytes in use.
  unsigned long GetLength() const;
  // The byte block (null when there is none), owned by the buffer and valid
  // until the buffer next changes its block.
  unsigned char* GetData() const;
  operator unsigned char*() const;
  // Stores c at i when 0 <= i < length; other indexes are ignored.
  void SetAt(int i, unsigned char c);
  // The byte at i, unchecked: keep 0 <= i < length.
  unsigned char GetAt(int i) const;
  unsigned char operator[](int i) const;
  // 1 when the lengths and bytes are equal (two empty buffers are equal),
  // else 0. Both forms compare the bytes, whether b is const or not, so
  // no comparison of two buffers falls through operator unsigned char* to
  // a comparison of their data pointers.
  int operator==(const TBuffer& b) const;
  int operator==(TBuffer& b) const;
  // 0 when the lengths and bytes are equal, else 1: the opposite of ==.
  int operator!=(const TBuffer& b) const;

  // --- Handing blocks over -------------------------------------------------

  // Returns the byte block (null when there is none) and stores the length
  // through pLength when it is not null. The buffer is left without a
  // block; the cache stays. The caller owns the block and frees it with
  // free().
  unsigned char* Detach(unsigned long* pLength);
  // Releases everything, then adopts p (from malloc) as the block with
  // length and capacity n; the buffer owns p from now on. Choices: a null p
  // leaves the buffer empty whatever n says; p equal to the buffer's own
  // block keeps that block (the cache is freed) with length and capacity n,
  // but never more than the old capacity; p equal to the cache block (text
  // an encoder returned) is taken over as the bytes rather than freed.
  void Attach(unsigned char* p, unsigned long n);
  // Releases everything, then takes over src's block, length and capacity
  // without copying; src is left without a block (its cache stays with
  // it). Trans of a buffer into itself leaves it empty.
  void Trans(TBuffer& src);

  // --- Text codecs ------------------------------------------------------------
  // Encoders return zero-terminated text held in the cache: owned by the
  // buffer, never freed by the caller, valid until the cache is next freed
  // or replaced (see the top of this file). Each call allocates its text
  // afresh, even when the bytes have not changed. An empty buffer gives null
  // and leaves the cache alone. Choice: when the text cannot be allocated
  // (or its size would not fit in memory) the encoder returns null, the old
  // cache is freed and the bytes are untouched.
  //
  // Decoders return 1 on success, the buffer then holding exactly the
  // decoded bytes (length = capacity, the old block and the cache released),
  // and 0 on every refusal, with the bytes untouched. Choice: a result block
  // that cannot be allocated, or a result longer than 4 GiB - 1 bytes, is a
  // refusal too.
  //
  // Cost: every call allocates its output block afresh, and on a large
  // buffer the page faults of that new block are most of the call's time;
  // a decoder also counts its text before decoding it (the result block is
  // sized from the length), which is 3-14 % of a large decode's time.

  // Lower-case hexadecimal ("%02x" a byte), no separators.
  const wchar_t* HexEncode();
  const char* HexEncodeA();
  // Parses hexadecimal text of an even number of characters, each an ASCII
  // letter or digit; each pair is read as base 16 up to its first non-digit
  // ("0g" -> 0x00, "1z" -> 0x01, "g0" -> 0x00), keeping the low 8 bits. An
  // empty text succeeds with no bytes; null, an odd length or any other
  // character (a space, a sign, anything above 0x7F) is refused. The cache
  // is kept on a refusal and freed on success.
  int HexDecode(const wchar_t* text);
  int HexDecode(const char* text);
  // Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks). The
  // text is ASCII: the wide form writes the same characters as wide ones,
  // straight into its cache block.
  const wchar_t* Base64Encode();
  const char* Base64EncodeA();
  // Parses Base64 text. Characters are looked up by their low seven bits;
  // leading spaces and tabs are skipped and, while more than three
  // characters remain, trailing spaces, tabs, CR, LF and hyphens dropped;
  // what remains must be groups of four sextet characters, "=" counting as
  // a zero sextet anywhere and lowering the byte count by one in the third
  // and by one in the fourth place of any group. Null and empty texts are
  // refused. The narrow form keeps the cache on a refusal. The wide form
  // converts the text to the ANSI code page first (unrepresentable
  // characters become the default character, which is refused): for any
  // non-empty text the old cache is freed; on a refusal the cache then
  // holds the converted text, on success it is null.
  int Base64Decode(const wchar_t* text);
  int Base64Decode(const char* text);

 protected:
  // The bytes become the n bytes at p (a copy); null p or n 0 releases
  // everything. The cache is kept otherwise.
  void Assign(const unsigned char* p, unsigned long n);
  // Frees the cache; the bytes are not touched.
  void ResetCache();

 private:
  friend struct LayoutCheck;  // the layout checks of the library (src/abi_layout.cpp)

  bool Grow(unsigned long needed, const unsigned char*& src);

  unsigned char* m_pData;     // byte block, or null
  unsigned long m_nLength;    // bytes in use
  unsigned long m_nCapacity;  // bytes the block holds
  void* m_pCache;             // last text rendering, or null
};

}  // namespace TCommon

#endif  // KORAUTILS_TBUFFER_H
