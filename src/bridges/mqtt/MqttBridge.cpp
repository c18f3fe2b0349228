// The event loop's side of the MQTT bridge: start and stop, states to the network thread,
// its events to the host's log and to SwitchOutputs. Touches host_, link_ and receiver_.
#include "bridges/mqtt/MqttBridge.h"

#include <mosquitto.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include <QObject>

#include "bridges/mqtt/MqttTexts.h"
#include "bridges/mqtt/MqttAddress.h"
#include "bridges/mqtt/MqttLink.h"
#include "bridges/mqtt/MqttMessages.h"
#include "bridges/mqtt/MqttSession.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Exception.h"

namespace {

using TKind = TMqttEvent::TKind;

constexpr const char* kProtocol = "mqtt";  // for the host's counters

// How long the destructor waits for the network thread: a stop's own bound and a little.
constexpr std::chrono::milliseconds kExitWait =
    std::chrono::duration_cast<std::chrono::milliseconds>(TMqttSession::kStopTimeout) +
    std::chrono::milliseconds(500);

// CONNACK codes of MQTT 3.1.1 for a bad user name or password and for a refused client.
constexpr int kBadCredentials = 4;
constexpr int kNotAuthorised = 5;

bool IsUtf8(const std::string& text) {
  return mosquitto_validate_utf8(text.data(), static_cast<int>(text.size())) == MOSQ_ERR_SUCCESS;
}

// Never cleaned up: a network thread that is still ending at exit may use the library.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string ClientIdOf(const TMqttOptions& options, std::uint16_t tcpPort) {
  return options.ClientId.empty() ? DefaultMqttClientId(LocalHostName(), tcpPort)
                                  : options.ClientId;
}

}  // namespace

TMqttBridge::TMqttBridge(TMqttOptions options, std::uint16_t tcpPort)
    : options_(std::move(options)),
      clientId_(ClientIdOf(options_, tcpPort)),
      brokerText_(MqttBrokerText(options_.BrokerHost, MqttBrokerPort(options_))) {}

TMqttBridge::~TMqttBridge() {
  Stop();
  // A thread caught in a connect that never completes is left to end by itself.
  if (previous_) previous_->WaitFinished(kExitWait);
}

void TMqttBridge::CheckSettings() const {
  if (options_.BrokerHost.empty()) throw vcl::Exception(texts::kMqttBadBroker);
  if (!IsValidTopicBase(options_.Topic)) throw vcl::Exception(texts::kMqttBadTopic);
  if (options_.Discovery && !IsValidTopicBase(options_.DiscoveryPrefix)) {
    throw vcl::Exception(texts::kMqttBadDiscoveryPrefix);
  }
  if (clientId_.empty() || clientId_.size() > 65535 || !IsUtf8(clientId_)) {
    throw vcl::Exception(texts::kMqttBadClientId);
  }
  if (options_.User.size() > 65535 || !IsUtf8(options_.User)) {
    throw vcl::Exception(texts::kMqttBadUser);
  }
  if (!options_.Password.empty() && options_.User.empty()) {
    throw vcl::Exception(texts::kMqttPasswordWithoutUser);
  }
  if (!options_.CaFile.empty()) {
    std::FILE* file = std::fopen(options_.CaFile.c_str(), "rb");
    if (file == nullptr) throw vcl::Exception(texts::kMqttCaFileUnreadable + options_.CaFile);
    std::fclose(file);
  }
}

void TMqttBridge::Start(TBridgeHost& host) {
  if (IsRunning()) return;
  CheckSettings();
  InitLibrary();
  auto link = std::make_shared<TMqttLink>();
  auto receiver = std::make_unique<QObject>();
  QObject* target = receiver.get();
  link->Attach([target, this] {
    QMetaObject::invokeMethod(
        target, [this] { vcl::Application->Guard(nullptr, [this] { DeliverEvents(); }); },
        Qt::QueuedConnection);
  });
  try {
    auto session =
        std::make_shared<TMqttSession>(options_, clientId_, link, previous_, host.DeviceState());
    std::thread([session] { session->Run(); }).detach();
  } catch (const std::exception&) {
    throw vcl::Exception(texts::kMqttNotStarted);
  }
  host_ = &host;
  link_ = std::move(link);
  receiver_ = std::move(receiver);
  previous_.reset();
  stateWatch_ = host.Events().States.Subscribe(
      [this](const TDeviceState& state) { DeviceStateChanged(state); });
  host.AddMessage(
      texts::kMqttStartedPrefix + brokerText_ + texts::kMqttStartedMiddle + clientId_ + ".",
      TSeverity::Notice);
}

void TMqttBridge::Stop() {
  if (!IsRunning()) return;
  // Detached first, so that no wake-up is posted to the receiver while it goes.
  stateWatch_.Cancel();
  link_->Detach();
  receiver_.reset();
  link_->RequestStop();
  previous_ = std::move(link_);
  TBridgeHost* host = host_;
  host_ = nullptr;
  host->AddMessage(texts::kMqttStopped, TSeverity::Notice);
}

void TMqttBridge::DeviceStateChanged(const TDeviceState& state) {
  if (IsRunning()) link_->PushState(state);
}

void TMqttBridge::DeliverEvents() {
  if (!IsRunning()) return;
  const std::shared_ptr<TMqttLink> link = link_;
  for (const TMqttEvent& event : link->TakeEvents()) {
    if (link_ != link) return;  // stopped by what an event did
    Deliver(event);
  }
}

void TMqttBridge::Deliver(const TMqttEvent& event) {
  switch (event.Kind) {
    case TKind::Connected:
      host_->AddMessage(texts::kMqttConnectionPrefix + brokerText_ + texts::kMqttConnectedSuffix,
                        TSeverity::Notice);
      break;
    case TKind::Lost:
      host_->AddMessage(texts::kMqttConnectionPrefix + brokerText_ + texts::kMqttLostSuffix,
                        TSeverity::Warning);
      break;
    case TKind::Unreachable:
      host_->AddMessage(texts::kMqttBrokerPrefix + brokerText_ + texts::kMqttUnreachableSuffix,
                        TSeverity::Warning);
      break;
    case TKind::NameUnknown:
      host_->AddMessage(texts::kMqttNameUnknownPrefix + brokerText_ + texts::kMqttNameUnknownSuffix,
                        TSeverity::Warning);
      break;
    case TKind::TlsFailed:
      host_->AddMessage(texts::kMqttTlsPrefix + brokerText_ + texts::kMqttTlsFailedSuffix,
                        TSeverity::Warning);
      break;
    case TKind::Refused:
      if (event.Code == kBadCredentials || event.Code == kNotAuthorised) {
        host_->AddMessage(texts::kMqttBrokerPrefix + brokerText_ + texts::kMqttNotAuthorisedSuffix,
                          TSeverity::Warning);
      } else {
        host_->AddMessage(texts::kMqttBrokerPrefix + brokerText_ + texts::kMqttRefusedMiddle +
                              std::to_string(event.Code) + texts::kMqttRefusedSuffix,
                          TSeverity::Warning);
      }
      break;
    case TKind::Command:
      SwitchFromCommand(event);
      break;
    case TKind::BadPayload:
      host_->AddMessage(texts::kMqttCommandPrefix + event.Topic + texts::kMqttBadPayloadSuffix,
                        TSeverity::Warning);
      break;
    case TKind::RetainedCommand:
      host_->AddMessage(texts::kMqttCommandPrefix + event.Topic + texts::kMqttRetainedSuffix,
                        TSeverity::Warning);
      break;
    case TKind::UnknownLine:
      host_->AddMessage(texts::kMqttUnknownLine, TSeverity::Warning);
      break;
  }
}

void TMqttBridge::SwitchFromCommand(const TMqttEvent& event) {
  const auto mask = static_cast<std::uint8_t>(1u << event.Line);
  ++host_->Counters().Commands[kProtocol];
  // Whether it went out, MQTT has nobody to tell: the host has logged a failure.
  host_->SwitchOutputs(TSwitchRequest{mask, static_cast<std::uint8_t>(event.On ? mask : 0),
                                      texts::kMqttCommandPrefix + event.Topic, kProtocol, {}});
}
