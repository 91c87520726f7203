// A job plans its threads for the CPUs it may run on: narrowed to two of them, as `taskset -c 0,1`
// does, the run's sort and the merge's key ranges count two. And what its threads write is what
// one thread writes.
#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <string>

#include "platform/task_group.h"
#include "sort/file_sorter.h"
#include "test_support.h"

namespace {

#ifdef __linux__
std::string Lines() {
  std::string bytes;
  for (int i = 0; bytes.size() < 1500000; ++i) bytes += std::to_string((i * 7919) % 100003) + " line\n";
  return bytes;
}

TEST(SortJobThreads, PlansForTheCpusItMayRunOn) {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (::sched_getaffinity(0, sizeof all, &all) != 0) GTEST_SKIP() << "the CPU set does not fit a fixed set here";
  cpu_set_t two;
  CPU_ZERO(&two);
  int kept = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++kept;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  ScratchDir dir;
  WriteWholeFile(dir.File("in.txt"), Lines());
  TKzFileSorter sorter;
  sorter.Execute("/Q /T=" + dir.Path() + " " + dir.File("in.txt") + " " + dir.File("out.txt"));
  ::sched_setaffinity(0, sizeof all, &all);
  EXPECT_EQ(sorter.Threads, static_cast<unsigned>(kept));
}
#endif

// A sorted run written in stretches side by side is the file one writer makes: the same bytes in
// the output of a job that merges such runs, for line and fixed-length records.
TEST(SortJobRunSlices, WriteWhatOneWriterWrites) {
  std::string lines;
  std::string fixed;
  for (int i = 0; i < 60000; ++i) {
    const std::string key = std::to_string((i * 7919) % 60013);
    lines += key + std::string(static_cast<std::size_t>(i % 23), 'x') + (i % 2 == 0 ? "\r\n" : "\n");
    fixed += (key + "            ").substr(0, 12);
  }
  struct Case {
    const char* options;
    const std::string& input;
  };
  const Case cases[] = {{"/M=1024", lines}, {"/M=1024 /F=12", fixed}, {"/M=1024 /D /S=1,1", lines}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string outputs[3];
    const std::size_t slices[3] = {1, 3, 7};
    for (int k = 0; k < 3; ++k) {
      ScratchDir dir;
      WriteWholeFile(dir.File("in.txt"), c.input);
      TKzFileSorter sorter;
      sorter.Threads = 4;
      sorter.RunSliceCount = slices[k];
      sorter.Execute(std::string("/Q ") + c.options + " /T=" + dir.Path() + " " + dir.File("in.txt") + " " +
                     dir.File("out.txt"));
      outputs[k] = ReadWholeFile(dir.File("out.txt"));
    }
    ASSERT_FALSE(outputs[0].empty());
    EXPECT_TRUE(outputs[1] == outputs[0]);
    EXPECT_TRUE(outputs[2] == outputs[0]);
  }
}

}  // namespace
