// The names of the temporary files of a job, all in the job's temporary directory, built and
// recognised here alone: run file n is "$Mirdax<n>.tmp", a group of runs first..last merged while
// later runs are read waits as "$Mirdax<first>-<last>.tmp" until the merge gives it its number,
// the merged result waits as "$Mirdax.tmp" until it is placed, and a job holds the lock on
// "$Mirdax.lck" while it uses the directory. "$Mirdax.in" is no file of a job any more (an input
// without a known size was once copied there): the name stays the directory's own, so that such a
// copy left by a killed run is never taken for the user's file. A new output or duplicate file is
// written next to the file it replaces as "." + that file's name + "." + kSiblingTag + "-" + six
// random characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr const char* kRunFilePrefix = "$Mirdax";
inline constexpr const char* kRunFileSuffix = ".tmp";
inline constexpr const char* kFinalTempName = "$Mirdax.tmp";
inline constexpr const char* kLockFileName = "$Mirdax.lck";
inline constexpr const char* kSpoolFileName = "$Mirdax.in";
inline constexpr const char* kSiblingTag = "mirdax";

// The merged result in tempPath (empty, or ending in a path delimiter).
inline std::string FinalResultName(const std::string& tempPath) { return tempPath + kFinalTempName; }
// Run file n in tempPath.
std::string RunFileName(const std::string& tempPath, std::int64_t n);
// The file group first..last is merged into while later runs are read.
std::string AheadFileName(const std::string& tempPath, std::int64_t first, std::int64_t last);

// Which of a job's temporary files a bare file name is, as the file system compares names.
enum class TempNameKind { None, LockFile, SpoolFile, FinalResult, RunFile, AheadFile };
TempNameKind ClassifyTempName(std::string_view name);

// The job's files whose names are fixed, and what each is; every other one is numbered.
struct FixedTempName {
  const char* name;
  TempNameKind kind;
};
inline constexpr FixedTempName kFixedTempNames[] = {
    {kLockFileName, TempNameKind::LockFile},
    {kSpoolFileName, TempNameKind::SpoolFile},
    {kFinalTempName, TempNameKind::FinalResult},
};
