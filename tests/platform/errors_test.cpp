// A program error ends the process with the report the program installed, or the bare text.
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

void ReportInTheTestsWords(const std::string& what) noexcept {
  std::fprintf(stderr, "reported by the test: %s\n", what.c_str());
  std::fflush(stderr);
}

TEST(ProgramErrorDeathTest, EndsWithTheBareTextOrTheInstalledReport) {
  EXPECT_DEATH(ProgramError("a fault of the program"), "^a fault of the program");
  EXPECT_DEATH(
      {
        SetProgramErrorReport(&ReportInTheTestsWords);
        ProgramError("a fault of the program");
      },
      "^reported by the test: a fault of the program");
}

}  // namespace
