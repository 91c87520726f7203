// The thread count follows the CPUs the calling thread may run on, which the tests narrow
// (sched_setaffinity, as taskset does) and put back.
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/task_group.h"

namespace {

// The calling thread's CPUs, in a set large enough for any kernel's mask.
class CpuSet {
 public:
  CpuSet() { Resize(1024); }
  ~CpuSet() { CPU_FREE(set_); }
  CpuSet(const CpuSet&) = delete;
  CpuSet& operator=(const CpuSet&) = delete;

  static void Current(CpuSet& set) {
    while (::sched_getaffinity(0, set.size_, set.set_) != 0) {
      ASSERT_EQ(errno, EINVAL) << std::strerror(errno);
      set.Resize(set.cpus_ * 2);
    }
  }
  std::vector<int> Cpus() const {
    std::vector<int> cpus;
    for (int cpu = 0; cpu < cpus_; ++cpu) {
      if (CPU_ISSET_S(cpu, size_, set_)) cpus.push_back(cpu);
    }
    return cpus;
  }
  // Only the given CPUs, of those this set can hold.
  void Keep(const std::vector<int>& cpus) {
    CPU_ZERO_S(size_, set_);
    for (int cpu : cpus) CPU_SET_S(cpu, size_, set_);
  }
  // The calling thread may run on this set's CPUs from now on.
  bool Apply() const { return ::sched_setaffinity(0, size_, set_) == 0; }

 private:
  void Resize(int cpus) {
    if (set_ != nullptr) CPU_FREE(set_);
    cpus_ = cpus;
    set_ = CPU_ALLOC(cpus);
    size_ = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size_, set_);
  }

  int cpus_ = 0;
  cpu_set_t* set_ = nullptr;
  std::size_t size_ = 0;
};

class HardwareThreadsUnderAffinity : public ::testing::Test {
 protected:
  void SetUp() override {
    CpuSet::Current(before_);
    cpus_ = before_.Cpus();
    ASSERT_FALSE(cpus_.empty());
  }
  void TearDown() override { EXPECT_TRUE(before_.Apply()) << "the thread's CPUs could not be put back"; }

  CpuSet before_;
  std::vector<int> cpus_;
};

TEST_F(HardwareThreadsUnderAffinity, CountsTheCpusOfTheMaskNotOfTheMachine) {
  EXPECT_EQ(HardwareThreads(), cpus_.size()) << "the whole set this test started with";
  struct Case {
    const char* name;
    std::vector<int> cpus;
  };
  std::vector<Case> cases = {{"its first CPU", {cpus_.front()}}, {"its last CPU", {cpus_.back()}}};
  if (cpus_.size() >= 2) {
    cases.push_back({"its first two CPUs", {cpus_[0], cpus_[1]}});
    cases.push_back({"its first and last CPU", {cpus_.front(), cpus_.back()}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CpuSet narrowed;
    CpuSet::Current(narrowed);
    narrowed.Keep(c.cpus);
    ASSERT_TRUE(narrowed.Apply()) << std::strerror(errno);
    EXPECT_EQ(HardwareThreads(), c.cpus.size());
  }
  ASSERT_TRUE(before_.Apply());
  EXPECT_EQ(HardwareThreads(), cpus_.size()) << "the count follows a widened set too";
}

}  // namespace
