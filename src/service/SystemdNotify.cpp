// sd_notify from Debian's libsystemd, one datagram per change. Touches $NOTIFY_SOCKET only.
#include "service/SystemdNotify.h"

#include <systemd/sd-daemon.h>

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

void TSystemdNotify::Send(const std::string& state) {
  // A failure to tell systemd is nothing the service could mend; it runs on regardless.
  ::sd_notify(0, state.c_str());
}

}  // namespace service
