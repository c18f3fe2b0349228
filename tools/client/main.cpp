// Entry of kestrion-client: parses the command line, gets the password, runs the session.
// The one place that reports a failure (one line on standard error) and picks the exit code.
#include <clocale>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "client/ClientErrors.h"
#include "client/ClientOptions.h"
#include "client/Password.h"
#include "client/Session.h"

namespace {

constexpr const char* kProgram = "kestrion-client: ";
constexpr const char* kHelpHint = " (Hilfe: kestrion-client --help)";

void Report(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s%s\n", kProgram, message.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_MESSAGES, "");  // system error texts in the user's language
  try {
    const client::TClientOptions options =
        client::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (options.Help) {
      std::fputs(client::HelpText().c_str(), stdout);
      return client::kExitSuccess;
    }
    const std::string password = client::ReadPassword(options);
    return client::RunSession(options, password);
  } catch (const client::EUsageError& e) {
    Report(e.what() + std::string(kHelpHint));
    return e.ExitCode();
  } catch (const client::EClientError& e) {
    Report(e.what());
    return e.ExitCode();
  } catch (const std::exception& e) {
    Report(e.what());
    return client::kExitConnection;
  }
}
