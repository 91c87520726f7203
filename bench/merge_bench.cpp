// The merge loop over five sorted run files held in the page cache (32 MiB each, lines of
// 20..150 bytes), whole-record keys: the run files read through their split, the one merge loop,
// the target's writer. CPU time is the merging thread's: the writer's worker is not counted.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file.h"
#include "records/run_file.h"
#include "records/text_file.h"
#include "sort/run_cursor.h"

namespace {

constexpr int kRuns = 5;
constexpr std::int64_t kRunBytes = std::int64_t{32} << 20;

class RunFiles {
 public:
  RunFiles() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/mirdax-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch directory");
    dir_ = pattern;
    std::mt19937_64 random(42);
    for (int r = 0; r < kRuns; ++r) names_.push_back(Generate(r, random));
  }
  ~RunFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::vector<std::string>& Names() const { return names_; }
  std::string Target() const { return dir_ + "/merged.tmp"; }
  std::int64_t Bytes() const { return kRuns * kRunBytes; }

 private:
  std::string Generate(int run, std::mt19937_64& random) {
    std::uniform_int_distribution<std::size_t> length(20, 150);
    std::vector<std::string> records;
    std::int64_t size = 0;
    while (size < kRunBytes) {
      std::string record(length(random), ' ');
      for (char& byte : record) byte = static_cast<char>(' ' + random() % 95);
      size += static_cast<std::int64_t>(record.size()) + 2;
      records.push_back(std::move(record));
    }
    std::sort(records.begin(), records.end());
    std::string bytes;
    for (const std::string& record : records) bytes += record + "\r\n";
    const std::string name = dir_ + "/run" + std::to_string(run) + ".tmp";
    File out = File::Create(name);
    out.Write(bytes.data(), bytes.size());
    out.Close();
    return name;
  }

  std::string dir_;
  std::vector<std::string> names_;
};

const RunFiles& Runs() {
  static const RunFiles runs;
  return runs;
}

void BM_MergeFiveRunFiles(benchmark::State& state) {
  const RunFiles& runs = Runs();
  const TSortSpecs noFields;
  for (auto _ : state) {
    std::array<TKzTextFile, kRuns> inputs;
    std::array<RunCursor, kRuns> cursors;
    std::array<RunCursor*, kRuns> order{};
    for (int r = 0; r < kRuns; ++r) {
      OpenRunFile(inputs[r], runs.Names()[r], 0);
      cursors[r].Attach(inputs[r].Reader());
      cursors[r].Advance();
      order[r] = &cursors[r];
    }
    TKzTextFile target;
    CreateRunFile(target, runs.Target(), 0);
    MergeInto(order, noFields, target.Writer());
    target.Close();
    for (TKzTextFile& input : inputs) input.Close();
  }
  state.SetBytesProcessed(state.iterations() * runs.Bytes());
}
BENCHMARK(BM_MergeFiveRunFiles)->Unit(benchmark::kMillisecond);

}  // namespace
