// Placing a result: the old file stays until a complete new one takes its place, and the files a
// job names are checked against each other before anything is read.
#include "sort/output_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "test_support.h"

namespace {

// Every file of a directory tree with its content; directories as "<dir>".
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    files[path] = entry.is_directory() ? "<dir>" : ReadWholeFile(path);
  }
  return files;
}

bool HoldsSiblingFiles(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".mirdax-") != std::string::npos) return true;
  }
  return false;
}

TEST(WriteRefused, TheSystemsVerdictAndForTheUnprivilegedThePermissionBits) {
  struct Case {
    WriteAccess access;
    bool refused;
  };
  const Case cases[] = {
      {{true, true, false}, false},
      {{true, true, true}, false},
      {{true, false, true}, false},  // root writes a 0444 file, as other tools let it
      {{true, false, false}, true},  // a check that passes for other reasons (ACLs) does not override the bits
      {{false, false, false}, true},
      {{false, true, false}, true},
      {{false, true, true}, true},  // even root cannot write a read-only file system
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteRefused(c.access), c.refused)
        << c.access.granted << c.access.hasWriteBits << c.access.privileged;
  }
}

class JobFileChecks : public ::testing::Test {
 protected:
  JobFileChecks() {
    std::filesystem::create_directory(dir_.File("tmp"));
    std::filesystem::create_directory(dir_.File("sub"));
    WriteWholeFile(In(), "input\n");
    WriteWholeFile(Out(), "old output\n");
    WriteWholeFile(Temp() + "$Mirdax.tmp", "stale merged file\n");
    WriteWholeFile(Temp() + "$Mirdax0.tmp", "stale run\n");
    WriteWholeFile(Temp() + "$Mirdax.lck", "");
  }

  std::string In() const { return dir_.File("in.txt"); }
  std::string Out() const { return dir_.File("out.txt"); }
  std::string Temp() const { return dir_.File("tmp") + PathDelimiter; }
  std::string File(const std::string& name) const { return dir_.File(name); }
  const std::string& Root() const { return dir_.Path(); }

  // The message of the EAbort the check raises, or nullopt when the files are accepted.
  std::optional<std::string> Check(const std::string& input, const std::string& output, const std::string& dup) const {
    try {
      CheckJobFiles({input, output, dup, Temp()});
    } catch (const EAbort& e) {
      return e.Message();
    }
    return std::nullopt;
  }

 private:
  ScratchDir dir_;
};

TEST_F(JobFileChecks, EachClashIsRefusedBeforeAnyFileChanges) {
  const std::string d(1, PathDelimiter);
  const std::string viaSub = File("sub") + d + ".." + d;
  std::filesystem::create_hard_link(Temp() + "$Mirdax.tmp", File("linked.txt"));
  std::filesystem::create_hard_link(Temp() + "$Mirdax.lck", File("lock-link.txt"));
  struct Case {
    std::string input, output, dup;
    std::string message;  // the start of it
  };
  const Case cases[] = {
      {In(), Out(), Out(), "Duplicate file " + Out() + " is the output file " + Out()},
      {In(), Out(), viaSub + "out.txt", "Duplicate file " + viaSub + "out.txt is the output file " + Out()},
      {In(), File("new.txt"), File("new.txt"), "Duplicate file " + File("new.txt") + " is the output file "},
      {In(), File("new.txt"), viaSub + "new.txt", "Duplicate file " + viaSub + "new.txt is the output file "},
      {In(), Out(), In(), "Duplicate file " + In() + " is the input file " + In()},
      {In(), In(), In(), "Duplicate file " + In() + " is the output file " + In()},
      {In(), Out(), Temp() + "$Mirdax.tmp",
       "Duplicate file " + Temp() + "$Mirdax.tmp is the temporary file " + Temp() + "$Mirdax.tmp"},
      {In(), Out(), Temp() + "$Mirdax12.tmp",
       "Duplicate file " + Temp() + "$Mirdax12.tmp is the temporary file " + Temp() + "$Mirdax12.tmp"},
      {In(), Out(), File("linked.txt"),
       "Duplicate file " + File("linked.txt") + " is the temporary file " + Temp() + "$Mirdax.tmp"},
      {Temp() + "$Mirdax0.tmp", Out(), "",
       "Input file " + Temp() + "$Mirdax0.tmp is the temporary file " + Temp() + "$Mirdax0.tmp"},
      {File("linked.txt"), Out(), "",
       "Input file " + File("linked.txt") + " is the temporary file " + Temp() + "$Mirdax.tmp"},
      {In(), Out(), File("nodir") + d + "dups.txt",
       "Duplicate file " + File("nodir") + d + "dups.txt cannot be created: "},
      {In(), Out(), File("sub"), "Duplicate file " + File("sub") + " is a directory"},
      // The run's own names, for every file the user names.
      {In(), Temp() + "$Mirdax.tmp", "", "Output file " + Temp() + "$Mirdax.tmp is the temporary file " + Temp() + "$Mirdax.tmp"},
      {In(), Temp() + "$Mirdax.lck", "", "Output file " + Temp() + "$Mirdax.lck is the lock file " + Temp() + "$Mirdax.lck"},
      {In(), File("lock-link.txt"), "", "Output file " + File("lock-link.txt") + " is the lock file " + Temp() + "$Mirdax.lck"},
      {In(), Temp() + "$Mirdax.in", "", "Output file " + Temp() + "$Mirdax.in is the temporary file " + Temp() + "$Mirdax.in"},
      {In(), Temp() + "$Mirdax3.tmp", "", "Output file " + Temp() + "$Mirdax3.tmp is the temporary file " + Temp() + "$Mirdax3.tmp"},
      {In(), Temp() + "$Mirdax10-14.tmp", "",
       "Output file " + Temp() + "$Mirdax10-14.tmp is the temporary file " + Temp() + "$Mirdax10-14.tmp"},
      {In(), Out(), Temp() + "$Mirdax.lck", "Duplicate file " + Temp() + "$Mirdax.lck is the lock file " + Temp() + "$Mirdax.lck"},
      {In(), Out(), Temp() + "$Mirdax.in", "Duplicate file " + Temp() + "$Mirdax.in is the temporary file " + Temp() + "$Mirdax.in"},
      {Temp() + "$Mirdax.lck", Out(), "", "Input file " + Temp() + "$Mirdax.lck is the lock file " + Temp() + "$Mirdax.lck"},
      {Temp() + "$Mirdax.in", Out(), "", "Input file " + Temp() + "$Mirdax.in is the temporary file " + Temp() + "$Mirdax.in"},
      // Another run's files, wherever they are: the names are refused in any directory.
      {In(), File("sub") + d + "$Mirdax3.tmp", "",
       "Output file " + File("sub") + d + "$Mirdax3.tmp has a name reserved for the temporary files of a run"},
      {In(), File("$Mirdax0-1.tmp"), "",
       "Output file " + File("$Mirdax0-1.tmp") + " has a name reserved for the temporary files of a run"},
      {In(), Out(), File("$Mirdax.tmp"),
       "Duplicate file " + File("$Mirdax.tmp") + " has a name reserved for the temporary files of a run"},
      {In(), Out(), File("sub") + d + "$Mirdax.lck",
       "Duplicate file " + File("sub") + d + "$Mirdax.lck has a name reserved for the temporary files of a run"},
      // An output the result cannot be placed at.
      {In(), File("sub"), "", "Output file " + File("sub") + " is a directory"},
      {In(), File("nodir") + d + "out.txt", "", "Output file " + File("nodir") + d + "out.txt cannot be created: "},
  };
  const auto before = Snapshot(Root());
  for (const Case& c : cases) {
    SCOPED_TRACE("input " + c.input + ", output " + c.output + ", duplicates " + c.dup);
    const std::optional<std::string> message = Check(c.input, c.output, c.dup);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->rfind(c.message, 0), 0u) << *message;
  }
  EXPECT_EQ(Snapshot(Root()), before);
}

TEST_F(JobFileChecks, FilesThatKeepApartAreAccepted) {
  const std::string d(1, PathDelimiter);
  struct Case {
    std::string input, output, dup;
  };
  const Case cases[] = {
      {In(), Out(), ""},
      {In(), In(), ""},  // a file sorted onto itself
      {In(), Out(), File("dups.txt")},
      {In(), Out(), File("sub") + d + "dups.txt"},
      {File("$Mirdax.tmp"), Out(), ""},           // a kept result elsewhere may be read
      {In(), Out(), Temp() + "$Mirdax012.tmp"},   // no run is numbered with a leading zero
      {In(), Out(), Temp() + "$Mirdax1a.tmp"},
      {In(), Out(), Temp() + "$Mirdax1-.tmp"},
      {In(), Out(), Temp() + "$Mirdax-1.tmp"},
      {In(), Out(), Temp() + "$Mirdax1-2-3.tmp"},
      {In(), Out(), Temp() + "Mirdax1.tmp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Check(c.input, c.output, c.dup), std::nullopt)
        << "input " << c.input << ", output " << c.output << ", duplicates " << c.dup;
  }
  // Names that differ only in case are one file where the file system says so.
  const std::optional<std::string> upper = Check(In(), Out(), Temp() + "$MIRDAX3.TMP");
  EXPECT_EQ(upper.has_value(), FileNamesIgnoreCase) << upper.value_or("accepted");
}

class Placement : public ::testing::Test {
 protected:
  Placement() {
    WriteWholeFile(Source(), "merged\r\nrecords\r\n");
    WriteWholeFile(Output(), "old output\r\n");
  }
  void TearDown() override { DisarmFaults(); }

  std::string Source() const { return dir_.File("$Mirdax.tmp"); }
  std::string Output() const { return dir_.File("out.txt"); }
  const std::string& Dir() const { return dir_.Path(); }

 private:
  ScratchDir dir_;
};

// Writes bytes into the file a replacement hands out.
void Fill(const ReplacementFile& replacement, const std::string& bytes) {
  File file = replacement.OpenWrite();
  file.Write(bytes.data(), bytes.size());
  file.Close();
}

// A new file that has no name (where the file system allows it) shows nowhere while written; one
// that has a name shows under it. Either is gone when it does not take the target's place, and
// one named when complete as well.
TEST_F(Placement, AReplacementNotCommittedLeavesNothingBehind) {
  for (bool named : {false, true}) {
    {
      ReplacementFile replacement(Output());
      EXPECT_FALSE(replacement.Direct());
      EXPECT_NE(replacement.WritePath(), Output());
      Fill(replacement, "partial");
      EXPECT_EQ(HoldsSiblingFiles(Dir()), !replacement.WritePath().empty());
      if (named) {
        const std::string name = replacement.Name();
        EXPECT_NE(name.find(".out.txt.mirdax-"), std::string::npos) << name;
        EXPECT_EQ(ReadWholeFile(name), "partial");
      }
    }
    EXPECT_FALSE(HoldsSiblingFiles(Dir())) << named;
    EXPECT_EQ(ReadWholeFile(Output()), "old output\r\n");
  }
}

TEST_F(Placement, ACommittedReplacementTakesThePlaceOfTheOldFileOrOfNone) {
  for (const std::string& target : {Output(), Dir() + "new.txt"}) {
    {
      ReplacementFile replacement(target);
      Fill(replacement, "complete");
      replacement.Commit();
    }
    EXPECT_EQ(ReadWholeFile(target), "complete");
    EXPECT_FALSE(HoldsSiblingFiles(Dir()));
  }
}

TEST_F(Placement, RenamedOverTheOutputOrCopiedFromAnotherFileSystem) {
  ResultPlace result;
  PlaceResult(Source(), Output(), result);
  EXPECT_EQ(ReadWholeFile(Output()), "merged\r\nrecords\r\n");
  EXPECT_FALSE(FileExists(Source()));
  EXPECT_EQ(result.kind, ResultPlace::Kind::Output);

  // The first rename moves the result next to the output; EXDEV there is another file system.
  WriteWholeFile(Source(), "second\r\n");
  ArmFault(FaultPoint::Rename, 1, EXDEV);
  PlaceResult(Source(), Output(), result);
  DisarmFaults();
  EXPECT_EQ(ReadWholeFile(Output()), "second\r\n");
  EXPECT_FALSE(FileExists(Source()));
  EXPECT_FALSE(HoldsSiblingFiles(Dir()));
  EXPECT_EQ(result.kind, ResultPlace::Kind::Output);
}

TEST_F(Placement, ARenameOverTheOutputThatFailsBringsTheResultBackAndCopies) {
  ResultPlace result;
  ArmFault(FaultPoint::Rename, 2, EACCES);  // the one over the output
  PlaceResult(Source(), Output(), result);
  DisarmFaults();
  EXPECT_EQ(ReadWholeFile(Output()), "merged\r\nrecords\r\n");
  EXPECT_FALSE(FileExists(Source()));
  EXPECT_FALSE(HoldsSiblingFiles(Dir()));
  EXPECT_EQ(result.kind, ResultPlace::Kind::Output);
}

// The move fails (another file system) and then every way to copy: the report gives the move's
// reason first and then each copy's, each on a line of its own, a repeated one only once.
TEST_F(Placement, CopiesThatFailKeepTheOldOutputAndTheMergedFileAndGiveEveryReason) {
  struct Case {
    FaultPoint point;  // fails from its first use on, after the move
    int error;
    std::size_t copyReasons;  // at least; a copy that fails as another did adds none
  };
  const Case cases[] = {
      {FaultPoint::Write, ENOSPC, FileCopyWays().size()},  // each copy writes a new file of its own
      {FaultPoint::Read, EIO, 1},
      {FaultPoint::Open, EACCES, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    ArmFault(FaultPoint::Rename, 1, EXDEV);
    ArmFaultFrom(c.point, 1, c.error);
    ResultPlace result;
    std::vector<std::string> lines;
    try {
      PlaceResult(Source(), Output(), result);
      ADD_FAILURE() << "no error";
    } catch (const EAbort& e) {
      for (std::size_t at = 0, end; at <= e.Message().size(); at = end + 2) {
        end = std::min(e.Message().find("\r\n", at), e.Message().size());
        lines.push_back(e.Message().substr(at, end - at));
      }
    }
    DisarmFaults();
    ASSERT_GE(lines.size(), 5 + c.copyReasons);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"Can't rename", Source(), "to", Output()}));
    EXPECT_EQ(lines[4].rfind("Cannot rename file \"" + Source() + "\" to \"", 0), 0u) << lines[4];
    EXPECT_TRUE(lines[4].ends_with(std::strerror(EXDEV))) << lines[4];
    for (std::size_t i = 5; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].ends_with(std::string("\": ") + std::strerror(c.error))) << lines[i];
      for (std::size_t j = 4; j < i; ++j) EXPECT_NE(lines[i], lines[j]) << "a reason given twice";
    }
    EXPECT_LE(lines.size(), 5 + FileCopyWays().size()) << "one reason for the move and one for each way to copy";
    EXPECT_EQ(result.kind, ResultPlace::Kind::FinalName);
    EXPECT_EQ(result.path, Source());
    EXPECT_EQ(ReadWholeFile(Output()), "old output\r\n");
    EXPECT_EQ(ReadWholeFile(Source()), "merged\r\nrecords\r\n");
    EXPECT_FALSE(HoldsSiblingFiles(Dir()));
  }
}

// A new file for a copy that cannot be created fails each copy for the same reason: it is given
// once.
TEST_F(Placement, AReasonThatRepeatsIsGivenOnce) {
  ArmFault(FaultPoint::Rename, 1, EXDEV);
  ArmFaultFrom(FaultPoint::Create, 1, EACCES);  // the move creates no file: the first is a copy's
  ResultPlace result;
  try {
    PlaceResult(Source(), Output(), result);
    FAIL() << "no error";
  } catch (const EAbort& e) {
    const std::string head = "Can't rename\r\n" + Source() + "\r\nto\r\n" + Output() + "\r\nCannot rename file \"";
    // One strerror at a time: its text may live in one buffer that the next call overwrites.
    const std::string crossDevice = std::strerror(EXDEV);
    const std::string denied = std::strerror(EACCES);
    const std::string tail = crossDevice + "\r\nCannot create file \"" + Output() + "\": " + denied;
    EXPECT_EQ(e.Message().rfind(head, 0), 0u) << e.Message();
    EXPECT_TRUE(e.Message().ends_with(tail)) << e.Message();
  }
  DisarmFaults();
  EXPECT_EQ(result.kind, ResultPlace::Kind::FinalName);
  EXPECT_EQ(result.path, Source());
  EXPECT_EQ(ReadWholeFile(Output()), "old output\r\n");
  EXPECT_FALSE(HoldsSiblingFiles(Dir()));
}

// When the rename into place fails and so does every copy, the result stays under the final name,
// complete, and the caller is told so: it is the one sorted copy there is.
TEST_F(Placement, AResultNoWayCanPlaceStaysUnderTheFinalName) {
  ArmFaultFrom(FaultPoint::Rename, 1, EACCES);
  ResultPlace result;
  EXPECT_THROW(PlaceResult(Source(), Output(), result), EAbort);
  DisarmFaults();
  EXPECT_EQ(result.kind, ResultPlace::Kind::FinalName);
  EXPECT_EQ(result.path, Source());
  EXPECT_EQ(ReadWholeFile(Source()), "merged\r\nrecords\r\n");
  EXPECT_EQ(ReadWholeFile(Output()), "old output\r\n");
  EXPECT_FALSE(HoldsSiblingFiles(Dir()));
}

// A device is written into once; when that fails the system's reason is the report.
TEST_F(Placement, ADeviceIsWrittenIntoDirectly) {
  if (!IsSpecialFile("/dev/null") || !IsSpecialFile("/dev/full")) GTEST_SKIP() << "no /dev/null and /dev/full";
  ResultPlace result;
  PlaceResult(Source(), "/dev/null", result);
  EXPECT_FALSE(FileExists(Source()));

  WriteWholeFile(Source(), "merged\r\n");
  try {
    PlaceResult(Source(), "/dev/full", result);
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), std::string("Cannot write file \"/dev/full\": ") + std::strerror(ENOSPC));
  }
  EXPECT_EQ(ReadWholeFile(Source()), "merged\r\n");
  EXPECT_EQ(result.kind, ResultPlace::Kind::Stream);
}

}  // namespace
