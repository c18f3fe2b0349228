// Reads the start of a file through one descriptor, so that the status belongs to what was
// read. Touches nothing but that file.
#include "service/FileReading.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace service {

TFileContent ReadFileStart(const std::string& path, std::size_t limit) {
  TFileContent result;
  // O_NONBLOCK: a FIFO given as the file fails instead of waiting for a writer forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    result.Error = errno;
    return result;
  }
  if (::fstat(fd, &result.Status) != 0) {
    result.Error = errno;
  } else if (!S_ISREG(result.Status.st_mode) && !S_ISDIR(result.Status.st_mode)) {
    result.Error = EINVAL;
  }
  char buffer[4096];
  while (result.Error == 0 && result.Text.size() < limit) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.Error = errno;  // EISDIR for a directory
      break;
    }
    if (got == 0) break;
    result.Text.append(buffer, static_cast<std::size_t>(got));
  }
  if (result.Text.size() > limit) result.Text.resize(limit);
  ::close(fd);
  return result;
}

}  // namespace service
