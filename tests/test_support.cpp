/*
 * Gives tests real files to work on: a scratch directory lives as long as its object, and the
 * helpers move whole files in binary mode, so "\r\n" stays two bytes on every platform. Failing to
 * open a file throws instead of returning a status.
 */
#include "test_support.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/file_system.h"

ScratchDir::ScratchDir() {
  // The system's temporary directory (TMPDIR on POSIX, TMP on Windows) under a fresh random name.
  namespace fs = std::filesystem;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir = fs::temp_directory_path() / ("mirdax-test-" + std::to_string(random()));
    // False means the name is already taken, so another is tried; other errors throw at once.
    if (fs::create_directory(dir)) {
      path_ = dir.string() + PathDelimiter;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch directory");
}

ScratchDir::~ScratchDir() {
  // With an error code, a failed removal cannot throw out of the destructor, which would end the
  // process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void AppendToFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot append to " + path);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  // An empty file sets only the failure state of `content`, and the result is still "".
  content << in.rdbuf();
  return content.str();
}

std::string TestName(const char* description) {
  std::string name;
  bool upper = true;
  for (const char* c = description; *c != '\0'; ++c) {
    // A negative char would be undefined behaviour here, hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(*c))) {
      upper = true;
      continue;
    }
    // Digits also use up the capital: "a 2nd run" gives "A2ndRun".
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    upper = false;
  }
  return name;
}
