// Reading the small text files the service starts from (configuration, passwords), with the
// system's reason when that fails. No text here: the callers word their own messages.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace service {

struct TFileContent {
  int Error = 0;          // errno of the failing step; 0 when read
  std::string Text;       // at most the limit's bytes from the start of the file
  struct stat Status {};  // of the opened file
};

// A directory, a missing file and a file the user may not read all end with Error set.
TFileContent ReadFileStart(const std::string& path, std::size_t limit);

}  // namespace service
