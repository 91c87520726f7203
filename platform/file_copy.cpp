/*
 * Copies files through one read-and-write loop, which both CopyFileBlocks forms share once their
 * two ends are open.
 */
#include <vector>

#include "platform/file.h"
#include "platform/file_system.h"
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

namespace {

void CopyAll(File& in, File& out) {
  // Large blocks: few system calls for a result of gigabytes (not tuned).
  constexpr std::size_t kCopyBlock = std::size_t{1} << 20;
  CopyRest(in, out, kCopyBlock);
  // Closed here rather than by the destructors, whose quiet close would drop a delayed write
  // error.
  in.Close();
  out.Close();
}

}  // namespace

void CopyFileBlocks(const std::string& from, const std::string& to) {
  // Opened first, so an unreadable source raises before Create empties the target.
  File in = File::OpenRead(from);
  File out = File::Create(to);
  CopyAll(in, out);
}

void CopyFileBlocks(const std::string& from, File& to) {
  File in = File::OpenRead(from);
  CopyAll(in, to);
}
