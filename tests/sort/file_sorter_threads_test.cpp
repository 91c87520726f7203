// A job plans its threads for the CPUs it may run on: narrowed to two of them, as `taskset -c 0,1`
// does, the run's sort and the merge's key ranges count two.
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
  EXPECT_EQ(sorter.Merge.Threads, static_cast<unsigned>(kept));
}
#endif

}  // namespace
