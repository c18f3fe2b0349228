// Reads the command line and the MQTT password file for both programs. Touches standard
// output (--help, --version) and standard error (start errors), nothing else.
#include "service/ProgramStart.h"

#include <cstdio>
#include <vector>

#include "service/ServiceTexts.h"
#include "service/StartError.h"
#include "service/StdoutLog.h"

namespace service {

std::optional<int> ReadProgramStart(int argc, char** argv, const char* serviceRefusal,
                                    TProgramStart& start) {
  try {
    start.Options = ParseProgramOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (start.Options.Service && serviceRefusal != nullptr) {
      throw EStartError(kExitUsage, serviceRefusal);
    }
    if (!start.Options.MqttPasswordFile.empty()) {
      start.MqttPassword = ReadPasswordFile(start.Options.MqttPasswordFile);
      start.Options.Mqtt.Password = start.MqttPassword.FirstLine;
    }
  } catch (const EStartError& e) {
    ReportStartError(e.what() + std::string(e.ExitCode() == kExitUsage ? texts::kHelpHint : ""));
    return e.ExitCode();
  }
  if (start.Options.Help) {
    std::fputs(HelpText().c_str(), stdout);
    return kExitSuccess;
  }
  if (start.Options.Version) {
    std::printf("%s\n", VersionText().c_str());
    return kExitSuccess;
  }
  return std::nullopt;
}

void ReportStartError(const std::string& message) {
  WriteStartError(texts::kProgramPrefix + message);
}

}  // namespace service
