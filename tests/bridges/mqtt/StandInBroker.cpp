// The stand-in broker: its listener, one poll loop over its connections, and the few packets
// it understands (CONNECT, SUBSCRIBE, PUBLISH, PINGREQ, DISCONNECT). Touches its sockets and
// its record of what it was sent.
#include "StandInBroker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace mqtt_test {

namespace {

// Plays an MQTT broker on a loopback port, answering just enough for a client to connect,
// subscribe and publish, with refusals chosen by the settings. One thread runs Serve: it polls,
// receives into a connection's In, lets TakePackets cut out whole packets and queue replies in Out
// through Answer, and sends them with Flush. The connections belong to that thread alone, while
// the protocol levels and published messages are shared with the callers under mutex_. A PUBLISH
// is recorded but not passed on to subscribers.
constexpr std::uint8_t kConnect = 1, kConnack = 2, kPublish = 3, kPuback = 4, kSubscribe = 8,
                       kSuback = 9, kPingreq = 12, kPingresp = 13, kDisconnect = 14;
constexpr int kPollMs = 20;  // how often the stop is seen

// A reader over one packet's body; a short body reads as nothing.
class TReader {
 public:
  // Keeps only a view, so the body must outlive the reader.
  explicit TReader(std::string_view body) : body_(body) {}
  std::optional<std::uint32_t> Byte() {
    if (pos_ >= body_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(body_[pos_++]);
  }
  std::optional<std::uint32_t> Two() {
    // Initialised from left to right, so the high byte is read first: 0x01 0x2C gives 1 << 8 | 44
    // = 300.
    const auto high = Byte(), low = Byte();
    if (!high || !low) return std::nullopt;
    return *high << 8 | *low;
  }
  std::optional<std::string> String() {
    const auto length = Two();
    if (!length || pos_ + *length > body_.size()) return std::nullopt;
    std::string text(body_.substr(pos_, *length));
    pos_ += *length;
    return text;
  }
  // MQTT 5's properties: a variable byte length and as many bytes, skipped.
  bool SkipProperties() {
    std::uint32_t length = 0;
    // Seven bits a byte, lowest group first, with the high bit set while more follow: 0x80 0x01 is
    // 0 | 1 << 7 = 128. At most four bytes are read.
    for (int shift = 0; shift < 28; shift += 7) {
      const auto byte = Byte();
      if (!byte) return false;
      length |= (*byte & 0x7F) << shift;
      if ((*byte & 0x80) == 0) break;
    }
    if (pos_ + length > body_.size()) return false;
    pos_ += length;
    return true;
  }
  std::string Rest() const { return std::string(body_.substr(pos_)); }
  bool AtEnd() const { return pos_ >= body_.size(); }

 private:
  std::string_view body_;
  std::size_t pos_ = 0;
};

std::string Two(std::uint32_t value) {
  return {static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
}

}  // namespace

TStandInBroker::TStandInBroker(TStandInSettings settings) : settings_(std::move(settings)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // The port stays 0, so the system picks a free one, and getsockname reads it back for port_.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  // Started last, because Serve polls the listener from its first round.
  thread_ = std::thread([this] { Serve(); });
}

TStandInBroker::~TStandInBroker() {
  stop_.store(true);
  // Joined before the listener is closed, since Serve uses it until it sees stop_.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

std::vector<int> TStandInBroker::ProtocolLevels() const {
  std::lock_guard lock(mutex_);
  return levels_;
}

std::vector<std::pair<std::string, std::string>> TStandInBroker::Published() const {
  std::lock_guard lock(mutex_);
  return published_;
}

void TStandInBroker::Serve() {
  std::vector<TConnection> connections;
  while (!stop_.load()) {
    // Rebuilt each round with the listener first, so connection i is at fds[i + 1].
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (const TConnection& c : connections) {
      // POLLOUT is asked for only with something to send; an idle socket is nearly always writable
      // and would end each poll at once.
      fds.push_back({c.Fd, static_cast<short>(POLLIN | (c.Out.empty() ? 0 : POLLOUT)), 0});
    }
    ::poll(fds.data(), fds.size(), kPollMs);
    // Only the connections polled for; one accepted now is polled the next time.
    const std::size_t polled = connections.size();
    if ((fds[0].revents & POLLIN) != 0) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        connections.emplace_back();
        connections.back().Fd = fd;
      }
    }
    for (std::size_t i = 0; i < polled; ++i) {
      TConnection& c = connections[i];
      bool keep = true;
      if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[4096];
        const ssize_t got = ::recv(c.Fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          keep = false;
        } else {
          c.In.append(buffer, static_cast<std::size_t>(got));
          keep = TakePackets(c);
        }
      }
      if (keep) keep = Flush(c);
      // Closed by a FIN after the answer, never a reset that could overtake it.
      if (keep && c.Closing && c.Out.empty() && !c.ShutDown) {
        ::shutdown(c.Fd, SHUT_WR);
        c.ShutDown = true;
      }
      if (!keep) {
        ::close(c.Fd);
        // Only marked here: erasing inside the loop would shift the indexes that fds still relies
        // on.
        c.Fd = -1;
      }
    }
    // Reading and resetting in one step makes a request drop the connections once, including one
    // accepted in this round.
    if (drop_.exchange(false)) {
      for (TConnection& c : connections) {
        ::close(c.Fd);
        c.Fd = -1;
      }
    }
    std::erase_if(connections, [](const TConnection& c) { return c.Fd < 0; });
  }
  for (const TConnection& c : connections) ::close(c.Fd);
}

// False tells Serve to close the connection at once, after a DISCONNECT or a malformed body. True
// keeps it, be it to wait for more bytes or to send a last answer. It loops because one recv may
// bring several packets.
bool TStandInBroker::TakePackets(TConnection& c) {
  for (;;) {
    // The fixed header: the type and a variable byte length.
    std::size_t length = 0, pos = 1;
    bool whole = false;
    for (int shift = 0; pos < c.In.size() && shift < 28; shift += 7) {
      const auto byte = static_cast<std::uint8_t>(c.In[pos++]);
      length |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        whole = true;
        break;
      }
    }
    // Nothing has been taken from In yet, so the header is simply decoded again when more bytes
    // arrive.
    if (!whole || c.In.size() < pos + length) return true;  // the rest comes later
    const auto first = static_cast<std::uint8_t>(c.In[0]);
    const std::string body = c.In.substr(pos, length);
    c.In.erase(0, pos + length);
    TReader in(body);
    const std::uint8_t type = first >> 4;
    if (type == kConnect) {
      const auto name = in.String();
      const auto level = in.Byte();
      if (!name || !level) return false;
      c.Level = static_cast<int>(*level);
      {
        std::lock_guard lock(mutex_);
        levels_.push_back(c.Level);
      }
      if (c.Level == 5 && !settings_.SpeaksMqtt5) {
        // As 3.1.1 says: its own CONNACK with "unacceptable protocol version", then close.
        Answer(c, kConnack, std::string("\x00\x01", 2));
        // With true returned, Serve still flushes the CONNACK and then shuts down its side; false
        // would close before the answer was sent.
        c.Closing = true;
        return true;
      }
      const std::string code(1, static_cast<char>(settings_.ConnackCode));
      Answer(c, kConnack, std::string(1, '\0') + code + (c.Level == 5 ? std::string(1, '\0') : ""));
      if (settings_.ConnackCode != 0) c.Closing = true;
    } else if (type == kSubscribe) {
      const auto mid = in.Two();
      if (!mid || (c.Level == 5 && !in.SkipProperties())) return false;
      std::string codes;
      while (!in.AtEnd()) {
        const auto filter = in.String();
        const auto options = in.Byte();
        if (!filter || !options) return false;
        const auto code = settings_.SubackCodes.find(*filter);
        // One code per filter, in the order asked; a filter without a setting is granted QoS 1.
        codes += static_cast<char>(code != settings_.SubackCodes.end() ? code->second : 1);
      }
      Answer(c, kSuback, Two(*mid) + (c.Level == 5 ? std::string(1, '\0') : "") + codes);
    } else if (type == kPublish) {
      const int qos = first >> 1 & 3;
      const auto topic = in.String();
      // QoS 0 carries no packet id, so a 0 takes its place and the check below fails only on a
      // short body.
      const auto mid = qos > 0 ? in.Two() : std::optional<std::uint32_t>(0);
      if (!topic || !mid || (c.Level == 5 && !in.SkipProperties())) return false;
      {
        std::lock_guard lock(mutex_);
        published_.emplace_back(*topic, in.Rest());
      }
      const auto reason = settings_.PubackCodes.find(*topic);
      if (qos == 1) {
        Answer(c, kPuback,
               Two(*mid) + (c.Level == 5 && reason != settings_.PubackCodes.end()
                                ? std::string(1, static_cast<char>(reason->second))
                                : ""));
      }
    } else if (type == kPingreq) {
      Answer(c, kPingresp, "");
    } else if (type == kDisconnect) {
      return false;
    }
  }
}

// Only queues the packet. The do loop writes a length byte even for an empty body, so PINGRESP is
// 0xD0 0x00; a body of 300 bytes gets 0xAC 0x02.
void TStandInBroker::Answer(TConnection& c, std::uint8_t type, const std::string& body) {
  c.Out += static_cast<char>(type << 4);
  std::size_t length = body.size();
  do {
    auto byte = static_cast<std::uint8_t>(length & 0x7F);
    length >>= 7;
    if (length > 0) byte |= 0x80;
    c.Out += static_cast<char>(byte);
  } while (length > 0);
  c.Out += body;
}

bool TStandInBroker::Flush(TConnection& c) {
  while (!c.Out.empty()) {
    // MSG_NOSIGNAL turns writing to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    const ssize_t sent = ::send(c.Fd, c.Out.data(), c.Out.size(), MSG_NOSIGNAL);
    // A full send buffer is no failure: the rest stays in Out until poll reports the socket
    // writable.
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    c.Out.erase(0, static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace mqtt_test
