#include "sort/input_spool.h"

#include <cstddef>
#include <vector>

#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"

namespace {

constexpr const char* kSpoolName = "$Mirdax.in";
// Large blocks keep the copy to few writes; the reads of a pipe are gathered into them.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

}  // namespace

InputSpool::~InputSpool() { Remove(); }

std::string InputSpool::Take(const std::string& inputFile, const std::string& tempPath) {
  const bool standardInput = inputFile == StandardStreamName;
  if (!standardInput && IsSizedFile(inputFile)) return inputFile;

  File source = standardInput ? File::StandardInput(inputFile) : File::OpenStream(inputFile);
  const std::string spoolName = tempPath + kSpoolName;
  // The data may come from a file that only this user can read: the copy is kept from others.
  File spool = File::CreateFresh(spoolName, FileAccess::OwnerOnly);
  // From here on the spool is removed however the job ends, an interrupt included.
  spoolName_ = spoolName;
  std::vector<char> block(kBlockSize);
  for (;;) {
    CheckInterrupt();
    const std::size_t got = source.Read(block.data(), block.size());
    if (got == 0) break;
    spool.Write(block.data(), got);
  }
  spool.Close();
  source.Close();
  return spoolName_;
}

void InputSpool::Remove() noexcept {
  if (spoolName_.empty()) return;
  RemoveFile(spoolName_);
  spoolName_.clear();
}
