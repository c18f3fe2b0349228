// The Modbus/TCP server inside the real server, without a window, with the simulated device on
// a pseudo-terminal: a Modbus write reaches the device and every TCP reader; a poll's change
// reaches Modbus.
#include <algorithm>
#include <cerrno>
#include <chrono>

// Before modbus.h, whose TRUE and FALSE macros would stand in the Win32 stand-in's constants.
#include "ServerFixture.h"

#include "ModbusFixture.h"
#include "bridges/modbus/ModbusTexts.h"

using namespace std::chrono_literals;
using loopback::TBytes;

namespace {

constexpr std::uint8_t kReadRights = 1;

class ModbusThroughServerTest : public TServerTest {
 protected:
  void SetUp() override {
    TServerTest::SetUp();
    if (HasFatalFailure()) return;
    TModbusOptions options;
    options.Port = ModbusPort = loopback::FreeServerPort();
    options.Writable = true;
    Server->AddBridge(std::make_unique<TModbusServer>(options));
  }

  std::uint16_t ModbusPort = 0;
};

}  // namespace

TEST_F(ModbusThroughServerTest, ModbusWriteReachesTheDeviceAndEveryTcpReader) {
  StartServer();
  ASSERT_EQ(CountLog(texts::kModbusServerPrefix + std::string("127.0.0.1") + texts::kModbusAndPort +
                     std::to_string(ModbusPort) + texts::kModbusStartedWritable),
            1)
      << LogText();
  auto reader = LoginClient(kReadPassword, kReadRights);
  ASSERT_TRUE(reader);

  int result = 0;
  std::uint16_t clientPort = 0;
  RunModbusClients(ModbusPort, {[&](modbus_t* client) {
                     clientPort = LocalPort(client);
                     result = modbus_write_bit(client, 5, TRUE);
                   }});
  EXPECT_EQ(result, 1) << modbus_strerror(errno) << "\n" << LogText();
  EXPECT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == 0x20; }));
  EXPECT_EQ(reader->Read(4), (TBytes{0x00, 0x20, 0, 0}));
  EXPECT_EQ(CountLog(ModbusPeerText(clientPort) +
                     " hat das Einschalten der Ausgabeleitung 5 veranlasst."),
            1)
      << LogText();

  // The next poll finds new inputs: the TCP reader and the Modbus reader learn them.
  Device->SetInputs(0x81);
  EXPECT_EQ(reader->Read(4, 3s), (TBytes{0x81, 0x20, 0, 0}));
  std::uint16_t registers[4] = {};
  RunModbusClients(ModbusPort, {[&](modbus_t* client) {
                     result = modbus_read_input_registers(client, 0, 4, registers);
                   }});
  EXPECT_EQ(result, 4);
  EXPECT_EQ(registers[2], 0x81);
  EXPECT_EQ(registers[3], 0x20);

  StopServer();
  EXPECT_EQ(CountLog(texts::kModbusStopped), 1) << LogText();
}

TEST_F(ModbusThroughServerTest, AWriteOfSeveralLinesIsOneDeviceWriteOneRecordAndOneLine) {
  StartServer();
  auto reader = LoginClient(kReadPassword, kReadRights);
  ASSERT_TRUE(reader);
  Device->ClearReceived();

  int result = 0;
  std::uint16_t clientPort = 0;
  const std::uint8_t coils[8] = {1, 0, 0, 1, 0, 0, 0, 1};
  RunModbusClients(ModbusPort, {[&](modbus_t* client) {
                     clientPort = LocalPort(client);
                     result = modbus_write_bits(client, 0, 8, coils);
                   }});
  EXPECT_EQ(result, 8) << modbus_strerror(errno) << "\n" << LogText();
  EXPECT_EQ(reader->Read(4), (TBytes{0x00, 0x89, 0, 0}));
  EXPECT_TRUE(reader->ReadFor(200ms).empty()) << "one record, not one per line";
  // One write of the output byte; a poll's queries may stand beside it.
  const TBytes received = Device->Received();
  const auto write = std::find(received.begin(), received.end(), 0x48);
  ASSERT_NE(write, received.end());
  ASSERT_NE(write + 1, received.end());
  EXPECT_EQ(write[1], 0x89);
  EXPECT_EQ(std::count(received.begin(), received.end(), 0x48), 1);
  EXPECT_EQ(CountLog(ModbusPeerText(clientPort) +
                     " hat das Schalten der Ausgabeleitungen 0 (ein), 1 (aus), 2 (aus), 3 "
                     "(ein), 4 (aus), 5 (aus), 6 (aus) und 7 (ein) veranlasst."),
            1)
      << LogText();
}

TEST_F(ModbusThroughServerTest, SilentDeviceAnswersGatewayTargetFailed) {
  StartServer();
  Device->SetSilent(true);
  ASSERT_TRUE(loopback::PumpUntil(
      [&] { return CountLog("Das Kestrion-Interface antwortet nicht.") > 0; }, 3s));
  std::vector<int> errors;
  RunModbusClients(ModbusPort, {[&](modbus_t* client) {
                     std::uint8_t bits[8];
                     for (const int result : {modbus_read_input_bits(client, 0, 8, bits),
                                              modbus_write_bit(client, 0, TRUE)}) {
                       errors.push_back(result == -1 ? errno : 0);
                     }
                   }});
  EXPECT_EQ(errors, (std::vector<int>{EMBXGTAR, EMBXGTAR})) << LogText();
  EXPECT_EQ(Device->Outputs(), 0);
}

// A poller that writes the same value again and again: every write reaches the device and is
// answered, but only the first, which changed the lines, gives a record and a line.
TEST_F(ModbusThroughServerTest, RepeatedWritesOfTheSameValueGiveOneRecordAndOneLine) {
  StartServer();
  auto reader = LoginClient(kReadPassword, kReadRights);
  ASSERT_TRUE(reader);
  const std::size_t linesBefore = LogLines().size();
  Device->ClearReceived();
  std::vector<int> results;
  std::uint16_t clientPort = 0;
  RunModbusClients(ModbusPort, {[&](modbus_t* client) {
                     clientPort = LocalPort(client);
                     for (int i = 0; i < 100; ++i)
                       results.push_back(modbus_write_register(client, 0, 0x81));
                   }});
  EXPECT_EQ(results, std::vector<int>(100, 1)) << LogText();
  const TBytes received = Device->Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), 0x48), 100) << "each was written";
  EXPECT_EQ(reader->Read(4), (TBytes{0x00, 0x81, 0, 0}));
  EXPECT_TRUE(reader->ReadFor(200ms).empty()) << "a record for a write that changed nothing";
  const std::string switched = ModbusPeerText(clientPort) +
                               " hat das Schalten der Ausgabeleitungen 0 (ein), 1 (aus), 2 (aus), "
                               "3 (aus), 4 (aus), 5 (aus), 6 (aus) und 7 (ein) veranlasst.";
  EXPECT_EQ(CountLog(switched), 1) << LogText();
  // Beside it the connection's own two lines, and perhaps the window's record line.
  EXPECT_LE(LogLines().size() - linesBefore, 4u) << LogText();
}

// The status block counts the clients of both ports, as the service's status line does.
TEST_F(ModbusThroughServerTest, TheStatusBlockCountsTheClientsOfBothPorts) {
  StartServer();
  auto reader = LoginClient(kReadPassword, kReadRights);
  ASSERT_TRUE(reader);
  int result = 0;
  std::uint16_t status[4] = {};
  RunModbusClients(ModbusPort, {[&](modbus_t* client) {
                     result = modbus_read_input_registers(client, 4, 4, status);
                   }});
  ASSERT_EQ(result, 4) << LogText();
  EXPECT_EQ(status[0], 1);
  EXPECT_LE(status[1], 2) << "the poll answered a moment ago";
  EXPECT_EQ(status[2], 0);
  EXPECT_EQ(status[3], 2) << "the TCP reader and this Modbus client";
  EXPECT_TRUE(loopback::PumpUntil([&] { return Server->PeerCount("modbus") == 0; }))
      << "gone with its connection";
  ASSERT_EQ(Server->Peers().size(), 1u);
  EXPECT_EQ(Server->Peers()[0].Protocol, "tcp");
}
