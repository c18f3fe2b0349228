// Making and removing a test's temporary directory. Touches that directory only.
#include "TempDirectory.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

TTempDirectory::TTempDirectory(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
  path_ = pattern;
}

TTempDirectory::~TTempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
