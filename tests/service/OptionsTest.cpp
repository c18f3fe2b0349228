// The option table in this process: what each mode takes, the configuration file and its
// errors by file and line, the command line over the file, and the help naming every option.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "service/ProgramOptions.h"
#include "service/StartError.h"

namespace service {
namespace {

using TArguments = std::vector<std::string>;

// Runs the option parser inside the test process and compares its results and refusals with fixed
// expectations. An argument list goes to ParseProgramOptions directly when its options should be
// taken, or through Error, which turns a thrown EStartError into a pair of text and exit code.
// Service puts the options that a service start requires in front, so that a case shows just what
// it adds. Config writes a configuration file into a directory that SetUp makes for each test and
// TearDown removes. Refusals are compared by their full text, so a new wording in the parser has
// to be repeated here.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place with characters that make the name unique, so the string
    // has to be writable and its last six characters have to stay X.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrion-options-XXXXXX").string();
    // A failure leaves SetUp here, with directory_ still empty. GoogleTest then skips the test's
    // body but still runs TearDown, which finds nothing to remove under an empty path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // The file has the same name on each call, so a second call within one test replaces the first
  // content. A caller must be done with one file before it asks for the next.
  std::string Config(const std::string& content) {
    const std::string path = directory_ + "/kestrion.conf";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // parser finds the whole content when it opens the path.
    std::ofstream(path) << content;
    return path;
  }
  // The service's required options, then extra.
  static TArguments Service(const TArguments& extra = {}) {
    // Nothing here creates files named r or rw; they stand as values that the parser has to
    // accept.
    TArguments arguments = {
        "--service", "--com", "3", "--read-password-file", "r", "--read-write-password-file", "rw"};
    // The extra options come last, so one that repeats a base option is the second of its kind:
    // Service({"--com", "4"}) gives "--com 3 ... --com 4", which the parser refuses as a
    // duplicate.
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }
  // The start error's line and exit code; "" when the options are taken.
  static std::pair<std::string, int> Error(const TArguments& arguments) {
    // Just EStartError counts as a refusal. Another exception leaves this method and fails the
    // test that called it.
    try {
      ParseProgramOptions(arguments);
    } catch (const EStartError& e) {
      return {e.what(), e.ExitCode()};
    }
    // When a case that should be refused is taken, this pair differs from the expected one in both
    // the text and the code, so the test reports it.
    return {"", 0};
  }

  std::string directory_;
};

// Each row is an argument list with one fault and the exact message for it. Rows about the
// service's own values start from Service(), so that the check for missing required options does
// not speak first.
TEST_F(OptionsTest, RefusesWhatNeitherModeTakes) {
  struct TCase {
    TArguments arguments;
    const char* message;
  };
  const TCase cases[] = {
      {{"--bogus"}, "Unbekannte Option: --bogus"},
      {{"service"}, "Unbekannte Option: service"},
      {{"--com", "3"}, "Die Option gilt nur zusammen mit --service: --com"},
      {{"--config", "x"}, "Die Option gilt nur zusammen mit --service: --config"},
      {{"--listen", "127.0.0.1"}, "Die Option gilt nur zusammen mit --service: --listen"},
      {{"--service"}, "Mit --service ist --com N oder --device PFAD anzugeben."},
      {{"--service", "--com", "3"},
       "Mit --service sind --read-password-file und --read-write-password-file anzugeben."},
      {Service({"--device", "/dev/x"}), "--com und --device schließen einander aus."},
      {Service({"--com", "4"}), "Die Option ist doppelt angegeben: --com"},
      {Service({"--tcp-port"}), "Die Option braucht einen Wert: --tcp-port"},
      {Service({"--com=0"}), "Die Option ist doppelt angegeben: --com"},
      {{"--service", "--com", "256", "--read-password-file", "r", "--read-write-password-file",
        "rw"},
       "Ungültiger Wert für --com: 256 (erlaubt sind 1 bis 255)"},
      {Service({"--tcp-port", "1023"}),
       "Es wurde keine gültige Port-Nummer (1024-49151) angegeben."},
      {Service({"--tcp-port", "49152"}),
       "Es wurde keine gültige Port-Nummer (1024-49151) angegeben."},
      {Service({"--listen", "localhost"}),
       "Ungültiger Wert für --listen: localhost (erwartet wird eine IPv4-Adresse wie "
       "192.168.1.10)"},
      {Service({"--listen", "127.1"}),
       "Ungültiger Wert für --listen: 127.1 (erwartet wird eine IPv4-Adresse wie 192.168.1.10)"},
      {Service({"--listen", "010.0.0.1"}),
       "Ungültiger Wert für --listen: 010.0.0.1 (erwartet wird eine IPv4-Adresse wie "
       "192.168.1.10)"},
      {Service({"--listen", "::1"}),
       "Ungültiger Wert für --listen: ::1 (erwartet wird eine IPv4-Adresse wie 192.168.1.10)"},
      {{"--modbus-port", "0"}, "Ungültiger Wert für --modbus-port: 0 (erlaubt sind 1 bis 65535)"},
      {{"--modbus-writable=ja"},
       "Ungültiger Wert für --modbus-writable: ja (erlaubt sind true und false)"},
      {{"--modbus-writable"}, "--modbus-writable wirkt nur zusammen mit --modbus-port."},
      {{"--modbus-port", "1502", "--modbus-write-allow", "10.0.0.1"},
       "--modbus-write-allow wirkt nur zusammen mit --modbus-writable."},
      {{"--modbus-port", "1502", "--modbus-listen", "0.0.0.0", "--modbus-writable"},
       "Mit --modbus-writable und einer Adresse von --modbus-listen außerhalb von 127.0.0.0/8 "
       "ist --modbus-write-allow anzugeben: Modbus kennt keine Anmeldung, so dürfte jeder "
       "Rechner, der den Port erreicht, die Ausgabeleitungen schalten."},
      {{"--modbus-port", "1502", "--modbus-listen", "192.168.1.10", "--modbus-writable"},
       "Mit --modbus-writable und einer Adresse von --modbus-listen außerhalb von 127.0.0.0/8 "
       "ist --modbus-write-allow anzugeben: Modbus kennt keine Anmeldung, so dürfte jeder "
       "Rechner, der den Port erreicht, die Ausgabeleitungen schalten."},
      {{"--modbus-port", "1502", "--modbus-writable", "--modbus-write-allow", "10.0.0.1/8"},
       "Ungültiger Wert für --modbus-write-allow: 10.0.0.1/8 (erwartet werden IPv4-Adressen und "
       "Netze wie 192.168.1.10,10.0.0.0/8, durch Kommas getrennt)"},
      {{"--modbus-port", "1502", "--modbus-writable", "--modbus-write-allow", "10.0.0.0/33"},
       "Ungültiger Wert für --modbus-write-allow: 10.0.0.0/33 (erwartet werden IPv4-Adressen und "
       "Netze wie 192.168.1.10,10.0.0.0/8, durch Kommas getrennt)"},
      {{"--modbus-port", "1502", "--modbus-writable", "--modbus-write-allow", "10.0.0.1,"},
       "Ungültiger Wert für --modbus-write-allow: 10.0.0.1, (erwartet werden IPv4-Adressen und "
       "Netze wie 192.168.1.10,10.0.0.0/8, durch Kommas getrennt)"},
      {{"--modbus-port", "1502", "--modbus-idle-timeout", "86401"},
       "Ungültiger Wert für --modbus-idle-timeout: 86401 (erlaubt sind 0 bis 86400 Sekunden)"},
      {{"--modbus-port", "1502", "--modbus-per-address", "0"},
       "Ungültiger Wert für --modbus-per-address: 0 (erlaubt sind 1 bis 64)"},
      {{"--modbus-port", "1502", "--modbus-per-address", "65"},
       "Ungültiger Wert für --modbus-per-address: 65 (erlaubt sind 1 bis 64)"},
      {{"--mqtt-topic", "a/#"},
       "Ungültiger Wert für --mqtt-topic: a/# (die Zeichen + und # "
       "sind nicht erlaubt)"},
      {{"--mqtt-user", "u"}, "--mqtt-user wirkt nur zusammen mit --mqtt-broker."},
  };
  for (const TCase& c : cases) {
    // The arguments are joined for the failure message alone; without the trace a failing row of
    // this long table could not be told from the others.
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    // The message becomes a std::string so that both pairs have the same type and the texts are
    // compared by content. Each refusal in the table has to carry the same exit code.
    EXPECT_EQ(Error(c.arguments), std::make_pair(std::string(c.message), kExitUsage));
  }
}

// One parse fills the service and both bridges. It mixes the forms "--name value" and
// "--name=value" and gives some switches without a value, which has to mean true.
TEST_F(OptionsTest, FillsTheServiceAndTheBridges) {
  const TProgramOptions options = ParseProgramOptions(Service({"--tcp-port=30000",
                                                               "--listen",
                                                               "192.168.1.10",
                                                               "--ports-dir",
                                                               "/srv/ports",
                                                               "--modbus-port",
                                                               "1502",
                                                               "--modbus-listen",
                                                               "0.0.0.0",
                                                               "--modbus-writable",
                                                               "--modbus-write-allow",
                                                               "192.168.1.0/24,10.1.2.3",
                                                               "--modbus-idle-timeout",
                                                               "0",
                                                               "--modbus-per-address",
                                                               "2",
                                                               "--mqtt-broker",
                                                               "broker.local:8883",
                                                               "--mqtt-topic",
                                                               "halle/kestrion",
                                                               "--mqtt-writable",
                                                               "--mqtt-discovery=true",
                                                               "--mqtt-password-file",
                                                               "mqtt"}));
  EXPECT_TRUE(options.Service);
  // The 3 comes from the options that Service puts in front, not from the list above.
  EXPECT_EQ(options.ServiceOptions.ComNumber, 3);
  EXPECT_EQ(options.ServiceOptions.TcpPort, 30000);
  EXPECT_EQ(options.ServiceOptions.ListenAddress, 0x0A01A8C0u);  // network byte order
  EXPECT_EQ(options.ServiceOptions.PortsDirectory, "/srv/ports");
  EXPECT_EQ(options.Modbus.Port, 1502);
  // The bridge keeps its address as text, while the service's address above is already a number.
  EXPECT_EQ(options.Modbus.ListenAddress, "0.0.0.0");
  EXPECT_TRUE(options.Modbus.Writable);
  // The lines below index the list, so the test has to stop here if the length is wrong.
  ASSERT_EQ(options.Modbus.WriteAllow.size(), 2u);
  // Contains is asked in host byte order, unlike ListenAddress above: 0xC0A801FE is C0.A8.01.FE.
  // With /24 the first three octets have to match and the last one is free.
  EXPECT_TRUE(options.Modbus.WriteAllow[0].Contains(0xC0A801FEu));   // 192.168.1.254
  EXPECT_FALSE(options.Modbus.WriteAllow[0].Contains(0xC0A80201u));  // 192.168.2.1
  EXPECT_TRUE(options.Modbus.WriteAllow[1].Contains(0x0A010203u));
  EXPECT_FALSE(options.Modbus.WriteAllow[1].Contains(0x0A010204u));
  // Zero is the lower end of the permitted 0 to 86400, so it must be taken as a value and not be
  // treated as missing.
  EXPECT_EQ(options.Modbus.IdleTimeoutS, 0u);
  EXPECT_EQ(options.Modbus.PerAddressLimit, 2u);
  // On loopback the list may be left out: only this machine reaches the port.
  EXPECT_TRUE(ParseProgramOptions(
                  {"--modbus-port", "1502", "--modbus-listen", "127.0.0.2", "--modbus-writable"})
                  .Modbus.WriteAllow.empty());
  // The one value "broker.local:8883" is split at the colon into the host and the port.
  EXPECT_EQ(options.Mqtt.BrokerHost, "broker.local");
  EXPECT_EQ(options.Mqtt.BrokerPort, 8883);
  EXPECT_EQ(options.Mqtt.Topic, "halle/kestrion");
  EXPECT_TRUE(options.Mqtt.Writable);
  EXPECT_TRUE(options.Mqtt.Discovery);
  EXPECT_EQ(options.MqttPasswordFile, "mqtt");
  EXPECT_TRUE(options.Mqtt.Password.empty()) << "read from the file at start, not here";
  // The window takes the bridges' options as well.
  EXPECT_EQ(ParseProgramOptions({"--modbus-port", "1502"}).Modbus.Port, 1502);
}

// Each row is the content of a file whose fault has to be reported with the file's path and the
// line it stands on. The messages name the key without the dashes of the command line.
TEST_F(OptionsTest, ConfigurationErrorsNameTheFileAndTheLine) {
  struct TCase {
    const char* content;
    const char* message;  // after "<file>, Zeile "
  };
  const TCase cases[] = {
      {"# Kommentar\n\ncom = 3\nfoo = 1\n", "4: Unbekannter Schlüssel: foo"},
      {"com = 0\n", "1: Ungültiger Wert für com: 0 (erlaubt sind 1 bis 255)"},
      {"tcp-port = 80\n", "1: Es wurde keine gültige Port-Nummer (1024-49151) angegeben."},
      {"\n  modbus-port = 1502\nmodbus-writable = ja\n",
       "3: Ungültiger Wert für modbus-writable: ja (erlaubt sind true und false)"},
      {"com 3\n", "1: Erwartet wird „Schlüssel = Wert“."},
      {"tcp-port = 30000\ntcp-port = 30001\n", "2: Der Schlüssel ist doppelt angegeben: tcp-port"},
      {"service = true\n", "1: Der Schlüssel ist hier nicht erlaubt: service"},
      {"config = other.conf\n", "1: Der Schlüssel ist hier nicht erlaubt: config"},
      {"device =\n", "1: Ungültiger Wert für device: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string file = Config(c.content);
    EXPECT_EQ(Error(Service({"--config", file})),
              std::make_pair(file + ", Zeile " + c.message, kExitUsage));
  }
  // This file is not created, so opening it fails; the expected text ends with the system's own
  // message for that.
  const std::string missing = directory_ + "/fehlt.conf";
  EXPECT_EQ(Error(Service({"--config", missing})),
            std::make_pair("Die Konfigurationsdatei kann nicht gelesen werden: " + missing +
                               ": No such file or directory",
                           kExitUsage));
  // On Linux a directory can be opened for reading and fails only when it is read, so this covers
  // an error that comes later than the missing file's.
  EXPECT_EQ(
      Error(Service({"--config", directory_})).first,
      "Die Konfigurationsdatei kann nicht gelesen werden: " + directory_ + ": Is a directory");
}

// The same file is parsed twice, first alone and then with options on the command line, so that
// each difference between the two results comes from the command line.
TEST_F(OptionsTest, TheCommandLineWinsOverTheFile) {
  // The first line has spaces and a comment after its value; both have to be cut off for
  // DevicePath to equal the bare path below.
  const std::string file = Config(
      "device = /dev/serial/by-id/usb-x   # the adapter\n"
      "read-password-file = /etc/k/read\n"
      "read-write-password-file = /etc/k/rw\n"
      "tcp-port = 30000\n"
      "modbus-port = 1502\n"
      "modbus-writable = true\n");
  // Neither a port nor a password file is on the command line here, so the check for required
  // options has to count what the file supplies.
  const TProgramOptions fromFile = ParseProgramOptions({"--service", "--config", file});
  EXPECT_EQ(fromFile.ServiceOptions.DevicePath, "/dev/serial/by-id/usb-x");
  EXPECT_EQ(fromFile.ServiceOptions.ReadPasswordFile, "/etc/k/read");
  EXPECT_EQ(fromFile.ServiceOptions.TcpPort, 30000);
  EXPECT_TRUE(fromFile.Modbus.Writable);

  // Within the command line --com and --device exclude each other, but here they come from
  // different sources: --com 7 has to win and empty the file's device instead of raising that
  // error.
  const TProgramOptions both =
      ParseProgramOptions({"--service", "--config", file, "--com", "7", "--tcp-port", "30001",
                           "--modbus-writable=false"});
  EXPECT_EQ(both.ServiceOptions.ComNumber, 7) << "--com replaces the file's device";
  EXPECT_EQ(both.ServiceOptions.DevicePath, "");
  EXPECT_EQ(both.ServiceOptions.TcpPort, 30001);
  // The file says true and the bare switch would mean true as well, so "=false" is what turns the
  // setting off from the command line.
  EXPECT_FALSE(both.Modbus.Writable);
  // An option that the command line does not mention keeps the file's value.
  EXPECT_EQ(both.ServiceOptions.ReadWritePasswordFile, "/etc/k/rw");
}

// The names come from the parser's own list, so an option added there without a line in the help
// fails here.
TEST_F(OptionsTest, TheHelpNamesEveryOption) {
  const std::string help = HelpText();
  for (const std::string& name : OptionNames()) {
    // The name has to start a line after two spaces and be followed by a space or a line end, so a
    // mention within a sentence or a longer option that begins with the same letters does not
    // count.
    EXPECT_TRUE(std::regex_search(help, std::regex("\n  --" + name + "[ \n]"))) << name;
  }
  EXPECT_NE(help.find("Exit-Codes:"), std::string::npos);
}

}  // namespace
}  // namespace service
