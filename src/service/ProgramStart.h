// The first steps both programs take before anything runs: the options read, the MQTT
// password file read, --help and --version answered, and a start error reported on standard
// error with the program's name before it.
#pragma once

#include <optional>
#include <string>

#include "service/PasswordFiles.h"
#include "service/ProgramOptions.h"

namespace service {

struct TProgramStart {
  TProgramOptions Options;
  TPasswordFileContent MqttPassword;  // its first line is in Options.Mqtt.Password
};

// Fills start from the command line; the exit code to end with at once after --help,
// --version or a start error, or nothing when the program goes on. serviceRefusal: the
// program takes no --service and says this (nullptr: it does).
std::optional<int> ReadProgramStart(int argc, char** argv, const char* serviceRefusal,
                                    TProgramStart& start);

// "kestrion-server: " and the message, on standard error in the journal's form.
void ReportStartError(const std::string& message);

}  // namespace service
