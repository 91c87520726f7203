// Throughput of the record file on a 256 MiB line file held in the page cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/file.h"
#include "records/text_file.h"

namespace {

constexpr std::int64_t kFileBytes = std::int64_t{256} << 20;
constexpr std::int32_t kBufferSize = 32768;

// A scratch directory holding the input, made once and removed when the program ends.
class LineFile {
 public:
  LineFile() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/mirdax-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch directory");
    dir_ = pattern;
    input_ = dir_ + "/in.txt";
    output_ = dir_ + "/out.txt";
    Generate();
  }
  ~LineFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  const std::string& Input() const { return input_; }
  const std::string& Output() const { return output_; }
  std::int64_t Size() const { return size_; }

 private:
  // Lines of 20..150 printable bytes ending in CR LF, the same on every run. The file goes out
  // in large writes, as most programs would make it: the page cache then holds it in large
  // pieces, which reads faster than a file written 32 KB at a time.
  void Generate() {
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::size_t> length(20, 150);
    File out = File::Create(input_);
    std::string chunk;
    while (size_ < kFileBytes) {
      const std::size_t start = chunk.size();
      chunk.resize(start + length(random));
      std::uint64_t bits = 0;
      for (std::size_t i = start; i < chunk.size(); ++i) {
        if ((i - start) % 8 == 0) bits = random();
        chunk[i] = static_cast<char>(' ' + ((bits & 0xFF) * 95 >> 8));
        bits >>= 8;
      }
      chunk += "\r\n";
      size_ += static_cast<std::int64_t>(chunk.size() - start);
      if (chunk.size() >= (std::size_t{1} << 20)) {
        out.Write(chunk.data(), chunk.size());
        chunk.clear();
      }
    }
    out.Write(chunk.data(), chunk.size());
    out.Close();
  }

  std::string dir_, input_, output_;
  std::int64_t size_ = 0;
};

const LineFile& Input() {
  static const LineFile file;
  return file;
}

void BM_TextFileReadLines(benchmark::State& state) {
  const LineFile& file = Input();
  for (auto _ : state) {
    TKzTextFile in;
    in.Prepare(file.Input(), 0, kBufferSize);
    in.OpenRead();
    std::size_t bytes = 0;
    while (!in.Eof()) bytes += in.ReadRecord().size();
    in.Close();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * file.Size());
}
BENCHMARK(BM_TextFileReadLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program's copy step: every record read and written back to a new file.
void BM_TextFileReadWriteLines(benchmark::State& state) {
  const LineFile& file = Input();
  for (auto _ : state) {
    // Dropping the last output waits for its write-back; that is not the copy's work.
    state.PauseTiming();
    std::filesystem::remove(file.Output());
    state.ResumeTiming();
    TKzTextFile in;
    in.Prepare(file.Input(), 0, kBufferSize);
    in.OpenRead();
    TKzTextFile out;
    out.Prepare(file.Output(), 0, kBufferSize);
    out.OpenWrite();
    while (!in.Eof()) out.WriteRecord(in.ReadRecord());
    out.Close();
    in.Close();
  }
  state.SetBytesProcessed(state.iterations() * file.Size());
}
BENCHMARK(BM_TextFileReadWriteLines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
