#include <vector>

#include "platform/file.h"
#include "platform/interrupt.h"

void CopyRest(File& from, File& to, std::size_t blockSize) {
  std::vector<char> block(blockSize);
  for (;;) {
    CheckInterrupt();
    const std::size_t got = from.Read(block.data(), block.size());
    if (got == 0) return;
    to.Write(block.data(), got);
  }
}
