// The service's word to systemd (sd_notify): ready, what it is doing, stopping. Without
// $NOTIFY_SOCKET every call does nothing.
#pragma once

#include <string>

namespace service {

class TSystemdNotify {
 public:
  void Ready(const std::string& status);
  // Sends STATUS= only when it differs from the last one sent.
  void Status(const std::string& status);
  void Stopping(const std::string& status);
  // Before the password files are read again; Ready ends it.
  void Reloading();

 private:
  void Send(const std::string& state);

  std::string lastStatus_;
};

}  // namespace service
