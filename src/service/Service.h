// TService: the server run without a person at it. It chooses the one port, connects every
// 2 seconds until the device answers, starts the server with the passwords of its files,
// rereads them on request, and tells systemd how things stand. It has no connect, poll,
// protocol or log of its own: it drives the server object directly.
#pragma once

#include <functional>
#include <string>

#include <QTimer>

#include "app/Server.h"
#include "platform/serial/ComNamespace.h"
#include "service/PasswordFiles.h"
#include "service/ProgramOptions.h"
#include "service/SystemdNotify.h"

namespace service {

// What the start checks found, for the service to run with.
struct TServiceStart {
  TServiceOptions Options;
  TPasswordFileContent Read;
  TPasswordFileContent ReadWrite;
  bool ModbusServed = false;  // the status line counts Modbus peers too
};

class TService {
 public:
  static constexpr int kRetryIntervalMs = 2000;
  static constexpr int kDeviceComNumber = 1;  // the name --device PATH goes by

  // The checks before anything runs: both password files and their rules, and every port
  // the start will listen on. Throws EStartError.
  static TServiceStart CheckStart(const TProgramOptions& options);
  // A namespace that holds the one port and nothing else.
  static win32::TComNamespace PortNamespace(const TServiceOptions& options);

  // server: started up already. end: called with the exit code when the service cannot go
  // on (Start failed).
  TService(TKestrionServer& server, TServiceStart start, TSystemdNotify& notify,
           std::function<void(int exitCode)> end);
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  // Logs the service's line, hands over the passwords, tells systemd it is ready, connects.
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
  void UsePasswords(const TPasswordFileContent& read, const TPasswordFileContent& readWrite);
  std::string PortText() const;

  TKestrionServer& server_;
  TServiceStart start_;  // its passwords follow every accepted reread
  TSystemdNotify& notify_;
  std::function<void(int)> end_;
  int portIndex_ = -1;  // in the server's Ports
  QTimer retryTimer_;
  QTimer statusTimer_;       // single shot, 0 ms: after the handler that logged
  std::string lastFailure_;  // of the last connect attempt, logged once until it changes
  bool waitingLogged_ = false;
  bool halted_ = false;
};

}  // namespace service
