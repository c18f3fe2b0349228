// sd_notify from Debian's libsystemd, one datagram per change. Touches $NOTIFY_SOCKET only.
#include "service/SystemdNotify.h"

#include <systemd/sd-daemon.h>
#include <time.h>

namespace service {

void TSystemdNotify::Ready(const std::string& status) {
  lastStatus_ = status;
  Send("READY=1\nSTATUS=" + status);
}

void TSystemdNotify::Status(const std::string& status) {
  if (status == lastStatus_) return;
  lastStatus_ = status;
  Send("STATUS=" + status);
}

void TSystemdNotify::Stopping(const std::string& status) {
  lastStatus_ = status;
  Send("STOPPING=1\nSTATUS=" + status);
}

void TSystemdNotify::Reloading() {
  // systemd matches the reload by the monotonic clock's time, in microseconds.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long microseconds = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  Send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(microseconds));
}

void TSystemdNotify::Send(const std::string& state) {
  // A failure to tell systemd is nothing the service could mend; it runs on regardless.
  ::sd_notify(0, state.c_str());
}

}  // namespace service
