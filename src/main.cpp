// kestrion-server, the headless program: with --service the server runs without a window
// (TService drives it); without --service the window's program takes over this process,
// where it is installed. Every log line also goes to standard output; SIGTERM and SIGINT end
// the service with Stop and Disconnect, SIGHUP rereads its passwords.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/Server.h"
#include "platform/serial/ComNamespace.h"
#include "platform/vcl/Application.h"
#include "service/BridgeSetup.h"
#include "service/Ending.h"
#include "service/ProgramStart.h"
#include "service/Service.h"
#include "service/ServiceTexts.h"
#include "service/Signals.h"
#include "service/StartError.h"
#include "service/StdoutLog.h"
#include "service/SystemdNotify.h"

namespace {

using service::ReportStartError;

// The window's program: beside this one (a build tree), else where its package puts it,
// seen from this program's own folder.
std::string WindowProgram() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return KESTRION_WINDOW_PROGRAM_NAME;
  const std::filesystem::path beside = self.parent_path() / KESTRION_WINDOW_PROGRAM_NAME;
  if (::access(beside.c_str(), X_OK) == 0) return beside;
  return (self.parent_path() / KESTRION_WINDOW_PROGRAM_FROM_BIN).lexically_normal();
}

// Runs the window's program in this process, with the same arguments; returns only when it
// cannot.
int ExecWindow(char** argv) {
  const std::string program = WindowProgram();
  ::execv(program.c_str(), argv);
  ReportStartError(std::string(texts::kNoWindowProgram) + " (" + program + ": " +
                   std::strerror(errno) + ")");
  return service::kExitUsage;
}

int RunService(int argc, char** argv, const service::TProgramOptions& options,
               const service::TPasswordFileContent& mqttPassword,
               service::TSignalWatch& signalWatch) {
  service::TServiceStart start;
  try {
    start = service::TService::CheckStart(options);
  } catch (const service::EStartError& e) {
    ReportStartError(e.what());
    return e.ExitCode();
  }
  win32::SetComNamespace(service::TService::PortNamespace(options.ServiceOptions));
  int qtArgc = 1;  // Qt gets the program's name only: every argument was read as ours
  vcl::TApplication application(qtArgc, argv);
  (void)argc;

  const service::TStdoutLog log;
  service::TSystemdNotify notify;
  TKestrionServer server;
  std::unique_ptr<service::TService> unattended;
  const auto logWatch = server.Events().Messages.Subscribe([&](const TLogLine& line) {
    log.Write(line);
    if (unattended) unattended->ScheduleStatus();
  });
  // A peer may come or go without a line (Modbus pollers are logged by the rule).
  const auto peerWatch = server.Events().Peers.Subscribe([&](const TPeerChange&) {
    if (unattended) unattended->ScheduleStatus();
  });
  application.SetOnException(
      [&server](vcl::TObject*, const vcl::Exception& e) { server.ReportFailure(e); });
  server.StartUp();
  if (options.PollIntervalMs != 0) server.SetPollInterval(options.PollIntervalMs);
  try {
    service::AddBridges(server, options, mqttPassword, options.ServiceOptions.TcpPort);
  } catch (const service::EStartError& e) {
    ReportStartError(e.what());
    return e.ExitCode();
  }
  unattended = std::make_unique<service::TService>(server, start, notify, [&](int code) {
    notify.Stopping(texts::kStatusStopping);
    application.Quit(code);
  });
  signalWatch.Listen([&](int signal) {
    if (signal == SIGHUP) {
      notify.Reloading();
      unattended->RereadPasswords();
      notify.Ready(unattended->StatusText());
      return;
    }
    notify.Stopping(texts::kStatusStopping);
    unattended->Halt();
    service::EndOnSignal(server, signal);
    application.Quit(service::kExitSuccess);
  });
  unattended->Begin();
  const int exitCode = application.Run();
  unattended.reset();
  server.ShutDown();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_MESSAGES, "");  // the system's error texts in the user's language
  // Standard output may be a pipe whose reader has gone: the program goes on without it.
  ::signal(SIGPIPE, SIG_IGN);
  service::TProgramStart start;
  if (const auto ended = service::ReadProgramStart(argc, argv, nullptr, start)) return *ended;
  if (!start.Options.Service) return ExecWindow(argv);
  // From here on a signal waits for the event loop instead of ending the program at once.
  service::TSignalWatch signalWatch({SIGTERM, SIGINT, SIGHUP});
  return RunService(argc, argv, start.Options, start.MqttPassword, signalWatch);
}
