// The built kestrion-client against the real server over 127.0.0.1: its login with each
// password, the records it prints as the device changes, and a switch command that the device
// carries out and every reader learns of. The server runs on this thread, so every wait for
// the client pumps the server's events.
#include <algorithm>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ServerFixture.h"

namespace {

using loopback::TBytes;

// The device state the tests start from, and the line kestrion-client prints for it.
constexpr std::uint8_t kInputs = 0x05, kAnalogA = 128, kAnalogB = 255;
const std::string kFirstLine =
    "Eingänge 1 0 1 0 0 0 0 0  Ausgänge 0 0 0 0 0 0 0 0  Analog A 128  Analog B 255\n";

class ClientProgramTest : public TServerTest {
 protected:
  void SetUp() override {
    TServerTest::SetUp();
    Device->SetInputs(kInputs);
    Device->SetAnalog(0, kAnalogA);
    Device->SetAnalog(1, kAnalogB);
    Poll();
    StartServer();
  }

  // kestrion-client on the server's port with the further arguments.
  std::unique_ptr<process::TChildProcess> StartClient(const std::vector<std::string>& more) const {
    std::vector<std::string> arguments = {KESTRION_CLIENT_PATH, "--port", std::to_string(Port)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return std::make_unique<process::TChildProcess>(arguments, [] { loopback::Pump(); });
  }
};

TEST_F(ClientProgramTest, EachPasswordGivesItsRightsLine) {
  struct TCase {
    const char* password;
    std::string out;
    int exitCode;
  };
  const TCase cases[] = {
      {kReadPassword, "Rechte: lesen\n" + kFirstLine, 0},
      {kReadWritePassword, "Rechte: lesen und schreiben\n" + kFirstLine, 0},
      {"falsch", "Rechte: keine\n", 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.password);
    auto client = StartClient({"--password-stdin", "--once"});
    client->WriteStdin(std::string(c.password) + "\n");
    const process::TResult result = client->Finish();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err << LogText();
    EXPECT_EQ(result.out, c.out);
  }
  EXPECT_TRUE(loopback::PumpUntil([&] { return Server->ClientList().empty(); })) << LogText();
  EXPECT_EQ(CountLogStartingWith(kWinSockErrorPrefix), 0) << LogText();
}

TEST_F(ClientProgramTest, ReaderPrintsARecordForEachChangeOfTheDevice) {
  auto client = StartClient({"--password-stdin", "--count", "3"});
  client->WriteStdin(std::string(kReadPassword) + "\n");
  ASSERT_TRUE(client->WaitForOutput("Rechte: lesen\n" + kFirstLine)) << LogText();

  Device->SetInputs(0x81);
  Poll();
  ASSERT_TRUE(client->WaitForOutput("Eingänge 1 0 0 0 0 0 0 1")) << LogText();
  Device->SetAnalog(1, 7);
  Poll();

  const process::TResult result = client->Finish();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "Rechte: lesen\n" + kFirstLine +
                "Eingänge 1 0 0 0 0 0 0 1  Ausgänge 0 0 0 0 0 0 0 0  Analog A 128  Analog B 255\n"
                "Eingänge 1 0 0 0 0 0 0 1  Ausgänge 0 0 0 0 0 0 0 0  Analog A 128  Analog B 7\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(ClientProgramTest, SwitchCommandReachesTheDeviceAndEveryReader) {
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(reader);
  Device->ClearReceived();

  auto writer = StartClient({"--password-stdin", "3 on"});
  writer->WriteStdin(std::string(kReadWritePassword) + "\n");
  const process::TResult result = writer->Finish();
  EXPECT_EQ(result.exitCode, 0) << result.err << LogText();
  EXPECT_EQ(result.out,
            "Rechte: lesen und schreiben\n" + kFirstLine +
                "Eingänge 1 0 1 0 0 0 0 0  Ausgänge 0 0 0 1 0 0 0 0  Analog A 128  Analog B 255\n");

  EXPECT_EQ(Device->Outputs(), 0x08);
  const std::vector<std::uint8_t> received = Device->Received();  // polls may come between
  const std::vector<std::uint8_t> write = {0x48, 0x08};
  EXPECT_NE(std::search(received.begin(), received.end(), write.begin(), write.end()),
            received.end())
      << "the outputs were not written to the device";
  EXPECT_EQ(reader->Read(protocol::kRecordSize), (TBytes{kInputs, 0x08, kAnalogA, kAnalogB}));
  // What the faces are told, and the window's output LED 3 shows (DisplayPacingTest).
  EXPECT_EQ(Server->DeviceState().Outputs, 0x08);
  const std::string switched = " hat das Einschalten der Ausgabeleitung 3 veranlasst.";
  const auto lines = LogLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) {
                            return line.size() > switched.size() &&
                                   line.compare(line.size() - switched.size(), switched.size(),
                                                switched) == 0;
                          }),
            1)
      << LogText();
}

}  // namespace
