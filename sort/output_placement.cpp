#include "sort/output_placement.h"

#include <exception>

#include "platform/errors.h"
#include "platform/file.h"
#include "sort/temp_names.h"

namespace {

constexpr std::size_t kCopyBlock = 32768;

// Raises EInOutError with the file's name and the system's reason.
void CopyBlocks(const std::string& source, const std::string& dest) {
  File in = File::OpenRead(source);
  File out = File::Create(dest);
  CopyRest(in, out, kCopyBlock);
  in.Close();
  out.Close();
}

char FoldCase(char c) {
  return FileNamesIgnoreCase && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Two names as the file system compares them (byte for byte, or ignoring the case of a-z).
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

// Two directory parts of paths (empty: the current directory).
bool SameDirectory(const std::string& a, const std::string& b) {
  const std::string first = a.empty() ? "." : a;
  const std::string second = b.empty() ? "." : b;
  if (DirExists(first) && DirExists(second)) return SameFile(first, second);
  return SameName(a, b);
}

// Whether two names reach one file: the same file where either exists, else the same name in the
// same directory.
bool SameTarget(const std::string& a, const std::string& b) {
  const std::string first = FinalPath(a);
  const std::string second = FinalPath(b);
  if (FileExists(first) || FileExists(second)) return SameFile(first, second);
  return SameName(ExtractFileName(first), ExtractFileName(second)) &&
         SameDirectory(ExtractFileDir(first), ExtractFileDir(second));
}

// The temporary file of the run that a path reaches, or empty: the final temporary file where it
// exists, or by name any run file, which the run creates afresh and deletes.
std::string TemporaryFileReached(const std::string& path, const JobFiles& files) {
  const std::string finalName = files.tempPath + kFinalTempName;
  const std::string target = FinalPath(path);
  if (FileExists(target) && FileExists(finalName) && SameFile(target, finalName)) return finalName;
  if (!SameDirectory(ExtractFileDir(target), files.tempPath)) return "";
  const std::string name = ExtractFileName(target);
  const std::size_t fixed = files.runPrefix.size() + files.runSuffix.size();
  if (name.size() < fixed || !SameName(std::string_view(name).substr(0, files.runPrefix.size()), files.runPrefix) ||
      !SameName(std::string_view(name).substr(name.size() - files.runSuffix.size()), files.runSuffix)) {
    return "";
  }
  // Nothing between the two is the final file; run numbers are written without leading zeros.
  const std::string_view number = std::string_view(name).substr(files.runPrefix.size(), name.size() - fixed);
  if (number.size() > 1 && number[0] == '0') return "";
  for (char c : number) {
    if (c < '0' || c > '9') return "";
  }
  return files.tempPath + name;
}

void CheckWritable(const std::string& role, const std::string& name) {
  const std::string target = FinalPath(name);
  if (!FileExists(target) || IsSpecialFile(target)) return;
  if (WriteRefused(QueryWriteAccess(target))) RaiseError(role + " " + name + " is write-protected");
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& name)
    : target_(IsSpecialFile(name) ? name : FinalPath(name)) {
  if (!IsSpecialFile(target_)) temporary_ = CreateSiblingFile(target_);
}

ReplacementFile::~ReplacementFile() {
  if (!temporary_.empty() && !committed_) RemoveFile(temporary_);
}

void ReplacementFile::Commit() {
  if (temporary_.empty()) return;
  std::string reason;
  const bool accessGiven =
      FileExists(target_) ? TakeAccessOf(target_, temporary_, &reason) : GiveNewFileAccess(temporary_, &reason);
  if (!accessGiven) RaiseInOutError("Cannot set the permissions of file \"" + temporary_ + "\": " + reason);
  if (RenameReplacing(temporary_, target_, &reason) != RenameResult::Done) {
    RaiseInOutError("Cannot rename file \"" + temporary_ + "\" to \"" + target_ + "\": " + reason);
  }
  committed_ = true;
}

void PlaceResult(const std::string& source, const std::string& output) {
  // Standard output is named as the user named it: its final path may be a pipe's, no name at all.
  const bool special = IsSpecialFile(output);
  const std::string target = special ? output : FinalPath(output);
  if (special || IsSpecialFile(target)) {
    // One copy only: a reader of a FIFO that went away must not be handed the result again.
    CopyBlocks(source, target);
    RemoveFile(source);
    return;
  }
  const bool accessGiven = FileExists(target) ? TakeAccessOf(target, source) : GiveNewFileAccess(source);
  if (accessGiven && RenameReplacing(source, target) == RenameResult::Done) return;

  // Another file system, most often: the copy is made next to the output and renamed there. The
  // system's copy and the program's own each get a try, since either may fail where the other
  // does not (a copy function that refuses a file another program holds open).
  for (bool (*copy)(const std::string&, const std::string&) : {&SystemCopyFile, &CopyFileBlocks}) {
    try {
      ReplacementFile replacement(target);
      if (!copy(source, replacement.WritePath())) continue;
      replacement.Commit();
    } catch (const Exception&) {
      continue;
    }
    RemoveFile(source);
    return;
  }
  RaiseError("Can't rename\r\n" + source + "\r\nto\r\n" + output);
}

bool CopyFileBlocks(const std::string& source, const std::string& dest) {
  try {
    CopyBlocks(source, dest);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void CheckJobFiles(const JobFiles& files) {
  const std::string inputTemporary = TemporaryFileReached(files.input, files);
  if (!inputTemporary.empty()) RaiseError("Input file " + files.input + " is the temporary file " + inputTemporary);
  CheckWritable("Output file", files.output);
  if (files.dupFile.empty()) return;

  const std::string& dup = files.dupFile;
  if (SameTarget(dup, files.output)) RaiseError("Duplicate file " + dup + " is the output file " + files.output);
  if (SameTarget(dup, files.input)) RaiseError("Duplicate file " + dup + " is the input file " + files.input);
  const std::string dupTemporary = TemporaryFileReached(dup, files);
  if (!dupTemporary.empty()) RaiseError("Duplicate file " + dup + " is the temporary file " + dupTemporary);
  const std::string target = FinalPath(dup);
  if (IsSpecialFile(target)) return;
  if (DirExists(target)) RaiseError("Duplicate file " + dup + " is a directory");
  std::string reason;
  if (!DirWritable(ExtractFileDir(target), &reason)) {
    RaiseError("Duplicate file " + dup + " cannot be created: " + reason);
  }
  CheckWritable("Duplicate file", dup);
}

bool WriteRefused(const WriteAccess& access) { return !access.granted || (!access.privileged && !access.hasWriteBits); }
