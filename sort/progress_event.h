// The progress sink: one call per progress message. An empty event is not assigned, and senders
// test that before building a message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

// A progress message, and for the messages that come again and again as a job goes on, which of
// them it is and how far its phase has come: a terminal may show those on one status line.
struct ProgressLine {
  enum class Kind {
    Line,         // every other message: a line of its own
    ReadCount,    // the records read so far, while reading
    RunWritten,   // a run sorted and written, while reading
    MergeGroup,   // a group of the cascade begun, while merging
  };

  // A plain message is a line.
  ProgressLine(std::string message) : text(std::move(message)) {}
  ProgressLine(const char* message) : text(message) {}
  ProgressLine(std::string message, Kind kind, std::uint64_t bytesDone, std::uint64_t bytesTotal)
      : text(std::move(message)), kind(kind), done(bytesDone), total(bytesTotal) {}

  // The message as every console and log shows it.
  operator const std::string&() const noexcept { return text; }

  std::string text;
  Kind kind = Kind::Line;
  // While reading, the input's bytes read and its size (0 when it is not known: a stream); while
  // merging, the bytes of the cascade's groups merged before this one (those merged ahead too)
  // and the bytes of all its groups.
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

using TProgressEvent = std::function<void(const ProgressLine& line)>;

// The figure of the phase under way moving between its messages: the bytes done so far, on the
// scale of the last message's done and total, groups finished elsewhere and the bytes written so
// far by the groups still merging included. Called only by the thread that sends the messages (the
// console is its alone), as often as it likes, for instance from a timed wait for a group merged
// on another thread (every 200 ms or less, so that the line moves at least twice a second); the
// console draws at its own pace, at most ten times a second. An empty tick is not assigned.
using TProgressTick = std::function<void(std::uint64_t done)>;

inline std::string ReadCountMessage(std::int64_t count) { return std::to_string(count) + " record(s) read."; }
