#include "sort/input_spool.h"

#include <cstddef>

#include "platform/file.h"
#include "platform/file_system.h"
#include "sort/temp_names.h"

namespace {

// Large blocks keep the copy to few writes; the reads of a pipe are gathered into them.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

}  // namespace

InputSpool::~InputSpool() { Remove(); }

std::string InputSpool::Take(const std::string& inputFile, const std::string& tempPath) {
  const bool standardInput = inputFile == StandardStreamName;
  if (!standardInput && IsSizedFile(inputFile)) return inputFile;

  File source = standardInput ? File::StandardInput(inputFile) : File::OpenStream(inputFile);
  const std::string spoolName = tempPath + kSpoolFileName;
  // The data may come from a file that only this user can read: the copy is kept from others.
  File spool = File::CreateFresh(spoolName, FileAccess::OwnerOnly);
  // From here on the spool is removed however the job ends, an interrupt included.
  spoolName_ = spoolName;
  CopyRest(source, spool, kBlockSize);
  spool.Close();
  source.Close();
  return spoolName_;
}

void InputSpool::Remove() noexcept {
  if (spoolName_.empty()) return;
  RemoveFile(spoolName_);
  spoolName_.clear();
}
