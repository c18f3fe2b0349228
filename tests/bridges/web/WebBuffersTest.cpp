// What a plain connection's socket does with the bytes the face writes: straight to the
// kernel, the rest in order after what the kernel would not take, a frame's header in the
// same segment as its payload or alone where none follows; and what a live view and an idle
// keep-alive connection keep of their sockets' buffers once the bytes are gone. The peers are
// raw POSIX sockets, which allocate nothing in this process.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackClient.h"
#include "WebFixture.h"

namespace webtest {
namespace {

constexpr const char* kLargeAsset = "/uPlot.iife.min.js";

std::string Text(const loopback::TBytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Reads until the headers' end; what came beyond them stays in rest.
std::string ReadHeaders(loopback::TLoopbackClient& client, std::string& rest) {
  std::string data;
  while (data.find("\r\n\r\n") == std::string::npos) {
    const loopback::TBytes got = client.Read(1);
    if (got.empty()) return {};
    data += Text(got);
  }
  rest.clear();
  return data;
}

// One HTTP response: its status and body (by Content-Length); status 0 when none came whole.
struct TRawReply {
  int Status = 0;
  std::string Body;
};

TRawReply ReadReply(loopback::TLoopbackClient& client) {
  std::string rest;
  const std::string headers = ReadHeaders(client, rest);
  if (headers.rfind("HTTP/1.1 ", 0) != 0) return {};
  const std::size_t at = headers.find("Content-Length: ");
  if (at == std::string::npos) return {};
  const std::size_t length = std::stoul(headers.substr(at + 16));
  TRawReply reply;
  reply.Body = Text(client.Read(length));
  if (reply.Body.size() == length) reply.Status = std::stoi(headers.substr(9, 3));
  return reply;
}

// A live view over a raw socket: it sends the upgrade and masked frames, and takes the
// server's frames apart.
class TRawView {
 public:
  struct TFrame {
    std::uint8_t Opcode = 0;
    std::string Payload;
  };

  bool Open(std::uint16_t port, const std::string& cookie) {
    if (!client_.Connect(port)) return false;
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    if (!client_.Send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Origin: " +
                      origin + "\r\nCookie: " + cookie + "\r\n\r\n")) {
      return false;
    }
    std::string rest;
    return ReadHeaders(client_, rest).rfind("HTTP/1.1 101", 0) == 0;
  }
  // The next frame of the server; opcode 0 when none came whole in time.
  TFrame Next() {
    TFrame frame;
    const loopback::TBytes head = client_.Read(2);
    if (head.size() < 2) return frame;
    std::size_t length = head[1] & 0x7F;
    const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extra > 0) {
      const loopback::TBytes bytes = client_.Read(extra);
      if (bytes.size() < extra) return frame;
      length = 0;
      for (const std::uint8_t byte : bytes) length = (length << 8) | byte;
    }
    frame.Payload = Text(client_.Read(length));
    if (frame.Payload.size() == length) frame.Opcode = head[0] & 0x0F;
    return frame;
  }
  // The first frame of opcode, passing the others.
  TFrame NextOf(std::uint8_t opcode) {
    for (TFrame frame = Next(); frame.Opcode != 0; frame = Next()) {
      if (frame.Opcode == opcode) return frame;
    }
    return {};
  }
  // A client frame, masked as a client's must be.
  bool Send(std::uint8_t opcode, const std::string& payload) {
    const std::uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    std::string frame = {static_cast<char>(0x80 | opcode),
                         static_cast<char>(0x80 | payload.size())};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += payload[i] ^ mask[i % 4];
    return client_.Send(frame);
  }

 private:
  loopback::TLoopbackClient client_;
};

class TWebBuffersTest : public TWebTest {
 protected:
  void SetUp() override {
    TWebTest::SetUp();
    StartWeb();
  }
  static std::size_t HeapInUse() { return mallinfo2().uordblks; }
  // The heap each of peers took since before, in bytes.
  static long PerPeer(std::size_t before, int peers) {
    const long grown = static_cast<long>(HeapInUse()) - static_cast<long>(before);
    return grown / peers;
  }
};

TEST_F(TWebBuffersTest, ResponsesTheKernelTakesOnlyInPartArriveWholeAndInOrder) {
  const THttpReply reference = Request(Get(kLargeAsset));
  ASSERT_EQ(reference.Status, 200);
  ASSERT_GT(reference.Body.size(), 16384u);
  loopback::TLoopbackClient client;
  ASSERT_TRUE(client.Connect(WebPort, 4096));
  // Small buffers on both ends: most of each response waits in the socket's own buffer.
  ASSERT_TRUE(loopback::PumpUntil([&] { return client.ShrinkServerSendBuffer(4096); }));
  constexpr int kRequests = 4;
  std::string requests;
  for (int i = 0; i < kRequests; ++i) requests += Get(kLargeAsset).toStdString();
  ASSERT_TRUE(client.Send(requests));
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    const TRawReply reply = ReadReply(client);
    ASSERT_EQ(reply.Status, 200);
    EXPECT_TRUE(reply.Body == reference.Body);
  }
}

TEST_F(TWebBuffersTest, APingIsAnsweredWithItsPongEmptyOrNot) {
  const std::string cookie = LoginCookie(kReadPassword);
  TRawView view;
  ASSERT_TRUE(view.Open(WebPort, cookie));
  ASSERT_NE(view.NextOf(0x1).Payload.find("\"type\":\"hello\""), std::string::npos);
  // An empty pong is a header alone, which waits for no payload.
  for (const std::string payload : {"", "Hallo"}) {
    SCOPED_TRACE(payload);
    ASSERT_TRUE(view.Send(0x9, payload));
    const TRawView::TFrame pong = view.NextOf(0xA);
    EXPECT_EQ(pong.Opcode, 0xA);
    EXPECT_EQ(pong.Payload, payload);
  }
}

// Qt keeps a 16 KiB read chunk and a 32 KiB write chunk of every socket that was ever read
// and written, for as long as it is open; the face gives both back.
TEST_F(TWebBuffersTest, ViewsAndIdleConnectionsKeepNoBufferOfTheirSockets) {
  constexpr int kPeers = 20;
  constexpr long kMostPerView = 20 * 1024;
  constexpr long kMostPerConnection = 10 * 1024;
  const std::string cookie = LoginCookie(kReadPassword);
  {
    // The first of each kind makes what every later one shares.
    TRawView view;
    ASSERT_TRUE(view.Open(WebPort, cookie));
    ASSERT_NE(view.NextOf(0x1).Opcode, 0);
    loopback::TLoopbackClient idle;
    ASSERT_TRUE(idle.Connect(WebPort));
    ASSERT_TRUE(idle.Send(Get("/healthz").toStdString()));
    ASSERT_EQ(ReadReply(idle).Status, 200);
  }
  ASSERT_TRUE(loopback::PumpUntil([&] { return Face->ConnectionCount() == 0; }));

  std::size_t before = HeapInUse();
  std::vector<std::unique_ptr<TRawView>> views;
  for (int i = 0; i < kPeers; ++i) {
    views.push_back(std::make_unique<TRawView>());
    ASSERT_TRUE(views.back()->Open(WebPort, cookie));
    ASSERT_NE(views.back()->NextOf(0x1).Opcode, 0);
  }
  EXPECT_LE(PerPeer(before, kPeers), kMostPerView) << "a live view";

  before = HeapInUse();
  std::vector<std::unique_ptr<loopback::TLoopbackClient>> connections;
  for (int i = 0; i < kPeers; ++i) {
    connections.push_back(std::make_unique<loopback::TLoopbackClient>());
    ASSERT_TRUE(connections.back()->Connect(WebPort));
    ASSERT_TRUE(connections.back()->Send(Get("/healthz").toStdString()));
    ASSERT_EQ(ReadReply(*connections.back()).Status, 200);
  }
  EXPECT_LE(PerPeer(before, kPeers), kMostPerConnection) << "an idle keep-alive connection";
}

}  // namespace
}  // namespace webtest
