/*
 * Handles paths purely as text, without asking the file system. Both extract functions cut at the
 * index NameStart finds, so directory plus name gives back the path.
 */
#include "platform/file_system.h"

#include <algorithm>

std::string AddPathDelimiter(const std::string& path) {
  if (path.empty() || path.back() == PathDelimiter) return path;
  return path + PathDelimiter;
}

std::string RemovePathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == PathDelimiter) return path.substr(0, path.size() - 1);
  return path;
}

namespace {

// Windows takes "/" as well as its own separator, and a drive letter's colon ends a directory.
bool EndsDirectory(char c) { return c == '/' || c == PathDelimiter || (PathDelimiter == '\\' && c == ':'); }

std::size_t NameStart(const std::string& path) {
  // For "dir/name" start falls from 8 to 4; after a trailing separator it stays at the size,
  // leaving an empty name.
  std::size_t start = path.size();
  while (start > 0 && !EndsDirectory(path[start - 1])) --start;
  return start;
}

}  // namespace

std::string ExtractFileDir(const std::string& path) { return path.substr(0, NameStart(path)); }

std::string ExtractFileName(const std::string& path) { return path.substr(NameStart(path)); }

bool SameFileName(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    return FileNamesIgnoreCase && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  // Sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}
