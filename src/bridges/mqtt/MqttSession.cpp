// The MQTT network thread's connection: connect with MQTT 5 or 3.1.1, serve, stop, and the
// pause between attempts. Touches the libmosquitto handle and the per-connection record.
#include "bridges/mqtt/MqttSession.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>

#include <poll.h>

#include "bridges/mqtt/MqttAddress.h"
#include "bridges/mqtt/MqttDiscovery.h"

namespace {

using TClock = std::chrono::steady_clock;
using TKind = TMqttEvent::TKind;

constexpr std::chrono::milliseconds kMiscInterval{1000};  // pings and retries
constexpr int kConnectingSliceMs = 100;                   // how often a connecting stop is seen

TKind FailureOf(int code) {
  switch (code) {
    case MOSQ_ERR_EAI:
      return TKind::NameUnknown;
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
      return TKind::TlsFailed;
    default:
      return TKind::Unreachable;
  }
}

// A 3.1.1 broker answers an MQTT 5 CONNECT with its own CONNACK 1, which libmosquitto hands
// on as MQTT 5's "unsupported protocol version".
bool RefusesProtocol(int code) {
  return code == CONNACK_REFUSED_PROTOCOL_VERSION || code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION;
}

TMqttEvent EventOf(TKind kind) {
  TMqttEvent event;
  event.Kind = kind;
  return event;
}

int MillisecondsUntil(TClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
}

std::string HomeAssistantStatus(const TMqttOptions& options) {
  const std::string status = options.DiscoveryPrefix + "/status";
  // A prefix equal to the base would take the bridge's own status for Home Assistant's.
  if (!options.Discovery || options.DiscoveryPrefix == options.Topic) return {};
  return status;
}

}  // namespace

TMqttSession::TMqttSession(TMqttOptions options, TMqttIdentity identity,
                           std::shared_ptr<TMqttLink> link, std::shared_ptr<TMqttLink> predecessor,
                           const TDeviceState& initial)
    : options_(std::move(options)),
      identity_(std::move(identity)),
      port_(MqttBrokerPort(options_)),
      topics_(options_.Topic),
      node_(DiscoveryNodeId(identity_.DeviceId)),
      homeAssistantStatus_(HomeAssistantStatus(options_)),
      formerConfigFilter_(
          identity_.FormerNode != node_ && IsValidTopicBase(options_.DiscoveryPrefix)
              ? DiscoveryConfigFilter(options_.DiscoveryPrefix, identity_.FormerNode)
              : std::string()),
      link_(std::move(link)),
      predecessor_(std::move(predecessor)),
      current_(initial),
      protocol_(MQTT_PROTOCOL_V5) {}

TMqttSession::~TMqttSession() {
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

void TMqttSession::Run() {
  // Two sessions with one client id would take the connection from each other; the old one's
  // "offline" must also come before the new one's "online".
  if (predecessor_) predecessor_->WaitFinished(kPredecessorTimeout);
  predecessor_.reset();

  auto delay = std::chrono::milliseconds(options_.ReconnectDelayMs);
  const auto delayLimit = std::chrono::milliseconds(options_.ReconnectDelayLimitMs);
  // A failure has been reported and no connection was accepted since: the next failures of
  // this outage stay silent. A lost connection always reports, as Connected came before it.
  bool outage = false;
  while (!link_->StopRequested()) {
    TMqttEvent failure;
    connackSeen_ = false;
    const TEnd end = Connection(failure);
    if (end == TEnd::Stopped) break;
    if (end == TEnd::Downgraded) continue;  // at once, in the older protocol
    if (end == TEnd::Lost) {
      delay = std::chrono::milliseconds(options_.ReconnectDelayMs);
      link_->Post(EventOf(TKind::Lost));
      outage = true;
    } else if (!outage) {
      link_->Post(failure);
      outage = true;
    }
    if (!Pause(delay)) break;
    delay = std::min(delay * 2, delayLimit);
  }
  link_->MarkFinished();
}

TMqttSession::TEnd TMqttSession::Connection(TMqttEvent& failure) {
  published_.reset();
  statusOnline_.reset();
  devicePublished_.reset();
  inFlight_.clear();
  subscriptions_.clear();
  stateBehind_ = false;
  announceDue_ = false;
  retainedStatusOnline_ = false;
  retainedClientId_.reset();
  offlineMid_ = -1;
  offlineAcked_ = false;
  mosq_ = mosquitto_new(identity_.ClientId.c_str(), true, this);
  TEnd end = TEnd::Failed;
  if (mosq_ == nullptr) {
    failure.Kind = TKind::Unreachable;
  } else if (Configure(failure)) {
    const int code =
        mosquitto_connect(mosq_, options_.BrokerHost.c_str(), port_, kKeepAliveSeconds);
    if (code != MOSQ_ERR_SUCCESS) {
      failure.Kind = FailureOf(code);
    } else {
      end = AwaitConnack(failure);
      if (end == TEnd::Accepted) end = Serve();
    }
  }
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  if (end != TEnd::Stopped && link_->StopRequested()) end = TEnd::Stopped;
  return end;
}

bool TMqttSession::Configure(TMqttEvent& failure) {
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, protocol_);
  mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
  // libmosquitto sends all that the bound lets through, none waits in its own queue.
  mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, static_cast<int>(kInFlightLimit));
  mosquitto_connect_v5_callback_set(mosq_, &TMqttSession::OnConnect);
  mosquitto_publish_v5_callback_set(mosq_, &TMqttSession::OnPublish);
  mosquitto_subscribe_v5_callback_set(mosq_, &TMqttSession::OnSubscribe);
  mosquitto_message_v5_callback_set(mosq_, &TMqttSession::OnMessage);
  const std::string status = topics_.Status();
  bool ok = mosquitto_will_set(mosq_, status.c_str(), 7, TMqttTopics::kOffline, kQos, true) ==
            MOSQ_ERR_SUCCESS;
  if (ok && !options_.User.empty()) {
    ok = mosquitto_username_pw_set(
             mosq_, options_.User.c_str(),
             options_.Password.empty() ? nullptr : options_.Password.c_str()) == MOSQ_ERR_SUCCESS;
  }
  if (ok && !options_.CaFile.empty()) {
    // The broker's certificate must chain to the CA and name the host we asked for.
    ok = mosquitto_tls_set(mosq_, options_.CaFile.c_str(), nullptr, nullptr, nullptr, nullptr) ==
             MOSQ_ERR_SUCCESS &&
         mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr) == MOSQ_ERR_SUCCESS &&
         mosquitto_tls_insecure_set(mosq_, false) == MOSQ_ERR_SUCCESS;
    if (!ok) failure.Kind = TKind::TlsFailed;
  }
  if (!ok && failure.Kind != TKind::TlsFailed) failure.Kind = TKind::Unreachable;
  return ok;
}

// The TCP (and TLS) connection stands and CONNECT is on its way. mosquitto_loop carries the
// TLS handshake on by itself, so it drives this phase.
TMqttSession::TEnd TMqttSession::AwaitConnack(TMqttEvent& failure) {
  const auto deadline = TClock::now() + kConnackTimeout;
  while (!connackSeen_) {
    if (link_->StopRequested()) return TEnd::Stopped;
    const int code = mosquitto_loop(mosq_, kConnectingSliceMs, 1);
    if (connackSeen_) break;
    if (code != MOSQ_ERR_SUCCESS) {
      failure.Kind = FailureOf(code);
      return TEnd::Failed;
    }
    if (TClock::now() >= deadline) {
      failure.Kind = TKind::Unreachable;
      return TEnd::Failed;
    }
  }
  if (protocol_ == MQTT_PROTOCOL_V5 && RefusesProtocol(connackCode_)) {
    protocol_ = MQTT_PROTOCOL_V311;
    link_->Post(EventOf(TKind::ProtocolFallback));
    return TEnd::Downgraded;
  }
  if (connackCode_ != 0) {
    failure.Kind = TKind::Refused;
    failure.Code = connackCode_;
    return TEnd::Failed;
  }
  link_->Post(EventOf(TKind::Connected));
  return TEnd::Accepted;
}

// The accepted connection, driven by our own poll so that a state from the event loop wakes
// it at once (the eventfd), until the connection ends or a stop comes.
TMqttSession::TEnd TMqttSession::Serve() {
  TakeLatestState();
  SubscribeAll();
  PublishEverything();
  auto nextMisc = TClock::now() + kMiscInterval;
  for (;;) {
    if (link_->StopRequested()) {
      StopCleanly();
      return TEnd::Stopped;
    }
    ApplyStates();
    pollfd fds[2] = {};
    fds[0].fd = mosquitto_socket(mosq_);
    fds[0].events = static_cast<short>((link_->EventsBackedUp() ? 0 : POLLIN) |
                                       (mosquitto_want_write(mosq_) ? POLLOUT : 0));
    fds[1].fd = link_->WakeDescriptor();
    fds[1].events = POLLIN;
    if (fds[0].fd < 0) return TEnd::Lost;
    ::poll(fds, 2, MillisecondsUntil(nextMisc));
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
        mosquitto_loop_read(mosq_, 1) != MOSQ_ERR_SUCCESS) {
      return TEnd::Lost;
    }
    CatchUp();
    if ((fds[0].revents & POLLOUT) != 0 && mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS) {
      return TEnd::Lost;
    }
    if ((fds[1].revents & POLLIN) != 0) link_->ClearWake();
    if (TClock::now() >= nextMisc) {
      if (mosquitto_loop_misc(mosq_) != MOSQ_ERR_SUCCESS) return TEnd::Lost;
      nextMisc = TClock::now() + kMiscInterval;
    }
  }
}

// "offline" on a clean stop, since DISCONNECT keeps the broker from sending the will; it goes
// out also beyond the bound in flight.
void TMqttSession::StopCleanly() {
  ApplyStates();
  const auto deadline = TClock::now() + kStopTimeout;
  Publish({topics_.Status(), TMqttTopics::kOffline}, &offlineMid_);
  bool disconnecting = false;
  while (TClock::now() < deadline) {
    if (offlineAcked_ && !disconnecting) {
      mosquitto_disconnect(mosq_);
      disconnecting = true;
    }
    if (disconnecting && !mosquitto_want_write(mosq_)) return;
    pollfd fd{mosquitto_socket(mosq_), POLLIN, 0};
    if (fd.fd < 0) return;
    if (mosquitto_want_write(mosq_)) fd.events |= POLLOUT;
    ::poll(&fd, 1, MillisecondsUntil(deadline));
    if ((fd.revents & POLLOUT) != 0 && mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS) return;
    if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
        mosquitto_loop_read(mosq_, 1) != MOSQ_ERR_SUCCESS) {
      return;
    }
  }
}

bool TMqttSession::Pause(std::chrono::milliseconds duration) {
  const auto deadline = TClock::now() + duration;
  while (!link_->StopRequested()) {
    const int left = MillisecondsUntil(deadline);
    if (left <= 0) return true;
    pollfd fd{link_->WakeDescriptor(), POLLIN, 0};
    ::poll(&fd, 1, left);
    link_->ClearWake();
    TakeLatestState();  // nothing is kept for the broker but the newest state
  }
  return false;
}

void TMqttSession::TakeLatestState() {
  const std::vector<TDeviceState> states = link_->TakeStates();
  if (!states.empty()) current_ = states.back();
}

void TMqttSession::OnConnect(mosquitto*, void* self, int code, int, const mqtt5__property*) {
  auto* session = static_cast<TMqttSession*>(self);
  session->connackSeen_ = true;
  session->connackCode_ = code;
}

void TMqttSession::OnPublish(mosquitto*, void* self, int mid, int reason, const mqtt5__property*) {
  auto* session = static_cast<TMqttSession*>(self);
  if (mid == session->offlineMid_) session->offlineAcked_ = true;
  session->Acknowledged(mid, reason);
}

void TMqttSession::OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                               const mqtt5__property*) {
  static_cast<TMqttSession*>(self)->Subscribed(mid, count, granted);
}

void TMqttSession::OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                             const mqtt5__property*) {
  static_cast<TMqttSession*>(self)->HandleMessage(*message);
}
