#include "sort/output_placement.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "sort/temp_names.h"

namespace {

// Two directory parts of paths (empty: the current directory).
bool SameDirectory(const std::string& a, const std::string& b) {
  const std::string first = a.empty() ? "." : a;
  const std::string second = b.empty() ? "." : b;
  if (DirExists(first) && DirExists(second)) return SameFile(first, second);
  return SameFileName(a, b);
}

// Whether two names reach one file: the same file where either exists, else the same name in the
// same directory.
bool SameTarget(const std::string& a, const std::string& b) {
  const std::string first = FinalPath(a);
  const std::string second = FinalPath(b);
  if (FileExists(first) || FileExists(second)) return SameFile(first, second);
  return SameFileName(ExtractFileName(first), ExtractFileName(second)) &&
         SameDirectory(ExtractFileDir(first), ExtractFileDir(second));
}

// How a message names one of the run's own files.
const char* KindOf(TempNameKind kind) { return kind == TempNameKind::LockFile ? "lock file" : "temporary file"; }

// One of the run's own files in the temporary directory, as a message names it.
struct OwnFile {
  std::string path;
  const char* kind;
};

// The run's own file that a path reaches, if any: the lock file, $Mirdax.in and the merged
// result by file where both exist, and by name all of them and every run file, which the run
// creates afresh and removes.
std::optional<OwnFile> OwnFileReached(const std::string& path, const JobFiles& files) {
  const std::string target = FinalPath(path);
  if (FileExists(target)) {
    for (const FixedTempName& own : kFixedTempNames) {
      const std::string ownPath = files.tempPath + own.name;
      if (FileExists(ownPath) && SameFile(target, ownPath)) return OwnFile{ownPath, KindOf(own.kind)};
    }
  }
  if (!SameDirectory(ExtractFileDir(target), files.tempPath)) return std::nullopt;
  const std::string name = ExtractFileName(target);
  const TempNameKind kind = ClassifyTempName(name);
  if (kind == TempNameKind::None) return std::nullopt;
  return OwnFile{files.tempPath + name, KindOf(kind)};
}

// Raises when a file the user named is one of the run's own.
void CheckNotOwnFile(const std::string& role, const std::string& name, const JobFiles& files) {
  if (const std::optional<OwnFile> own = OwnFileReached(name, files)) {
    RaiseError(role + " " + name + " is the " + own->kind + " " + own->path);
  }
}

// Raises when a file the job would replace bears a name of a run's own files, in any directory:
// it may be another run's temporary directory, whose files that run would take for its own.
void CheckNotReservedName(const std::string& role, const std::string& name) {
  if (ClassifyTempName(ExtractFileName(FinalPath(name))) != TempNameKind::None) {
    RaiseError(role + " " + name + " has a name reserved for the temporary files of a run");
  }
}

// Raises when a result cannot be placed at a target that is no device or FIFO: a directory, or a
// directory that takes no new file (a new file is renamed into it at the end).
void CheckCanBePlaced(const std::string& role, const std::string& name) {
  const std::string target = FinalPath(name);
  if (DirExists(target)) RaiseError(role + " " + name + " is a directory");
  std::string reason;
  if (!DirWritable(ExtractFileDir(target), &reason)) RaiseError(role + " " + name + " cannot be created: " + reason);
}

void CheckWritable(const std::string& role, const std::string& name) {
  const std::string target = FinalPath(name);
  if (!FileExists(target) || IsSpecialFile(target)) return;
  if (WriteRefused(QueryWriteAccess(target))) RaiseError(role + " " + name + " is write-protected");
}

[[noreturn]] void RaisePermissionsNotSet(const std::string& path, const std::string& reason) {
  RaiseInOutError("Cannot set the permissions of file \"" + path + "\": " + reason);
}

// Gives the complete file at path the access of target (that of a new file when there is none) and
// renames it over target; raises EInOutError when either fails.
void TakePlaceOf(const std::string& target, const std::string& path) {
  std::string reason;
  if (!GiveAccess(path, AccessOfReplaced(target), AccessPart::All, &reason)) RaisePermissionsNotSet(path, reason);
  if (RenameReplacing(path, target, &reason) != RenameResult::Done) {
    RaiseInOutError("Cannot rename file \"" + path + "\" to \"" + target + "\": " + reason);
  }
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& name)
    : target_(IsSpecialFile(name) ? name : FinalPath(name)), direct_(IsSpecialFile(target_)) {
  if (direct_) return;
  unnamed_ = File::CreateUnnamed(target_);
  if (!unnamed_.IsOpen()) temporary_ = CreateSiblingFile(target_, kSiblingTag, claim_);
}

ReplacementFile::~ReplacementFile() {
  // A file without a name goes with its last descriptor.
  if (!temporary_.empty() && !committed_ && !kept_) RemoveFile(temporary_);
}

File ReplacementFile::OpenWrite() const {
  if (unnamed_.IsOpen() && temporary_.empty()) return unnamed_.Duplicate();
  return File::Create(WritePath());
}

void ReplacementFile::CopyFrom(const std::string& source, FileCopy copy) const {
  if (unnamed_.IsOpen() && temporary_.empty()) {
    File out = unnamed_.Duplicate();
    CopyFileBlocks(source, out);
  } else {
    copy(source, WritePath());
  }
}

const std::string& ReplacementFile::Name() {
  if (!direct_ && temporary_.empty()) temporary_ = NameSiblingFile(unnamed_, target_, kSiblingTag);
  return WritePath();
}

void ReplacementFile::Commit() {
  if (direct_) return;
  TakePlaceOf(target_, Name());
  committed_ = true;
}

std::optional<std::string> StreamOutputPath(const std::string& output) {
  // Standard output is named as the user named it: its final path may be a pipe's, no name at all.
  if (IsSpecialFile(output)) return output;
  const std::string target = FinalPath(output);
  if (IsSpecialFile(target)) return target;
  return std::nullopt;
}

void PlaceResult(const std::string& source, const std::string& output, ResultPlace& result) {
  using Kind = ResultPlace::Kind;
  if (const std::optional<std::string> stream = StreamOutputPath(output)) {
    result.Set(Kind::Stream);
    // One copy only: a reader of a FIFO that went away must not be handed the result again, and
    // a stream that took a part of it has no use for the rest later.
    CopyFileBlocks(source, *stream);
    RemovePlacedResult(source);
    return;
  }
  const std::string target = FinalPath(output);
  result.Set(Kind::FinalName, source);

  // The reason each way failed for, in the order they were tried, which the report gives when no
  // way works: the move first, then each copy's unless it repeats one given already.
  std::vector<std::string> reasons;
  const auto failed = [&](const std::string& reason) {
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(reason);
  };
  const auto giveUp = [&]() {
    std::string message = "Can't rename\r\n" + source + "\r\nto\r\n" + output;
    for (const std::string& reason : reasons) message += "\r\n" + reason;
    RaiseError(message);
  };
  // One file system: the result takes the output's name in one rename, so that nothing but the
  // complete result is ever under it, and no copy of it is ever left anywhere else. It is the
  // owner's alone until it is the output (its owner and group already those of the file it
  // replaces); its permission bits follow.
  const ReplacedAccess access = AccessOfReplaced(target);
  std::string reason;
  GiveAccess(source, access, AccessPart::OwnerAndGroup);
  if (RenameReplacing(source, target, &reason) == RenameResult::Done) {
    result.Set(Kind::Output);
    if (!GiveAccess(target, access, AccessPart::PermissionBits, &reason)) RaisePermissionsNotSet(target, reason);
    return;
  }
  failed("Cannot rename file \"" + source + "\" to \"" + target + "\": " + reason);

  // Another file system, most often: the copy is made next to the output and renamed there, by
  // each way the system copies a file in turn.
  for (const FileCopy copy : FileCopyWays()) {
    try {
      ReplacementFile replacement(target);
      replacement.CopyFrom(source, copy);
      replacement.Commit();
    } catch (const EInOutError& e) {
      failed(e.Message());
      continue;
    }
    result.Set(Kind::Output);
    RemovePlacedResult(source);
    return;
  }
  giveUp();
}

std::vector<std::string> RemoveUnclaimedResults(const std::string& name) {
  if (IsStandardOutput(name) || IsSpecialFile(FinalPath(name))) return {};
  return RemoveUnclaimedSiblings(FinalPath(name), kSiblingTag);
}

void RemovePlacedResult(const std::string& path) {
  std::string reason;
  if (!RemoveFile(path, &reason)) RaiseInOutError("Cannot delete file \"" + path + "\": " + reason);
}

void CheckNoLeftoverResult(const std::string& finalName) {
  const char* what = nullptr;
  switch (EntryTypeOf(finalName)) {
    case EntryType::None:
      return;
    case EntryType::RegularFile:
      RaiseError(finalName + " is the sorted result of an earlier run that did not finish placing it (without its " +
                 "header lines, or with its duplicates, if that run used /H or /D): move it away or delete it (" +
                 RemoveCommand(finalName) + "), or use another /T=");
    case EntryType::Directory:
      what = "a directory";
      break;
    case EntryType::SymbolicLink:
      what = "a symbolic link";
      break;
    case EntryType::Fifo:
      what = "a FIFO";
      break;
    case EntryType::Device:
      what = "a device";
      break;
    case EntryType::Socket:
      what = "a socket";
      break;
  }
  RaiseError(finalName + " is " + what + ", not the sorted result of an earlier run: move it away or delete it, " +
             "or use another /T=");
}

void CheckJobFiles(const JobFiles& files) {
  CheckNotOwnFile("Input file", files.input, files);
  if (!IsStandardOutput(files.output)) {
    CheckNotOwnFile("Output file", files.output, files);
    if (!IsSpecialFile(FinalPath(files.output))) {
      CheckNotReservedName("Output file", files.output);
      CheckCanBePlaced("Output file", files.output);
    }
  }
  CheckWritable("Output file", files.output);
  if (files.dupFile.empty()) return;

  const std::string& dup = files.dupFile;
  if (SameTarget(dup, files.output)) RaiseError("Duplicate file " + dup + " is the output file " + files.output);
  if (SameTarget(dup, files.input)) RaiseError("Duplicate file " + dup + " is the input file " + files.input);
  if (IsStandardOutput(dup)) return;
  CheckNotOwnFile("Duplicate file", dup, files);
  if (IsSpecialFile(FinalPath(dup))) return;
  CheckNotReservedName("Duplicate file", dup);
  CheckCanBePlaced("Duplicate file", dup);
  CheckWritable("Duplicate file", dup);
}

bool WriteRefused(const WriteAccess& access) { return !access.granted || (!access.privileged && !access.hasWriteBits); }
