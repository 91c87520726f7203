#include "sort/keys.h"

#include "platform/locale.h"

unsigned char InvertTable[256];
unsigned char UpperTable[256];

void InitKeyTables() {
  for (int b = 0; b < 256; ++b) InvertTable[b] = static_cast<unsigned char>(255 - b);
  for (int b = 0; b < 256; ++b) UpperTable[b] = LocaleUpperByte(static_cast<unsigned char>(b));
}
