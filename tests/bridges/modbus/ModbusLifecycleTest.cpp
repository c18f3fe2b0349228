// Start and stop: one log line each, a start that cannot listen says why and leaves nothing
// behind, a stop closes every connection and frees the port at once.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>

#include "ModbusFixture.h"
#include "bridges/modbus/ModbusTexts.h"
#include "platform/vcl/Exception.h"

using namespace std::chrono_literals;

namespace {

// The listener's reasons, shared by every network face.
constexpr const char* kPortInUse = "Der Port wird bereits von einem anderen Programm verwendet.";
constexpr const char* kAddressNotLocal =
    "Die IP gehört zu keiner Netzwerkschnittstelle dieses Rechners.";
constexpr const char* kPortNeedsRight =
    "Für Ports unter 1024 fehlt dem Programm das Recht (cap_net_bind_service).";

// Opens the start line and every start failure alike, so each message names address and port
// first; the tests append only what follows.
std::string ServerText(const std::string& address, std::uint16_t port) {
  return texts::kModbusServerPrefix + address + texts::kModbusAndPort + std::to_string(port);
}

// True when this process may not listen below 1024, so that the refusal can be shown.
bool LowPortsRefused() {
  // Tries the bind itself, on port 1 of the loopback address, rather than looking at the user id,
  // because the right can also come from a capability or a system setting.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(1);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only EACCES counts as refused, so a port 1 already in use does not. errno is meaningful only
  // once bind has failed, and it is read before close, which could overwrite it.
  const bool refused =
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EACCES;
  ::close(fd);
  return refused;
}

}  // namespace

TEST_F(TModbusTest, StartAndStopLogOneLineEachAndStopClosesTheConnections) {
  StartServer();
  ASSERT_TRUE(Server->IsRunning());
  // Compares the whole log, so a second line at the start fails the test as well as a wrong one.
  EXPECT_EQ(Host.Log, std::vector<std::string>{ServerText("127.0.0.1", Port) +
                                               texts::kModbusStartedReadOnly});
  auto client = ConnectRaw();
  ASSERT_TRUE(client);

  Server->Stop();
  EXPECT_FALSE(Server->IsRunning());
  EXPECT_EQ(Host.Log.back(), texts::kModbusStopped);
  EXPECT_TRUE(client->WaitForEnd(2s));
  Server->Stop();  // at exit, after the server's own stop: nothing more
  EXPECT_EQ(Host.Log.size(), 3u) << "the start, the client's connection, the stop";

  // The port is free at once, for the next start.
  Host.Log.clear();
  // The same server object is started again on the same port, with the first connection only just
  // closed.
  Server->Start(Host);
  EXPECT_TRUE(Server->IsRunning()) << LogText();
  EXPECT_EQ(Host.Log.size(), 1u);
}

TEST_F(TModbusTest, WritableServerSaysSoWhenItStarts) {
  Options.Writable = true;
  StartServer();
  EXPECT_EQ(Host.Log, std::vector<std::string>{ServerText("127.0.0.1", Port) +
                                               texts::kModbusStartedWritable});
}

TEST_F(TModbusTest, DestroyingARunningServerReleasesItsSocketsSilently) {
  // Counted before the start, so that the listening socket, the accepted connection and the
  // client's own socket all have to be gone at the end.
  const int descriptors = loopback::OpenDescriptorCount();
  StartServer();
  auto client = ConnectRaw();
  ASSERT_TRUE(client);
  // Taken once the client is connected, so its connect line is already included and any line
  // written by the destructor would show.
  const std::size_t lines = Host.Log.size();
  Server.reset();
  EXPECT_TRUE(client->WaitForEnd(2s));
  // The client's socket belongs to this process too and must be closed before descriptors are
  // compared.
  client.reset();
  EXPECT_EQ(loopback::OpenDescriptorCount(), descriptors);
  EXPECT_EQ(Host.Log.size(), lines);
}

// --- a start that cannot listen

struct TStartFailureCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string address;
  const char* reason;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
// bytes; it has to stay in the namespace of the type.
void PrintTo(const TStartFailureCase& c, std::ostream* out) { *out << c.name; }

const TStartFailureCase kStartFailureCases[] = {
    {"PortInUse", "127.0.0.1", kPortInUse},
    {"AddressOfAnotherMachine", "192.0.2.1", kAddressNotLocal},
    {"OctetAbove255", "127.0.0.256", texts::kModbusNoIPv4Address},
    {"HostName", "localhost", texts::kModbusNoIPv4Address},
    {"IPv6", "::1", texts::kModbusNoIPv4Address},
    {"Empty", "", texts::kModbusNoIPv4Address},
};

class ModbusStartFailureTest : public TModbusTest,
                               public ::testing::WithParamInterface<TStartFailureCase> {};

TEST_P(ModbusStartFailureTest, RaisesWithThePortAndTheReasonAndLeavesNothingOpen) {
  const TStartFailureCase& c = GetParam();
  // Held open for the whole test. In the PortInUse case it causes the failure; the other cases
  // borrow its number, which is a real port, and fail on their address.
  loopback::TLoopbackListener other;  // another program on a port of 127.0.0.1
  TModbusOptions options;
  options.ListenAddress = c.address;
  options.Port = other.Port();
  TModbusServer server(options);
  // Taken with the other listener open and the server built, so a difference can only come from
  // the failed start.
  const int descriptors = loopback::OpenDescriptorCount();
  try {
    server.Start(Host);
    ADD_FAILURE() << "started";
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(),
              ServerText(c.address, other.Port()) + texts::kModbusStartFailed + c.reason);
  }
  EXPECT_FALSE(server.IsRunning());
  EXPECT_EQ(loopback::OpenDescriptorCount(), descriptors);
  EXPECT_TRUE(Host.Log.empty());
}

INSTANTIATE_TEST_SUITE_P(Start, ModbusStartFailureTest, ::testing::ValuesIn(kStartFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TModbusTest, PortZeroIsRefused) {
  TModbusServer server(TModbusOptions{});
  try {
    server.Start(Host);
    ADD_FAILURE() << "started";
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(),
              ServerText("127.0.0.1", 0) + texts::kModbusStartFailed + texts::kModbusNoPort);
  }
}

TEST_F(TModbusTest, PortBelow1024WithoutTheRightSaysWhatIsMissing) {
  // A process run as root, or on a system that opens low ports to everybody, would not get the
  // refusal, so there is nothing to check there.
  if (!LowPortsRefused()) GTEST_SKIP() << "this process may listen below 1024";
  TModbusOptions options;
  options.Port = 502;
  TModbusServer server(options);
  try {
    server.Start(Host);
    ADD_FAILURE() << "started";
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(),
              ServerText("127.0.0.1", 502) + texts::kModbusStartFailed + kPortNeedsRight);
  }
}
