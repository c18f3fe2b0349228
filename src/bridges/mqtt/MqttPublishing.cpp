// The MQTT network thread's publications and subscriptions: what a connection owes, every
// change of the state within the bound in flight, the whole state once the broker caught up,
// and the reason codes the broker answers with. Touches the per-connection record.
#include <mosquitto.h>

#include "bridges/mqtt/MqttDiscovery.h"
#include "bridges/mqtt/MqttSession.h"

namespace {

using TKind = TMqttEvent::TKind;

constexpr int kFirstFailure = 0x80;  // reason codes from here on refuse
// What one discovery announcement publishes: 18 configs and 8 emptied ones.
constexpr std::size_t kDiscoveryMessages = 26;

}  // namespace

void TMqttSession::SubscribeAll() {
  // The status first: its retained value is known when a retained client id arrives.
  Subscribe(topics_.Status());
  Subscribe(topics_.ClientId());
  if (!formerConfigFilter_.empty()) Subscribe(formerConfigFilter_);
  if (!homeAssistantStatus_.empty()) Subscribe(homeAssistantStatus_);
  if (options_.Writable) {
    Subscribe(topics_.CommandFilter());
    Subscribe(topics_.OutputsCommand());
  }
}

void TMqttSession::Subscribe(const std::string& filter) {
  int mid = 0;
  if (mosquitto_subscribe(mosq_, &mid, filter.c_str(), kQos) == MOSQ_ERR_SUCCESS) {
    subscriptions_[mid] = filter;
  }
}

void TMqttSession::PublishEverything() {
  if (options_.Discovery) {
    PublishDiscovery();
  } else if (IsValidTopicBase(options_.DiscoveryPrefix)) {
    for (const TMqttMessage& message : DiscoveryClearing(options_.DiscoveryPrefix, node_)) {
      Publish(message);
    }
  }
  Publish({topics_.ClientId(), identity_.ClientId});
  ApplyState(current_);
}

void TMqttSession::PublishDiscovery() {
  if (!Fits(kDiscoveryMessages)) {
    announceDue_ = true;
    return;
  }
  for (const TMqttMessage& message :
       DiscoveryMessages(topics_, options_.DiscoveryPrefix,
                         {identity_.DeviceId, identity_.DeviceName}, options_.Writable)) {
    Publish(message);
  }
}

void TMqttSession::ApplyStates() {
  for (const TDeviceState& state : link_->TakeStates()) {
    current_ = state;
    ApplyState(state);
  }
}

void TMqttSession::ApplyState(const TDeviceState& state) {
  if (stateBehind_) return;
  std::vector<TMqttMessage> messages;
  if (state.Available) messages = StateMessages(topics_, published_, state);
  const std::string device = DeviceText(state);
  if (devicePublished_ != device) messages.push_back({topics_.Device(), device});
  // Last: "online" vouches for the values before it.
  if (statusOnline_ != state.Available) {
    messages.push_back(
        {topics_.Status(), state.Available ? TMqttTopics::kOnline : TMqttTopics::kOffline});
  }
  if (!Fits(messages.size())) {
    stateBehind_ = true;
    TMqttEvent event;
    event.Kind = TKind::Behind;
    link_->Post(std::move(event));
    return;
  }
  for (const TMqttMessage& message : messages) Publish(message);
  if (state.Available) published_ = state;
  devicePublished_ = device;
  statusOnline_ = state.Available;
}

void TMqttSession::CatchUp() {
  if ((!stateBehind_ && !announceDue_) || inFlight_.size() > kInFlightLimit / 2) return;
  if (announceDue_) {
    announceDue_ = false;
    PublishDiscovery();
  }
  if (stateBehind_) {
    // What the broker kept is some mixture of what was sent: everything again.
    stateBehind_ = false;
    published_.reset();
    statusOnline_.reset();
    devicePublished_.reset();
    ApplyState(current_);
    TMqttEvent event;
    event.Kind = TKind::CaughtUp;
    link_->Post(std::move(event));
  }
}

void TMqttSession::Publish(const TMqttMessage& message, int* mid) {
  int sent = 0;
  if (mosquitto_publish(mosq_, &sent, message.Topic.c_str(),
                        static_cast<int>(message.Payload.size()), message.Payload.data(), kQos,
                        true) == MOSQ_ERR_SUCCESS) {
    inFlight_[sent] = message.Topic;
  }
  if (mid != nullptr) *mid = sent;
}

void TMqttSession::Acknowledged(int mid, int reason) {
  const auto found = inFlight_.find(mid);
  if (found == inFlight_.end()) return;
  const std::string topic = std::move(found->second);
  inFlight_.erase(found);
  if (reason >= kFirstFailure) Refused(TKind::PublishRefused, RefusalTopic(topic), reason);
}

void TMqttSession::Subscribed(int mid, int count, const int* granted) {
  const auto found = subscriptions_.find(mid);
  if (found == subscriptions_.end()) return;
  const std::string filter = std::move(found->second);
  subscriptions_.erase(found);
  // One filter per SUBSCRIBE: one code.
  if (count >= 1 && granted[0] >= kFirstFailure) {
    Refused(TKind::SubscribeRefused, filter, granted[0]);
  }
}

void TMqttSession::Refused(TKind kind, const std::string& topic, int reason) {
  // Publications and subscriptions of one topic are told apart by the kind.
  const std::string key = (kind == TKind::PublishRefused ? "p " : "s ") + topic;
  if (!refusals_.emplace(key, reason).second) return;
  TMqttEvent event;
  event.Kind = kind;
  event.Topic = topic;
  event.Code = reason;
  link_->Post(std::move(event));
}

std::string TMqttSession::RefusalTopic(const std::string& topic) const {
  const std::string prefix = options_.DiscoveryPrefix + "/";
  if (!topic.starts_with(prefix) || !topic.ends_with("/config")) return topic;
  // prefix/component/node/object/config
  const std::string rest = topic.substr(prefix.size());
  const std::size_t first = rest.find('/');
  const std::size_t second = first == std::string::npos ? first : rest.find('/', first + 1);
  if (second == std::string::npos) return topic;
  return DiscoveryConfigFilter(options_.DiscoveryPrefix,
                               rest.substr(first + 1, second - first - 1));
}
