// TService: the window worked without a person at it. It chooses the one port, clicks
// Verbinden until the device answers, fills the port and password fields, clicks Start, and
// tells systemd how things stand. It has no connect, poll, protocol or log of its own.
#pragma once

#include <functional>
#include <string>

#include <QTimer>

#include "platform/serial/ComNamespace.h"
#include "service/PasswordFiles.h"
#include "service/ProgramOptions.h"
#include "service/SystemdNotify.h"

class TMainForm;

namespace service {

// What the start checks found, for the service to run with.
struct TServiceStart {
  TServiceOptions Options;
  TPasswordFileContent Read;
  TPasswordFileContent ReadWrite;
};

class TService {
 public:
  static constexpr int kRetryIntervalMs = 2000;
  static constexpr int kDeviceComNumber = 1;  // the name --device PATH goes by

  // The checks before anything runs: both password files and their rules, the TCP port.
  // Throws EStartError. Needs no window.
  static TServiceStart CheckStart(const TServiceOptions& options);
  // A namespace that holds the one port and nothing else.
  static win32::TComNamespace PortNamespace(const TServiceOptions& options);

  // end: called with the exit code when the service cannot go on (Start failed).
  TService(TMainForm& form, TServiceStart start, TSystemdNotify& notify,
           std::function<void(int exitCode)> end);
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  // Logs the service's line, fills the fields, tells systemd it is ready and connects.
  void Begin();
  // SIGHUP: the password files again, under the same rules; a broken rule keeps the old ones.
  void RereadPasswords();
  // Stops trying to connect; for the end of the program.
  void Halt();
  // After every log line: the STATUS= line follows once the current handler is done.
  void ScheduleStatus();
  std::string StatusText() const;

 private:
  void TryConnect();
  void StartServer();
  void FillPasswordFields(const TPasswordFileContent& read, const TPasswordFileContent& readWrite);
  std::string PortText() const;

  TMainForm& form_;
  TServiceStart start_;
  TSystemdNotify& notify_;
  std::function<void(int)> end_;
  QTimer retryTimer_;
  QTimer statusTimer_;       // single shot, 0 ms: after the handler that logged
  std::string lastFailure_;  // of the last connect attempt, logged once until it changes
  bool waitingLogged_ = false;
  bool halted_ = false;
};

}  // namespace service
