/*
 * Checks the bytes RedrawInPlace returns for a line drawn over itself, and the InPlaceLine state
 * it updates. That state carries the drawn width from one redraw to the next, so each result
 * depends on the call before it.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Console, ALineInPlaceNeverTakesTheTerminalsLastColumnAndCoversOnlyWhatWasDrawn) {
  struct Case {
    const char* what;
    InPlaceLine before;
    std::string text;
    int columns;
    std::string bytes;
    std::size_t width;
  };
  const Case cases[] = {
      {"the first line", {false, 0}, "12 record(s) read.", 80, "12 record(s) read.", 18},
      {"a longer one over it", {true, 5}, "abcdefgh", 80, "\rabcdefgh", 8},
      {"a shorter one over it: blanks over the rest", {true, 8}, "abc", 80, "\rabc     ", 3},
      {"cut to the width less one", {false, 0}, "abcdefghij", 6, "abcde", 5},
      {"a terminal narrowed: blanks only as far as it has room", {true, 150}, "abc", 30,
       "\rabc" + std::string(26, ' '), 3},
      {"narrowed, and the text cut too", {true, 150}, std::string(40, 'x'), 30, "\r" + std::string(29, 'x'), 29},
      {"a width not known: nothing cut", {true, 4}, std::string(300, 'y'), 0, "\r" + std::string(300, 'y'), 300},
      {"one column: nothing cut", {true, 2}, "a", 1, "\ra ", 1},
  };
  for (const Case& c : cases) {
    InPlaceLine line = c.before;
    EXPECT_EQ(RedrawInPlace(line, c.text, c.columns), c.bytes) << c.what;
    EXPECT_TRUE(line.open) << c.what;
    EXPECT_EQ(line.width, c.width) << c.what;
  }
}

// Every redraw after the narrowing stays on the row the carriage return finds, however wide the
// lines drawn before it were: the console remembers only the last one's width.
TEST(Console, RedrawsAfterATerminalNarrowsStayOnOneRow) {
  InPlaceLine line;
  RedrawInPlace(line, std::string(190, 'a'), 200);
  for (int i = 0; i < 5; ++i) {
    const std::string bytes = RedrawInPlace(line, std::string(i % 2 ? 10 : 60, 'b'), 30);
    // Even rounds cut 60 characters to 29; odd rounds write 10 and blank the other 19. With the
    // carriage return each makes 30 bytes.
    EXPECT_LE(bytes.size(), 30u) << i;
  }
}

}  // namespace
