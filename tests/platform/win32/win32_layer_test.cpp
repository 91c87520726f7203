// The Win32 layer's own rules: the temporary directory from TMP, the directory test that ignores
// hidden and system entries, the ANSI code page's capitals, the shape of system messages and the
// thread count of the process's affinity mask.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cmdline/sort_parser.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/locale.h"
#include "platform/task_group.h"
#include "platform/win32/system_error.h"
#include "test_support.h"

namespace {

// Sets an environment variable of this process for one test and puts the old value back.
class EnvironmentOverride {
 public:
  EnvironmentOverride(const char* name, const std::string& value) : name_(name) {
    char old[32768];
    DWORD n = ::GetEnvironmentVariableA(name, old, sizeof old);
    if (n > 0 && n < sizeof old) old_ = std::string(old, n);
    ::SetEnvironmentVariableA(name, value.c_str());
  }
  ~EnvironmentOverride() { ::SetEnvironmentVariableA(name_, old_ ? old_->c_str() : nullptr); }
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The message of the EAbort that parsing raises, or the temporary path it settles on.
std::string TempPathOrError(const std::string& commandLine) {
  TKzSortParser parser;
  try {
    parser.Parse(commandLine);
  } catch (const EAbort& e) {
    return e.Message();
  }
  return parser.TempPath;
}

TEST(Win32TempDirectory, TmpIsReportedWithItsBackslash) {
  ScratchDir scratch;
  EnvironmentOverride tmp("TMP", RemovePathDelimiter(scratch.Path()));
  EXPECT_EQ(SystemTempDirectory(), scratch.Path());
  EXPECT_EQ(TempPathOrError("/T=tmp in out"), scratch.Path());
}

TEST(Win32TempDirectory, APathLongerThan260CharactersIsNoTemporaryDirectory) {
  EnvironmentOverride tmp("TMP", "C:\\" + std::string(300, 'x'));
  EXPECT_EQ(SystemTempDirectory(), "");
  EXPECT_EQ(TempPathOrError("/T=TMP in out"), "Can't determine Windows temporary file path");
}

TEST(Win32DirExists, OnlyEntriesNeitherHiddenNorSystemCount) {
  ScratchDir scratch;
  const std::string parent = scratch.File("parent"), child = parent + "\\child";
  ASSERT_TRUE(::CreateDirectoryA(parent.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryA(child.c_str(), nullptr));
  EXPECT_TRUE(DirExists(child));
  // "." is the directory itself and ".." its parent: hidden both, nothing visible is left.
  ASSERT_TRUE(::SetFileAttributesA(parent.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(::SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_SYSTEM));
  EXPECT_FALSE(DirExists(child));
  WriteWholeFile(child + "\\visible.txt", "x");
  EXPECT_TRUE(DirExists(child));
  ::SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::SetFileAttributesA(parent.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32Locale, CapitalsOfCodePage1252) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << ::GetACP() << ", not 1252";
  const std::pair<unsigned char, unsigned char> cases[] = {
      {0xE9, 0xC9},  // e acute
      {0xFF, 0x9F},  // y diaeresis, whose capital lies in the 0x80 block
      {0x9A, 0x8A},  // s caron
      {0xDF, 0xDF},  // sharp s has no single capital
      {0xC9, 0xC9},
  };
  for (const auto& [lower, upper] : cases) EXPECT_EQ(LocaleUpperByte(lower), upper) << int{lower};
}

TEST(Win32SystemError, TextWithoutPeriodOrLineBreak) {
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS, ERROR_DISK_FULL}) {
    const std::string text = SystemErrorText(code);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_NE(text.back(), ' ') << text;
  }
  EXPECT_EQ(SystemErrorText(0x2FFFFFFF), "system error 805306367");
}

// Puts the process's CPUs back as they were, however a test that narrows them ends.
class ProcessAffinityRestore {
 public:
  explicit ProcessAffinityRestore(DWORD_PTR mask) : mask_(mask) {}
  ~ProcessAffinityRestore() { ::SetProcessAffinityMask(::GetCurrentProcess(), mask_); }
  ProcessAffinityRestore(const ProcessAffinityRestore&) = delete;
  ProcessAffinityRestore& operator=(const ProcessAffinityRestore&) = delete;

 private:
  DWORD_PTR mask_;
};

TEST(Win32HardwareThreads, CountsTheCpusOfTheProcessMask) {
  DWORD_PTR before = 0;
  DWORD_PTR system = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &before, &system));
  ASSERT_NE(before, 0u);
  const ProcessAffinityRestore restore(before);
  std::vector<DWORD_PTR> cpus;
  for (DWORD_PTR bit = 1; bit != 0; bit <<= 1) {
    if ((before & bit) != 0) cpus.push_back(bit);
  }
  EXPECT_EQ(HardwareThreads(), cpus.size());
  struct Case {
    const char* name;
    DWORD_PTR mask;
    unsigned count;
  };
  std::vector<Case> cases = {{"its first CPU", cpus.front(), 1}, {"its last CPU", cpus.back(), 1}};
  if (cpus.size() >= 2) {
    cases.push_back({"its first two CPUs", cpus[0] | cpus[1], 2});
    cases.push_back({"its first and last CPU", cpus.front() | cpus.back(), 2});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), c.mask)) << SystemErrorText(::GetLastError());
    EXPECT_EQ(HardwareThreads(), c.count);
  }
  ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), before));
  EXPECT_EQ(HardwareThreads(), cpus.size()) << "the count follows a widened mask too";
}

}  // namespace
