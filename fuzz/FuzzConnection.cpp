// The fuzzer's client sockets: blocking connect on loopback (the kernel completes it without
// the server's accept), then non-blocking sends and receives. Touches its own descriptor only.
#include "FuzzConnection.h"

#include <cerrno>
#include <cstdlib>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

TFuzzConnection::~TFuzzConnection() { Close(); }

bool TFuzzConnection::Connect(std::uint16_t port) {
  Close();
  received_.clear();
  peerEnded_ = false;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    Close();
    return false;
  }
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // each piece its own segment
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
  localPort_ = ntohs(local.sin_port);
  return true;
}

std::size_t TFuzzConnection::SendSome(const std::uint8_t* bytes, std::size_t count) {
  if (fd_ < 0 || count == 0) return 0;
  const ssize_t sent = ::send(fd_, bytes, count, MSG_NOSIGNAL);
  return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

void TFuzzConnection::Receive() {
  if (fd_ < 0) return;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got > 0) {
      received_.insert(received_.end(), buffer, buffer + got);
      // Acknowledged at once, so that the server's next small record is not held back by
      // its Nagle wait for our delayed acknowledgement.
      const int on = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    peerEnded_ = true;
    return;
  }
}

void TFuzzConnection::ShutdownSend() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TFuzzConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TFuzzConnection::CloseWithReset() {
  if (fd_ < 0) return;
  const linger reset{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  Close();
}

int OpenSockets() {
  // fstat on the descriptor itself: a readlink of each /proc entry costs a path walk, and
  // this count runs after every input.
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    struct stat status {};
    if (::fstat(std::atoi(entry->d_name), &status) == 0 && S_ISSOCK(status.st_mode)) ++count;
  }
  ::closedir(directory);
  return count;
}

std::string DescriptorList() {
  std::string list;
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return list;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    char target[256] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    list += std::string(entry->d_name) + " -> " + (length > 0 ? target : "?") + "\n";
  }
  ::closedir(directory);
  return list;
}

}  // namespace fuzz
