// Framing over raw loopback sockets: requests split, pipelined, malformed or never finished,
// peers that do not read, and the connection limit. Whatever one peer does, the others are
// served at once.
#include <sys/resource.h>

#include <chrono>
#include <ostream>

#include "ModbusFixture.h"
#include "bridges/modbus/ModbusTexts.h"

using namespace std::chrono_literals;
using loopback::TBytes;
using loopback::TLoopbackClient;

namespace {

// The listener's reason, shared by every network face.
constexpr const char* kNoDescriptors =
    "Dem Programm stehen keine weiteren Dateideskriptoren zur Verfügung.";

const TDeviceState kState = Answering(0xA5, 0x3C, 200, 7);

TBytes Join(std::initializer_list<TBytes> parts) {
  TBytes joined;
  for (const TBytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

const TBytes kReadCoils = Frame({0x01, 0x00, 0x00, 0x00, 0x08});
const TBytes kReadCoilsReply = {0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x01, 0x01, 0x01, 0x3C};

}  // namespace

TEST_F(TModbusTest, PipelinedRequestsAreAnsweredInOrderEachWithItsOwnUnit) {
  Host.State = kState;
  Options.Writable = true;
  StartServer();
  auto client = ConnectRaw();
  ASSERT_TRUE(client);
  // One send; the quantity and length errors must not cost the requests behind them.
  const TBytes requests = Join({
      Frame({0x01, 0x00, 0x00, 0x00, 0x00}, 1),       // no coil at all
      Frame({0x02, 0x00, 0x00, 0x00, 0x08}, 2, 17),   // the inputs
      Frame({0x03, 0x00, 0x00, 0x00, 0x7E}, 3, 0),    // 126 registers: more than allowed
      Frame({0x04, 0x00, 0x00, 0x00, 0x04}, 4, 255),  // the input registers
      Frame({0x10, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00, 0x01, 0x00, 0x02}, 5),  // 4 bytes for 1
      Frame({0x01, 0x00, 0x00}, 6),  // the quantity missing
      Frame({0x07}, 7),              // read exception status: not served
      Frame({0x0F, 0x00, 0x00, 0x00, 0x02, 0x01, 0x03, 0x00}, 8),  // a byte more than counted
      Frame({0x01, 0x00, 0x00, 0x00, 0x08}, 9),
  });
  ASSERT_TRUE(client->Send(requests));
  const TBytes expected = {
      0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x01, 0x81, 0x03,        //
      0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x11, 0x02, 0x01, 0xA5,  //
      0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x83, 0x03,        //
      0x00, 0x04, 0x00, 0x00, 0x00, 0x0B, 0xFF, 0x04, 0x08,        //
      0x00, 0xC8, 0x00, 0x07, 0x00, 0xA5, 0x00, 0x3C,              //
      0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x01, 0x90, 0x03,        //
      0x00, 0x06, 0x00, 0x00, 0x00, 0x03, 0x01, 0x81, 0x03,        //
      0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x01, 0x87, 0x01,        //
      0x00, 0x08, 0x00, 0x00, 0x00, 0x03, 0x01, 0x8F, 0x03,        //
      0x00, 0x09, 0x00, 0x00, 0x00, 0x04, 0x01, 0x01, 0x01, 0x3C,  //
  };
  EXPECT_EQ(client->Read(expected.size()), expected);
  EXPECT_TRUE(client->ReadFor(50ms).empty());
  EXPECT_TRUE(Host.Switches.empty());
  EXPECT_FALSE(client->PeerEnded());
}

TEST_F(TModbusTest, HalfRequestOfOnePeerHoldsUpNobody) {
  Host.State = kState;
  Options.Writable = true;
  StartServer();
  auto slow = ConnectRaw();
  ASSERT_TRUE(slow);
  ASSERT_TRUE(slow->Send(TBytes(kReadCoils.begin(), kReadCoils.begin() + 5)));
  loopback::PumpFor(20ms);

  int readResult = 0;
  int writeResult = 0;
  WithClient([&](modbus_t* client) {
    std::uint8_t bits[8];
    readResult = modbus_read_input_bits(client, 0, 8, bits);
    writeResult = modbus_write_bit(client, 0, TRUE);
  });
  EXPECT_EQ(readResult, 8);
  EXPECT_EQ(writeResult, 1);
  EXPECT_FALSE(slow->PeerEnded());

  // The half it sent was kept: the rest completes the request.
  ASSERT_TRUE(slow->Send(TBytes(kReadCoils.begin() + 5, kReadCoils.end())));
  TBytes reply = kReadCoilsReply;
  reply.back() = 0x3D;  // with the coil the other client switched on
  EXPECT_EQ(slow->Read(reply.size()), reply);
}

// --- a header that cannot be Modbus/TCP: closed at once, without a reply

struct TBadHeaderCase {
  const char* name;
  TBytes bytes;
  TBytes replies;  // to the good requests before it
};

void PrintTo(const TBadHeaderCase& c, std::ostream* out) { *out << c.name; }

const TBadHeaderCase kBadHeaderCases[] = {
    {"ProtocolOne", {0x00, 0x01, 0x00, 0x01, 0x00, 0x06, 0x01, 0x01, 0x00, 0x00, 0x00, 0x08}, {}},
    {"ProtocolOneBeforeItsLength", {0x00, 0x01, 0x00, 0x01}, {}},
    {"LengthZero", {0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, {}},
    {"LengthOne", {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01}, {}},
    {"Length255", {0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x01}, {}},
    {"AfterAGoodRequest", Join({kReadCoils, {0x00, 0x02, 0x12, 0x34, 0x00, 0x06}}),
     kReadCoilsReply},
};

class ModbusBadHeaderTest : public TModbusTest,
                            public ::testing::WithParamInterface<TBadHeaderCase> {};

TEST_P(ModbusBadHeaderTest, ClosesTheConnectionAtOnceWithoutAReply) {
  const TBadHeaderCase& c = GetParam();
  Host.State = kState;
  StartServer();  // with the request time-out of 10 s, far beyond the waits here
  auto client = ConnectRaw();
  ASSERT_TRUE(client);
  const std::uint16_t clientPort = client->LocalPort();
  ASSERT_TRUE(client->Send(c.bytes));
  EXPECT_EQ(client->Read(c.replies.size() + 1, 2s), c.replies);
  EXPECT_TRUE(client->PeerEnded());
  EXPECT_EQ(Host.Count(ModbusPeerText(clientPort) + texts::kModbusBadHeader), 1) << LogText();
  EXPECT_EQ(Server->ConnectionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Headers, ModbusBadHeaderTest, ::testing::ValuesIn(kBadHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a request that never completes: closed by its time-out

struct TIncompleteCase {
  const char* name;
  TBytes bytes;
  TBytes replies;
};

void PrintTo(const TIncompleteCase& c, std::ostream* out) { *out << c.name; }

const TIncompleteCase kIncompleteCases[] = {
    {"ShortHeader", {0x00, 0x01, 0x00}, {}},
    {"LengthPastTheFrame", {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x01}, {}},
    {"AfterAGoodRequest", Join({kReadCoils, {0x00, 0x02, 0x00}}), kReadCoilsReply},
};

class ModbusIncompleteTest : public TModbusTest,
                             public ::testing::WithParamInterface<TIncompleteCase> {};

TEST_P(ModbusIncompleteTest, ClosesTheConnectionWhenTheRequestTimeOutPasses) {
  const TIncompleteCase& c = GetParam();
  Host.State = kState;
  Options.RequestTimeoutMs = 300;
  StartServer();
  auto client = ConnectRaw();
  ASSERT_TRUE(client);
  const std::uint16_t clientPort = client->LocalPort();
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(client->Send(c.bytes));
  EXPECT_EQ(client->Read(c.replies.size()), c.replies);
  EXPECT_TRUE(client->WaitForEnd(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
  EXPECT_EQ(Host.Count(ModbusPeerText(clientPort) + texts::kModbusRequestTimedOut), 1) << LogText();
  EXPECT_EQ(Server->ConnectionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, ModbusIncompleteTest, ::testing::ValuesIn(kIncompleteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TModbusTest, RequestTimeOutCountsFromItsFirstByteNotItsLatest) {
  Host.State = kState;
  Options.RequestTimeoutMs = 300;
  StartServer();
  auto client = ConnectRaw();
  ASSERT_TRUE(client);
  // A byte every 100 ms: each gap is well within the time-out, the whole request is not.
  for (std::size_t i = 0; i + 1 < kReadCoils.size() && Server->ConnectionCount() > 0; ++i) {
    client->SendNow(std::string_view(reinterpret_cast<const char*>(&kReadCoils[i]), 1));
    loopback::PumpFor(100ms);
  }
  EXPECT_EQ(Server->ConnectionCount(), 0u);
  EXPECT_TRUE(client->WaitForEnd(1s));
  EXPECT_EQ(Host.Count(ModbusPeerText(client->LocalPort()) + texts::kModbusRequestTimedOut), 1)
      << LogText();
}

TEST_F(TModbusTest, PeerThatLeavesItsRepliesUnreadIsClosed) {
  Host.State = kState;
  StartServer();
  auto greedy = ConnectRaw(4096);
  ASSERT_TRUE(greedy);
  const std::uint16_t greedyPort = greedy->LocalPort();
  ASSERT_TRUE(greedy->ShrinkServerSendBuffer(4096));
  const std::string line = ModbusPeerText(greedyPort) + texts::kModbusNotReading;
  // Requests by the hundred, never a reply read, until the server gives up on the peer.
  TBytes batch;
  for (int i = 0; i < 100; ++i) batch.insert(batch.end(), kReadCoils.begin(), kReadCoils.end());
  for (int round = 0; round < 200 && Host.Count(line) == 0; ++round) {
    if (!greedy->Send(batch, 1s)) break;
  }
  EXPECT_TRUE(loopback::PumpUntil([&] { return Host.Count(line) == 1; })) << LogText();
  EXPECT_EQ(Server->ConnectionCount(), 0u);

  int result = 0;
  WithClient([&](modbus_t* client) {
    std::uint8_t bits[8];
    result = modbus_read_bits(client, 0, 8, bits);
  });
  EXPECT_EQ(result, 8);
}

TEST_F(TModbusTest, ConnectionsBeyondTheLimitAreClosedAndLoggedOncePerSpell) {
  Host.State = kState;
  StartServer();
  std::vector<std::unique_ptr<TLoopbackClient>> clients;
  // Each from an address of its own, so that the limit per address does not come first.
  for (std::size_t i = 0; i < TModbusServer::kConnectionLimit; ++i) {
    clients.push_back(ConnectRaw(0, kDistinctSources + static_cast<std::uint32_t>(i)));
    ASSERT_TRUE(clients.back());
  }
  const std::string line = texts::kModbusConnectionLimitPrefix +
                           std::to_string(TModbusServer::kConnectionLimit) +
                           texts::kModbusConnectionLimitSuffix;
  auto expectTurnedAway = [&] {
    TLoopbackClient extra;
    ASSERT_TRUE(extra.Connect(Port));
    EXPECT_TRUE(extra.WaitForEnd(2s));
  };
  expectTurnedAway();
  expectTurnedAway();
  EXPECT_EQ(Host.Count(line), 1);
  EXPECT_EQ(Server->ConnectionCount(), TModbusServer::kConnectionLimit);

  // A place comes free: the next one is served, which ends the spell.
  clients.front().reset();
  ASSERT_TRUE(loopback::PumpUntil(
      [&] { return Server->ConnectionCount() < TModbusServer::kConnectionLimit; }));
  clients.front() = ConnectRaw();
  ASSERT_TRUE(clients.front());
  ASSERT_TRUE(clients.front()->Send(kReadCoils));
  EXPECT_EQ(clients.front()->Read(kReadCoilsReply.size()), kReadCoilsReply);
  expectTurnedAway();
  EXPECT_EQ(Host.Count(line), 2);
}

TEST_F(TModbusTest, RunningOutOfDescriptorsPausesAcceptingAndLogsOnce) {
  Host.State = kState;
  StartServer();
  const std::string line = std::string(texts::kModbusAcceptFailed) + kNoDescriptors;
  TLoopbackClient client;
  {
    // Room for the client's own socket, none for the server's end of it.
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(loopback::LowestFreeDescriptor()) + 1;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    const bool connected = client.Connect(Port);
    const bool reported = loopback::PumpUntil([&] { return Host.Count(line) >= 1; });
    loopback::PumpFor(1500ms);  // past the retry pause
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(reported) << LogText();
    EXPECT_EQ(Host.Count(line), 1) << "reported with every retry\n" << LogText();
    EXPECT_EQ(Server->ConnectionCount(), 0u);
  }
  // With a descriptor free again, the waiting connection is taken and served.
  EXPECT_TRUE(loopback::PumpUntil([&] { return Server->ConnectionCount() == 1; })) << LogText();
  ASSERT_TRUE(client.Send(kReadCoils));
  EXPECT_EQ(client.Read(kReadCoilsReply.size()), kReadCoilsReply);
}
