// kestrion-client's command line: options with their values, the switch commands as bytes,
// and the arguments it refuses with a usage error.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/ClientErrors.h"
#include "client/ClientOptions.h"
#include "protocol/WireProtocol.h"

namespace {

using client::TPasswordSource;

// One command line that must be accepted, with the options it must give. An empty count or waitMs
// means that the option was not given, which differs from a zero. help has a default, so a row
// names it just where it is true.
struct TGoodArguments {
  std::vector<std::string> arguments;
  std::string host;
  std::uint16_t port;
  TPasswordSource source;
  std::string passwordArgument;
  std::optional<std::uint32_t> count;
  std::optional<long> waitMs;
  std::vector<std::uint8_t> commands;
  bool help = false;
};

// Each row goes through ParseArguments and is compared field by field, so a row also checks that
// options it does not mention keep their defaults.
TEST(ClientToolArguments, TakesEveryOptionAndCommand) {
  const auto terminal = TPasswordSource::Terminal;
  constexpr std::uint16_t kDefault = protocol::kDefaultPort;
  const TGoodArguments cases[] = {
      {{}, "127.0.0.1", kDefault, terminal, "", {}, {}, {}},
      {{"--host", "kestrion.local", "--port", "1024"},
       "kestrion.local",
       1024,
       terminal,
       "",
       {},
       {},
       {}},
      {{"--port=65535", "--password-file", "/tmp/kennwort"},
       "127.0.0.1",
       65535,
       TPasswordSource::File,
       "/tmp/kennwort",
       {},
       {},
       {}},
      {{"--password-stdin", "--once"},
       "127.0.0.1",
       kDefault,
       TPasswordSource::Stdin,
       "",
       1,
       {},
       {}},
      // The value after '=' keeps any further '='; a separate value may start with '-'.
      {{"--password=a=b"}, "127.0.0.1", kDefault, TPasswordSource::Argument, "a=b", {}, {}, {}},
      {{"--password", "-x"}, "127.0.0.1", kDefault, TPasswordSource::Argument, "-x", {}, {}, {}},
      {{"--count", "3", "--wait", "0"}, "127.0.0.1", kDefault, terminal, "", 3, 0, {}},
      {{"--wait=2500", "3 on"}, "127.0.0.1", kDefault, terminal, "", {}, 2500, {0x0B}},
      {{"3 on", "1 on", "0 off", "7 off"},
       "127.0.0.1",
       kDefault,
       terminal,
       "",
       {},
       {},
       {0x0B, 0x09, 0x00, 0x07}},
      {{"3 on", "--once", "--", "6 on"}, "127.0.0.1", kDefault, terminal, "", 1, {}, {0x0B, 0x0E}},
      {{"-h"}, "127.0.0.1", kDefault, terminal, "", {}, {}, {}, true},
  };
  // The EXPECT checks let the loop go on after a wrong row; the trace names the row that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const client::TClientOptions options = client::ParseArguments(c.arguments);
    EXPECT_EQ(options.Host, c.host);
    EXPECT_EQ(options.Port, c.port);
    EXPECT_EQ(options.PasswordSource, c.source);
    EXPECT_EQ(options.PasswordArgument, c.passwordArgument);
    EXPECT_EQ(options.Count, c.count);
    // Wait is an optional duration, so its count is taken just when it is set. "--wait 0" must
    // give 0 and no --wait must give nullopt; taking the count with a default of 0 would make the
    // two look alike.
    EXPECT_EQ(options.Wait ? std::optional<long>(options.Wait->count()) : std::nullopt, c.waitMs);
    EXPECT_EQ(options.Commands, c.commands);
    EXPECT_EQ(options.Help, c.help);
  }
}

// Every row must throw EUsageError. The explicit try is there because the exception's exit code
// and text are checked too. An exception of another type passes this catch and ends the test as a
// failure, with the later rows not run.
TEST(ClientToolArguments, RefusesBadArgumentsWithAUsageError) {
  const std::vector<std::string> cases[] = {
      {"--port", "0"},
      {"--port", "65536"},
      {"--port", "24505x"},
      {"--port", ""},
      {"--port"},
      {"--host", ""},
      {"--count", "0"},
      {"--count", "-1"},
      {"--wait", "-5"},
      {"--wait", "1.5"},
      {"--bogus"},
      {"-p", "24505"},
      {"--once=1"},
      {"--once", "--count", "2"},
      {"--count", "2", "--once"},
      {"--password", "x", "--password-file", "f"},
      {"--password-stdin", "--password", "x"},
      {"--port", "1", "--port", "2"},
      {"3", "on"},  // a command is one argument
      {"8 on"},
      {"3 an"},
      {"--", "--once"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    try {
      client::ParseArguments(arguments);
      // Reached when ParseArguments returned instead of throwing. The failure is not fatal, so the
      // remaining rows are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const client::EUsageError& e) {
      EXPECT_EQ(e.ExitCode(), client::kExitUsage);
      EXPECT_NE(std::string(e.what()), "");
    }
  }
}

// The byte is the switch number, plus 0x08 for on: "3 on" gives 3 + 8 = 0x0B and "7 off" gives
// 0x07. Blanks around and between the two words are ignored, but the number must be a single digit
// from 0 to 7 and the word must be in lower case. Anything else gives an empty optional instead of
// an exception.
TEST(ClientToolArguments, CommandTextBecomesTheSwitchByte) {
  const std::pair<const char*, std::optional<std::uint8_t>> cases[] = {
      {"3 on", 0x0B},          {"1 on", 0x09},          {"0 off", 0x00},
      {"7 off", 0x07},         {"0 on", 0x08},          {"  5 \t on  ", 0x0D},
      {"", std::nullopt},      {"   ", std::nullopt},   {"3", std::nullopt},
      {"on", std::nullopt},    {"3on", std::nullopt},   {"3 on now", std::nullopt},
      {"3 ON", std::nullopt},  {"03 on", std::nullopt}, {"-1 on", std::nullopt},
      {"8 off", std::nullopt}, {"x off", std::nullopt},
  };
  for (const auto& [text, byte] : cases) {
    // Comparing optionals keeps "0 off", whose byte is 0x00, apart from text that is no command.
    EXPECT_EQ(client::ParseCommand(text), byte) << '"' << text << '"';
  }
}

TEST(ClientToolArguments, HelpNamesTheProtocolsDefaultPortAndPasswordLimit) {
  const std::string help = client::HelpText();
  EXPECT_NE(help.find("(Vorgabe " + std::to_string(protocol::kDefaultPort) + ")"),
            std::string::npos);
  // The blank after the number is part of the match, so a longer number that merely begins with
  // the port does not pass.
  EXPECT_NE(help.find("--port=" + std::to_string(protocol::kDefaultPort) + " "), std::string::npos);
  EXPECT_NE(help.find("höchstens " + std::to_string(protocol::kPasswordLimit) + " Zeichen"),
            std::string::npos);
  // This rejects an opening brace anywhere in the help, so the text cannot use one for another
  // purpose.
  EXPECT_EQ(help.find('{'), std::string::npos) << "a placeholder was left";
}

// Standard input serves either the password or the commands. It is free when the password comes
// from the terminal or a file and no command stands among the arguments; a single command argument
// is enough to turn it off.
TEST(ClientToolArguments, ReadsCommandsFromStdinOnlyWhenItIsFree) {
  EXPECT_TRUE(client::CommandsFromStdin(client::ParseArguments({})));
  EXPECT_TRUE(client::CommandsFromStdin(client::ParseArguments({"--password-file", "f"})));
  EXPECT_FALSE(client::CommandsFromStdin(client::ParseArguments({"--password-stdin"})));
  EXPECT_FALSE(client::CommandsFromStdin(client::ParseArguments({"3 on"})));
}

}  // namespace
