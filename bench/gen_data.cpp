// Writes benchmark input deterministically: gen_data KIND MEBIBYTES SEED [crlf] > file
//   text     random printable lines of 20..150 bytes
//   keyed    random printable lines of 30..150 bytes (long enough for a key in columns 11..30)
//   numeric  a right-aligned signed number in columns 1..9, then random text
//   equal    a key of two letters out of 16 values in columns 1..2, then random text
//   lenN     random printable lines of N bytes on average (N - N/4 .. N + N/4), N from 1 to 32766
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // The bytes as they are: a text-mode stream would turn each LF into CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc < 4) {
    std::fprintf(stderr, "usage: gen_data text|keyed|numeric|equal|lenN MEBIBYTES SEED [crlf]\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::uint64_t target = std::strtoull(argv[2], nullptr, 10) << 20;
  std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));
  const bool crlf = argc > 4 && std::strcmp(argv[4], "crlf") == 0;
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-_";
  const std::size_t alphabetSize = sizeof kAlphabet - 1;
  int minLength = kind == "text" ? 20 : 30;
  int maxLength = 150;
  if (kind.rfind("len", 0) == 0) {
    const int average = std::atoi(kind.c_str() + 3);
    if (average < 1 || average > 32766) {
      std::fprintf(stderr, "gen_data: lenN wants N from 1 to 32766\n");
      return 2;
    }
    minLength = average - average / 4;
    maxLength = std::min(average + average / 4, 32766);
  }

  std::vector<char> out;
  out.reserve(1 << 20);
  std::uint64_t written = 0;
  std::vector<char> line(static_cast<std::size_t>(maxLength));
  while (written < target) {
    int length = minLength + static_cast<int>(rng() % static_cast<std::uint64_t>(maxLength - minLength + 1));
    for (int i = 0; i < length; ++i) line[i] = kAlphabet[rng() % alphabetSize];
    line[0] = line[0] == ' ' ? 'x' : line[0];
    if (kind == "numeric") {
      long long value = static_cast<long long>(rng() % 200000000ULL) - 100000000LL;
      char number[16];
      std::snprintf(number, sizeof number, "%9lld", value);
      std::memcpy(line.data(), number, 9);
      line[9] = ' ';
    } else if (kind == "equal") {
      line[0] = static_cast<char>('a' + rng() % 4);
      line[1] = static_cast<char>('a' + rng() % 4);
    }
    out.insert(out.end(), line.data(), line.data() + length);
    if (crlf) out.push_back('\r');
    out.push_back('\n');
    written += static_cast<std::uint64_t>(length) + (crlf ? 2 : 1);
    if (out.size() >= (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
