// kestrion-server-window, the window's program, which kestrion-server runs without
// --service: the server with its window "Kestrion-Server" as its face, and the bridges the
// options name. Every log line also goes to standard output; SIGTERM and SIGINT end the
// program with Stop and Disconnect.
#include <signal.h>

#include <clocale>
#include <string>

#include "app/Server.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/widgets/WidgetApplication.h"
#include "service/BridgeSetup.h"
#include "service/Ending.h"
#include "service/ProgramStart.h"
#include "service/ServiceTexts.h"
#include "service/Signals.h"
#include "service/StartError.h"
#include "service/StdoutLog.h"
#include "window/Main.h"

namespace {

using service::ReportStartError;

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_MESSAGES, "");  // the system's error texts in the user's language
  // Standard output may be a pipe whose reader has gone: the program goes on without it.
  ::signal(SIGPIPE, SIG_IGN);
  service::TProgramStart start;
  if (const auto ended = service::ReadProgramStart(argc, argv, texts::kServiceNotHere, start)) {
    return *ended;
  }
  service::TProgramOptions& options = start.Options;
  // From here on a signal waits for the event loop instead of ending the program at once.
  service::TSignalWatch signalWatch({SIGTERM, SIGINT});
  int qtArgc = 1;  // Qt gets the program's name only: every argument was read as ours
  vcl::TApplication application(vcl::WidgetApplication(qtArgc, argv));

  const service::TStdoutLog log;
  TKestrionServer server;
  const auto logWatch =
      server.Events().Messages.Subscribe([&log](const TLogLine& line) { log.Write(line); });
  TMainForm form(server);
  if (options.PollIntervalMs != 0) server.SetPollInterval(options.PollIntervalMs);
  try {
    service::AddBridges(server, options, start.MqttPassword, protocol::kDefaultPort);
  } catch (const service::EStartError& e) {
    ReportStartError(e.what());
    return e.ExitCode();
  }
  form.show();
  signalWatch.Listen([&](int signal) {
    service::EndOnSignal(server, signal);
    application.Quit(service::kExitSuccess);
  });
  return application.Run();
}
