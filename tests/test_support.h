// Helpers shared by the unit tests: a scratch directory, whole-file reads and writes, and test
// names made from a case's description.
#pragma once

#include <string>

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory, ending in PathDelimiter.
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

void WriteWholeFile(const std::string& path, const std::string& bytes);
void AppendToFile(const std::string& path, const std::string& bytes);
std::string ReadWholeFile(const std::string& path);

// A case's description as a test name: its words run together, each capitalised, other characters
// left out ("the merged run fails" gives "TheMergedRunFails").
std::string TestName(const char* description);
