// What the Modbus/TCP server tells of itself rather than of the device's lines: the status
// block (input registers 4 to 7), the device identification (function 0x2B/0x0E), and
// exception replies built for every function code.
#include <chrono>
#include <string>
#include <vector>

#include "ModbusFixture.h"
#include "bridges/modbus/ModbusTexts.h"

using namespace std::chrono_literals;
using loopback::TBytes;

namespace {

// The PDU of the reply to one request with that PDU, raw on a connection of its own.
class ModbusStatusTest : public TModbusTest {
 protected:
  ModbusStatusTest() { Host.State = Answering(0x0F, 0x3C, 7, 9); }
  TBytes Ask(const TBytes& pdu) {
    if (!client_) client_ = ConnectRaw();
    if (!client_ || !client_->Send(Frame(pdu))) return {};
    const TBytes header = client_->Read(7);
    if (header.size() != 7) return {};
    const std::size_t length = (header[4] << 8 | header[5]) - 1u;
    return client_->Read(length);
  }
  // The four status registers, or nothing when the read was refused.
  std::vector<unsigned> StatusBlock() {
    const TBytes reply = Ask({0x04, 0x00, 0x04, 0x00, 0x04});
    if (reply.size() != 10 || reply[0] != 0x04) return {};
    std::vector<unsigned> registers;
    for (int i = 0; i < 4; ++i) registers.push_back(reply[2 + 2 * i] << 8 | reply[3 + 2 * i]);
    return registers;
  }

 private:
  std::unique_ptr<loopback::TLoopbackClient> client_;
};

TBytes Text(const std::string& text) { return TBytes(text.begin(), text.end()); }

TBytes Join(std::vector<TBytes> parts) {
  TBytes joined;
  for (const TBytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// The device available, the seconds since its last answer, the reconnects (modulo 65536) and
// the clients of both ports.
TEST_F(ModbusStatusTest, TheStatusBlockTellsHowTheDeviceAndTheServerStand) {
  Host.LastAnswer = std::chrono::steady_clock::now() - 5s;
  Host.Counters().Reconnects = 65537;
  Host.TcpPeers = 2;
  StartServer();
  const std::vector<unsigned> status = StatusBlock();
  ASSERT_EQ(status.size(), 4u) << LogText();
  EXPECT_EQ(status[0], 1u);
  EXPECT_GE(status[1], 5u);
  EXPECT_LE(status[1], 6u);
  EXPECT_EQ(status[2], 1u);
  EXPECT_EQ(status[3], 3u) << "two TCP clients and this Modbus connection";
}

// While the device does not answer, the status block still does (everything else is 0x0B);
// a device that never answered is 65535 seconds ago.
TEST_F(ModbusStatusTest, TheStatusBlockIsServedWhileTheDeviceIsAway) {
  StartServer();
  Host.SetState({.Link = TDeviceLink::Connected});  // the poll failed
  EXPECT_EQ(StatusBlock(), (std::vector<unsigned>{0, 65535, 0, 1}));
  EXPECT_EQ(Ask({0x04, 0x00, 0x00, 0x00, 0x04}), (TBytes{0x84, 0x0B}));
  EXPECT_EQ(Ask({0x04, 0x00, 0x03, 0x00, 0x02}), (TBytes{0x84, 0x0B})) << "not the block alone";
  EXPECT_EQ(Ask({0x2B, 0x0E, 0x04, 0x00}).size(), 7u + 1 + 1 + 8) << "the identification is";
}

struct TReplyCase {
  const char* Name;
  TBytes Request;  // PDU
  TBytes Reply;    // PDU
};

const TBytes kBasicObjects =
    Join({{0x00, 8},
          Text("Kestrion"),
          {0x01, 15},
          Text("Kestrion-Server"),
          {0x02, static_cast<std::uint8_t>(std::string(KESTRION_VERSION).size())},
          Text(KESTRION_VERSION)});

const TReplyCase kReplyCases[] = {
    {"BasicStream",
     {0x2B, 0x0E, 0x01, 0x00},
     Join({{0x2B, 0x0E, 0x01, 0x81, 0x00, 0x00, 0x03}, kBasicObjects})},
    {"StreamFromAnUnknownObjectStartsOver",
     {0x2B, 0x0E, 0x01, 0x09},
     Join({{0x2B, 0x0E, 0x01, 0x81, 0x00, 0x00, 0x03}, kBasicObjects})},
    {"OneObject",
     {0x2B, 0x0E, 0x04, 0x01},
     Join({{0x2B, 0x0E, 0x04, 0x81, 0x00, 0x00, 0x01, 0x01, 15}, Text("Kestrion-Server")})},
    {"AnObjectThatIsNot", {0x2B, 0x0E, 0x04, 0x03}, {0xAB, 0x02}},
    {"AnUnknownAccessCode", {0x2B, 0x0E, 0x05, 0x00}, {0xAB, 0x03}},
    {"AnotherMeiType", {0x2B, 0x0D, 0x01, 0x00}, {0xAB, 0x01}},
    {"ShortIdentificationRequest", {0x2B, 0x0E, 0x01}, {0xAB, 0x03}},
    // Function bytes with the exception bit set keep it, and are answered as unknown.
    {"Function0x81", {0x81, 0x00, 0x00}, {0x81, 0x01}},
    {"Function0xFF", {0xFF}, {0xFF, 0x01}},
    {"Function0x2A", {0x2A, 0x00}, {0xAA, 0x01}},
    // Function 5 checks its value before its address.
    {"CoilBadValueAndAddress", {0x05, 0x00, 0x08, 0x12, 0x34}, {0x85, 0x03}},
    {"CoilBadAddress", {0x05, 0x00, 0x08, 0xFF, 0x00}, {0x85, 0x02}},
    {"CoilBadValue", {0x05, 0x00, 0x01, 0x12, 0x34}, {0x85, 0x03}},
};

class ModbusReplyTest : public ModbusStatusTest,
                        public ::testing::WithParamInterface<TReplyCase> {};

TEST_P(ModbusReplyTest, AnswersWithThePdu) {
  Options.Writable = true;
  StartServer();
  EXPECT_EQ(Ask(GetParam().Request), GetParam().Reply) << LogText();
  EXPECT_TRUE(Host.Switches.empty());
}

INSTANTIATE_TEST_SUITE_P(Replies, ModbusReplyTest, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
