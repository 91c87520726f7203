#include "platform/file_system.h"

std::string AddPathDelimiter(const std::string& path) {
  if (path.empty() || path.back() == PathDelimiter) return path;
  return path + PathDelimiter;
}

std::string RemovePathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == PathDelimiter) return path.substr(0, path.size() - 1);
  return path;
}
