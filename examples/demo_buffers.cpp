// Demo part: TBuffer and its hexadecimal and Base64 renderings.
#include <korautils.h>
#include <stdio.h>

#include "demo.h"

using TCommon::TBuffer;

void DemoBuffers() {
  DemoHeading("TBuffer");
  const unsigned char bytes[] = {'k', 'o', 'r', 'a', 0x00, 0xAB, 0xFF};
  TBuffer buffer(bytes, sizeof bytes);

  // The texts live in the buffer's cache: copy one before the next encoder
  // call replaces it.
  printf("bytes:  %lu\n", buffer.GetLength());
  printf("hex:    %s\n", buffer.HexEncodeA());
  const char* base64 = buffer.Base64EncodeA();
  printf("base64: %s\n", base64);

  TBuffer decoded;
  if (decoded.Base64Decode(base64) && decoded == buffer)
    printf("Base64Decode gives the same %lu bytes back\n", decoded.GetLength());
  if (decoded.HexDecode(L"6b6f7261" L"00ABff") && decoded == buffer)
    printf("HexDecode gives the same %lu bytes back\n", decoded.GetLength());

  // A line break inside the text is refused; the bytes stay as they were.
  const int ok = decoded.Base64Decode("a29y\r\nYQCr/w==");
  printf("Base64Decode(\"a29y\\r\\nYQCr/w==\") = %d, still %lu bytes: %s\n", ok,
         decoded.GetLength(), decoded.HexEncodeA());
}
