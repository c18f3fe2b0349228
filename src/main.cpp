// Program entry, both modes: the options, then the window on the screen, or with --service the
// same window on Qt's offscreen platform, worked by TService. Every log line also goes to
// standard output; SIGTERM and SIGINT end either mode with Stop and Disconnect.
#include <signal.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "app/Main.h"
#include "app/Texts.h"
#include "bridges/modbus/ModbusServer.h"
#include "bridges/mqtt/MqttBridge.h"
#include "platform/serial/ComNamespace.h"
#include "platform/vcl/Application.h"
#include "service/Ending.h"
#include "service/PasswordFiles.h"
#include "service/ProgramOptions.h"
#include "service/Service.h"
#include "service/Signals.h"
#include "service/StartError.h"
#include "service/StdoutLog.h"
#include "service/SystemdNotify.h"

namespace {

void ReportStartError(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s%s\n", texts::kProgramPrefix, message.c_str());
}

// The bridges whose options are given start and stop with the server.
void AddBridges(TMainForm& form, const service::TProgramOptions& options,
                const service::TPasswordFileContent& mqttPassword, int tcpPort) {
  if (mqttPassword.File.ReadableByOthers) form.AddMessage(FileReadableWarning(mqttPassword.File));
  if (options.Modbus.Port != 0) form.AddBridge(std::make_unique<TModbusServer>(options.Modbus));
  if (!options.Mqtt.BrokerHost.empty()) {
    form.AddBridge(
        std::make_unique<TMqttBridge>(options.Mqtt, static_cast<std::uint16_t>(tcpPort)));
  }
}

// Qt gets the program's name only: every argument has been read as ours already.
struct TQtArguments {
  explicit TQtArguments(char* program) : argv{program, nullptr} {}
  int argc = 1;
  char* argv[2];
};

int RunWindow(char* program, const service::TProgramOptions& options,
              const service::TPasswordFileContent& mqttPassword,
              service::TSignalWatch& signalWatch) {
  TQtArguments qt(program);
  vcl::TApplication application(qt.argc, qt.argv);
  application.Initialize();
  const service::TStdoutLog log;
  TMainForm::SetMessageSink([&log](const std::string& line) { log.Write(line); });
  int exitCode = service::kExitSuccess;
  {
    TMainForm form;
    AddBridges(form, options, mqttPassword, protocol::kDefaultPort);
    form.show();
    signalWatch.Listen([&form](int signal) {
      service::EndOnSignal(form, signal);
      QCoreApplication::exit(service::kExitSuccess);
    });
    exitCode = application.Run();
  }
  TMainForm::SetMessageSink({});
  return exitCode;
}

int RunService(char* program, const service::TProgramOptions& options,
               const service::TPasswordFileContent& mqttPassword,
               service::TSignalWatch& signalWatch) {
  service::TServiceStart start;
  try {
    start = service::TService::CheckStart(options.ServiceOptions);
  } catch (const service::EStartError& e) {
    ReportStartError(e.what());
    return e.ExitCode();
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  win32::SetComNamespace(service::TService::PortNamespace(options.ServiceOptions));
  TQtArguments qt(program);
  vcl::TApplication application(qt.argc, qt.argv);
  application.Initialize();

  const service::TStdoutLog log;
  service::TSystemdNotify notify;
  std::unique_ptr<service::TService> unattended;
  TMainForm::SetMessageSink([&log, &unattended](const std::string& line) {
    log.Write(line);
    if (unattended) unattended->ScheduleStatus();
  });
  int exitCode = service::kExitSuccess;
  {
    TMainForm form;
    AddBridges(form, options, mqttPassword, options.ServiceOptions.TcpPort);
    unattended = std::make_unique<service::TService>(form, start, notify, [&notify](int code) {
      notify.Stopping(texts::kStatusStopping);
      QCoreApplication::exit(code);
    });
    signalWatch.Listen([&](int signal) {
      if (signal == SIGHUP) {
        unattended->RereadPasswords();
        return;
      }
      notify.Stopping(texts::kStatusStopping);
      unattended->Halt();
      service::EndOnSignal(form, signal);
      QCoreApplication::exit(service::kExitSuccess);
    });
    unattended->Begin();
    exitCode = application.Run();
    unattended.reset();
  }
  TMainForm::SetMessageSink({});
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_MESSAGES, "");  // the system's error texts in the user's language
  // Standard output may be a pipe whose reader has gone: the program goes on without it.
  ::signal(SIGPIPE, SIG_IGN);
  service::TProgramOptions options;
  service::TPasswordFileContent mqttPassword;
  try {
    options = service::ParseProgramOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.MqttPasswordFile.empty()) {
      mqttPassword = service::ReadPasswordFile(options.MqttPasswordFile);
      options.Mqtt.Password = mqttPassword.FirstLine;
    }
  } catch (const service::EStartError& e) {
    ReportStartError(e.what() +
                     std::string(e.ExitCode() == service::kExitUsage ? texts::kHelpHint : ""));
    return e.ExitCode();
  }
  if (options.Help) {
    std::fputs(service::HelpText().c_str(), stdout);
    return service::kExitSuccess;
  }
  if (options.Version) {
    std::printf("%s\n", service::VersionText().c_str());
    return service::kExitSuccess;
  }
  // From here on a signal waits for the event loop instead of ending the program at once.
  service::TSignalWatch signalWatch(options.Service ? std::vector<int>{SIGTERM, SIGINT, SIGHUP}
                                                    : std::vector<int>{SIGTERM, SIGINT});
  return options.Service ? RunService(argv[0], options, mqttPassword, signalWatch)
                         : RunWindow(argv[0], options, mqttPassword, signalWatch);
}
