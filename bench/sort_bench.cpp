// In-memory sort of one run: 1,000,000 records of 100 printable bytes, by whole record and by two
// fields, with std::sort (ordering by CompareRecords) over the same records as a yardstick.
// "per_record" is the figure to read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sort/run_buffer.h"
#include "sort/keys.h"
#include "sort/quicksort.h"

namespace {

// The yardstick's comparison: b's key built afresh for every call, a's compared field by field.
int CompareRecords(std::string_view a, std::string_view b, const TSortSpecs& specs) {
  if (specs.empty()) return CompareKeys(a, b);
  thread_local std::string keyB;
  BuildKey(b, specs, keyB);
  return TKeyOrder(specs).Compare(a, keyB);
}

constexpr std::size_t kRecords = 1'000'000;
constexpr std::size_t kRecordLength = 100;

// Columns 20-29 (1-based) hold a right-aligned number, every tenth one negative.
constexpr std::size_t kNumberColumn = 19;
constexpr std::size_t kNumberWidth = 10;

// The records in their generated order; each benchmark iteration starts from this order again.
struct TRun {
  RunBuffer list;
  std::vector<SortEntry> unsorted;
};

void Generate(TRun& run) {
  InitKeyTables();
  std::mt19937_64 random(0x4D697264);  // fixed, so every run sorts the same records
  std::string record(kRecordLength, ' ');
  for (std::size_t n = 0; n < kRecords; ++n) {
    for (char& c : record) c = static_cast<char>(' ' + random() % 95);
    std::uint64_t limit = 10;
    for (std::uint64_t digits = 1 + random() % 9; digits > 1; --digits) limit *= 10;
    std::string number = std::to_string(random() % limit);
    if (random() % 10 == 0) number.insert(0, 1, '-');
    number.insert(0, kNumberWidth - number.size(), ' ');
    record.replace(kNumberColumn, kNumberWidth, number);
    run.list.Add(record);
  }
  run.unsorted.assign(run.list.Entries(), run.list.Entries() + run.list.Count());
}

TRun& Data() {
  static TRun run;
  if (run.list.Empty()) Generate(run);
  return run;
}

// /S=1,8 /N=20,10-
const TSortSpecs& TwoFields() {
  static const TSortSpecs specs = {
      {.From = 1, .Len = 8, .Ascending = true},
      {.From = 20, .Len = 10, .Ascending = false, .Numeric = true},
  };
  return specs;
}

const TSortSpecs& NoFields() {
  static const TSortSpecs specs;
  return specs;
}

void Restore(TRun& run) {
  std::copy(run.unsorted.begin(), run.unsorted.end(), run.list.Entries());
}

void Report(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
  // Time per record in seconds, which the report shows with its SI prefix (for example "410ns").
  state.counters["per_record"] =
      benchmark::Counter(static_cast<double>(kRecords),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void RunQuickSort(benchmark::State& state, const TSortSpecs& specs) {
  TRun& run = Data();
  for (auto _ : state) {
    state.PauseTiming();
    Restore(run);
    state.ResumeTiming();
    QuickSort(run.list, 0, static_cast<std::int64_t>(run.list.Count()) - 1, specs);
    benchmark::ClobberMemory();
  }
  Report(state);
}

void RunStdSort(benchmark::State& state, const TSortSpecs& specs) {
  TRun& run = Data();
  SortEntry* entries = run.list.Entries();
  for (auto _ : state) {
    state.PauseTiming();
    Restore(run);
    state.ResumeTiming();
    std::sort(entries, entries + run.list.Count(),
              [&](const SortEntry& a, const SortEntry& b) {
                return CompareRecords(run.list.Text(a), run.list.Text(b), specs) < 0;
              });
    benchmark::ClobberMemory();
  }
  Report(state);
}

void BM_QuickSortWholeRecord(benchmark::State& state) { RunQuickSort(state, NoFields()); }
void BM_QuickSortTwoFields(benchmark::State& state) { RunQuickSort(state, TwoFields()); }
void BM_StdSortWholeRecord(benchmark::State& state) { RunStdSort(state, NoFields()); }
void BM_StdSortTwoFields(benchmark::State& state) { RunStdSort(state, TwoFields()); }

BENCHMARK(BM_QuickSortWholeRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortWholeRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickSortTwoFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortTwoFields)->Unit(benchmark::kMillisecond);

}  // namespace
