// What the broker delivers to the MQTT network thread: commands, other bridges' client ids,
// Home Assistant's status, and configs left under the former discovery node. Touches the
// per-connection record of what the broker kept.
#include <mosquitto.h>

#include "bridges/mqtt/MqttDiscovery.h"
#include "bridges/mqtt/MqttSession.h"

namespace {

using TKind = TMqttEvent::TKind;

// Other client ids warned of, at most: whoever publishes ids at random fills neither the log
// nor the memory.
constexpr std::size_t kSharedWithLimit = 16;

bool Matches(const std::string& filter, std::string_view topic) {
  bool result = false;
  const std::string text(topic);
  return mosquitto_topic_matches_sub(filter.c_str(), text.c_str(), &result) == MOSQ_ERR_SUCCESS &&
         result;
}

}  // namespace

void TMqttSession::HandleMessage(const mosquitto_message& message) {
  const std::string_view topic = message.topic != nullptr ? message.topic : "";
  const std::string_view payload(static_cast<const char*>(message.payload),
                                 message.payload != nullptr ? message.payloadlen : 0);
  // Subscribed as today, without "retain as published": the flag says the broker kept it.
  const bool retained = message.retain;
  if (topic == topics_.Status()) {
    if (retained) {
      retainedStatusOnline_ = payload == TMqttTopics::kOnline;
      CheckSharedBase();
    }
  } else if (topic == topics_.ClientId()) {
    ClientIdArrived(payload, retained);
  } else if (!homeAssistantStatus_.empty() && topic == homeAssistantStatus_) {
    // Home Assistant's birth; a kept one is older than the announcement at connect.
    if (!retained && payload == TMqttTopics::kOnline) PublishDiscovery();
  } else if (IsFormerConfig(topic)) {
    // Our own clearing comes back empty.
    if (!payload.empty() && Fits(1)) Publish({std::string(topic), ""});
  } else if (options_.Writable) {
    HandleCommand(topic, payload, retained);
  }
}

// Another bridge's id, live (it has just connected) or kept by the broker while the kept
// status says a bridge is online: someone else publishes under our base. Ours, left over
// from a power loss, does not count.
void TMqttSession::ClientIdArrived(std::string_view clientId, bool retained) {
  if (clientId.empty() || clientId == identity_.ClientId) return;
  if (retained) {
    retainedClientId_ = std::string(clientId);
    CheckSharedBase();
    return;
  }
  if (sharedWith_.size() < kSharedWithLimit && sharedWith_.insert(std::string(clientId)).second) {
    TMqttEvent event;
    event.Kind = TKind::SharedBase;
    event.Other = std::string(clientId);
    link_->Post(std::move(event));
  }
}

void TMqttSession::CheckSharedBase() {
  if (!retainedClientId_ || !retainedStatusOnline_) return;
  const std::string other = *retainedClientId_;
  retainedClientId_.reset();
  ClientIdArrived(other, false);
}

void TMqttSession::HandleCommand(std::string_view topic, std::string_view payload, bool retained) {
  const bool outputs = topic == topics_.OutputsCommand();
  if (!outputs && !Matches(topics_.CommandFilter(), topic)) return;
  // Clearing a stored command: nothing to do, nothing to say.
  if (payload.empty()) return;
  TMqttEvent event;
  event.Topic = std::string(topic);
  const std::optional<int> line = outputs ? std::optional<int>(-1) : topics_.CommandLine(topic);
  if (!line) {
    event.Kind = TKind::UnknownLine;
  } else if (retained) {
    event.Kind = TKind::RetainedCommand;
    event.Line = *line;
  } else {
    event.Line = *line;
    const std::optional<TMqttCommand> command =
        outputs ? OutputsCommand(payload) : LineCommand(*line, payload);
    event.Kind = command ? TKind::Command : TKind::BadPayload;
    if (command) event.Command = *command;
  }
  link_->Post(std::move(event));
}

bool TMqttSession::IsFormerConfig(std::string_view topic) const {
  return !formerConfigFilter_.empty() && Matches(formerConfigFilter_, topic);
}
