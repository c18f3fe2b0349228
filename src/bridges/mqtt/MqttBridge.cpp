// The event loop's side of the MQTT bridge: start and stop, states to the network thread,
// its events to the host's log and to SwitchOutputs. Touches host_, link_, receiver_, the
// ignored commands' lines and the switches on their way.
#include "bridges/mqtt/MqttBridge.h"

#include <mosquitto.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <QObject>

#include "bridges/mqtt/MqttAddress.h"
#include "bridges/mqtt/MqttLink.h"
#include "bridges/mqtt/MqttMessages.h"
#include "bridges/mqtt/MqttSession.h"
#include "bridges/mqtt/MqttTexts.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Exception.h"

namespace {

using TKind = TMqttEvent::TKind;

constexpr const char* kProtocol = "mqtt";  // for the host's counters
constexpr const char* kBehindKey = "";     // no topic is empty

// How long the destructor waits for the network thread: a stop's own bound and a little.
constexpr std::chrono::milliseconds kExitWait =
    std::chrono::duration_cast<std::chrono::milliseconds>(TMqttSession::kStopTimeout) +
    std::chrono::milliseconds(500);

// CONNACK codes of MQTT 3.1.1 for a bad user name or password and for a refused client, and
// MQTT 5's for the same.
constexpr int kBadCredentials = 4;
constexpr int kNotAuthorised = 5;
constexpr int kBadCredentials5 = 0x86;
constexpr int kNotAuthorised5 = 0x87;

// The codes of both protocol versions are tested together, so the caller need not know which
// version the connection used.
bool IsLoginRefusal(int code) {
  return code == kBadCredentials || code == kNotAuthorised || code == kBadCredentials5 ||
         code == kNotAuthorised5;
}

// MQTT 5's reason codes of a refused PUBACK or SUBACK, as the log names them.
std::string ReasonText(int code) {
  // A code without a text of its own is shown as a decimal number: 0x9E appears as 158.
  switch (code) {
    case 0x80:
      return texts::kMqttReasonUnspecified;
    case 0x83:
      return texts::kMqttReasonBrokerError;
    case 0x87:
      return texts::kMqttReasonNotAuthorised;
    case 0x8F:
      return texts::kMqttReasonBadFilter;
    case 0x90:
      return texts::kMqttReasonBadTopic;
    case 0x91:
      return texts::kMqttReasonIdInUse;
    case 0x97:
      return texts::kMqttReasonQuota;
    case 0x99:
      return texts::kMqttReasonPayloadFormat;
    case 0xA2:
      return texts::kMqttReasonNoWildcards;
    default:
      return texts::kMqttReasonCode + std::to_string(code);
  }
}

bool IsUtf8(const std::string& text) {
  return mosquitto_validate_utf8(text.data(), static_cast<int>(text.size())) == MOSQ_ERR_SUCCESS;
}

// Never cleaned up: a network thread that is still ending at exit may use the library.
void InitLibrary() {
  // Several bridges, or one started again, share this single initialisation of the process.
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// For strings that must not be empty. The length is tested before IsUtf8, which narrows the size
// to int; 65535 is the most that MQTT's two-byte length prefix can express.
bool IsMqttString(const std::string& text) {
  return !text.empty() && text.size() <= 65535 && IsUtf8(text);
}

}  // namespace

// The identity and the broker text are built from the member options_, since the parameter has
// been moved from by then. options_ must therefore stay declared before both of them in the class.
TMqttBridge::TMqttBridge(TMqttOptions options, std::uint16_t tcpPort)
    : options_(std::move(options)),
      identity_(MqttIdentityOf(options_, tcpPort)),
      brokerText_(MqttBrokerText(options_.BrokerHost, MqttBrokerPort(options_))) {}

TMqttBridge::~TMqttBridge() {
  // Moves a running link into previous_, so the wait below covers a run ended just now as well as
  // one stopped earlier.
  Stop();
  // A thread caught in a connect that never completes is left to end by itself.
  if (previous_) previous_->WaitFinished(kExitWait);
}

// Start calls this before it creates anything, so a refused setting leaves the bridge as it was.
// The first setting that fails decides the text of the exception.
void TMqttBridge::CheckSettings() const {
  if (options_.BrokerHost.empty()) throw vcl::Exception(texts::kMqttBadBroker);
  if (!IsValidTopicBase(options_.Topic)) throw vcl::Exception(texts::kMqttBadTopic);
  if (options_.Discovery && !IsValidTopicBase(options_.DiscoveryPrefix)) {
    throw vcl::Exception(texts::kMqttBadDiscoveryPrefix);
  }
  if (!IsMqttString(identity_.ClientId)) throw vcl::Exception(texts::kMqttBadClientId);
  if (!IsMqttString(identity_.DeviceId)) throw vcl::Exception(texts::kMqttBadDeviceId);
  // An empty user is allowed and means no login, which is why IsMqttString does not serve here.
  if (options_.User.size() > 65535 || !IsUtf8(options_.User)) {
    throw vcl::Exception(texts::kMqttBadUser);
  }
  // MQTT 3.1.1 does not allow a password without a user name.
  if (!options_.Password.empty() && options_.User.empty()) {
    throw vcl::Exception(texts::kMqttPasswordWithoutUser);
  }
  if (!options_.CaFile.empty()) {
    // Opened only to find out now, with a clear text, that the file cannot be read; its contents
    // are not looked at.
    std::FILE* file = std::fopen(options_.CaFile.c_str(), "rb");
    if (file == nullptr) throw vcl::Exception(texts::kMqttCaFileUnreadable + options_.CaFile);
    std::fclose(file);
  }
}

// Everything that can be refused happens on local objects first. The members are filled only once
// the network thread runs, so an exception up to that point leaves no half-started bridge. Calling
// it while running does nothing.
void TMqttBridge::Start(TBridgeHost& host) {
  if (IsRunning()) return;
  CheckSettings();
  InitLibrary();
  auto link = std::make_shared<TMqttLink>();
  auto receiver = std::make_unique<QObject>();
  QObject* target = receiver.get();
  // The wake-up may come from the network thread. The queued call carries it over to the
  // receiver's thread, where host_ and the other members may be touched. Qt drops calls still
  // queued for a receiver that has been destroyed, so none reaches the bridge after Stop.
  link->Attach([target, this] {
    QMetaObject::invokeMethod(
        target, [this] { vcl::Application->Guard(nullptr, [this] { DeliverEvents(); }); },
        Qt::QueuedConnection);
  });
  try {
    // The session is given the device's state as it is now, because the subscription to later
    // states is made only further down. It also gets the link of the run before, if there was one.
    auto session =
        std::make_shared<TMqttSession>(options_, identity_, link, previous_, host.DeviceState());
    // The thread's own shared pointer keeps the session alive after this function returns. Nobody
    // joins the thread; its end is waited for through the link, in the destructor.
    std::thread([session] { session->Run(); }).detach();
  } catch (const std::exception&) {
    throw vcl::Exception(texts::kMqttNotStarted);
  }
  host_ = &host;
  link_ = std::move(link);
  receiver_ = std::move(receiver);
  previous_.reset();
  repeatedLines_ = std::make_unique<TRepeatedLines>(
      [this](const std::string& key, int count) { RepeatedAgain(key, count); },
      std::chrono::milliseconds(options_.RepeatedLinesWindowMs));
  // A new counter for each run: a switch of an earlier run that completes late counts down its own
  // old object and not this one.
  pending_ = std::make_shared<TPendingSwitches>();
  behindWritten_ = false;
  stateWatch_ = host.Events().States.Subscribe(
      [this](const TDeviceState& state) { DeviceStateChanged(state); });
  host.AddMessage(texts::kMqttStartedPrefix + brokerText_ + texts::kMqttStartedMiddle +
                      identity_.ClientId + texts::kMqttStartedDeviceId + identity_.DeviceId + ".",
                  TSeverity::Notice);
}

// The order matters: first the sources of new work are cut off, then the thread is asked to end,
// then the open counts are written, and host_ is cleared last. It does not wait for the thread, so
// the event loop is not held up.
void TMqttBridge::Stop() {
  if (!IsRunning()) return;
  // Detached first, so that no wake-up is posted to the receiver while it goes.
  stateWatch_.Cancel();
  link_->Detach();
  receiver_.reset();
  link_->RequestStop();
  // Kept for the next Start, which hands it to the new session, and for the destructor, which
  // waits on it.
  previous_ = std::move(link_);
  repeatedLines_->Flush();  // the counts still open, while host_ is there to write them
  repeatedLines_.reset();
  // Switches still on their way hold their own reference to the counter, so their completion stays
  // valid after this.
  pending_.reset();
  TBridgeHost* host = host_;
  host_ = nullptr;
  // The id is zeroed before the host is called, so the row is reported gone once only.
  if (brokerPeer_ != 0) host->PeerWent(std::exchange(brokerPeer_, 0));
  host->AddMessage(texts::kMqttStopped, TSeverity::Notice);
}

void TMqttBridge::DeviceStateChanged(const TDeviceState& state) {
  if (IsRunning()) link_->PushState(state);
}

void TMqttBridge::DeliverEvents() {
  if (!IsRunning()) return;
  // This reference keeps the link alive when handling an event stops the bridge, and gives the
  // loop something to compare with.
  const std::shared_ptr<TMqttLink> link = link_;
  for (const TMqttEvent& event : link->TakeEvents()) {
    // Comparing the links also notices a stop followed by a new start, where link_ is set again
    // but belongs to another run. The events left over from the old run are dropped.
    if (link_ != link) return;  // stopped by what an event did
    Deliver(event);
  }
}

// Runs on the event loop and relies on DeliverEvents having checked that the bridge is running,
// since host_ is used without a test. Events that a peer can repeat at will go through
// repeatedLines_; changes of the connection are logged every time.
void TMqttBridge::Deliver(const TMqttEvent& event) {
  switch (event.Kind) {
    case TKind::Connected:
      host_->AddMessage(texts::kMqttConnectionPrefix + brokerText_ + texts::kMqttConnectedSuffix,
                        TSeverity::Notice);
      // The broker connection is one row of the server's peers while it stands.
      if (brokerPeer_ == 0) {
        brokerPeer_ = host_->PeerCame(
            TPeer{kProtocol, options_.BrokerHost, MqttBrokerPort(options_), options_.Writable});
      }
      behindWritten_ = false;  // a new connection starts with the whole state anyway
      break;
    case TKind::Lost:
      host_->AddMessage(texts::kMqttConnectionPrefix + brokerText_ + texts::kMqttLostSuffix,
                        TSeverity::Warning);
      host_->PeerWent(std::exchange(brokerPeer_, 0));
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
      // A refused login gets a text of its own, while any other refusal is logged with its number.
      if (IsLoginRefusal(event.Code)) {
        host_->AddMessage(texts::kMqttBrokerPrefix + brokerText_ + texts::kMqttNotAuthorisedSuffix,
                          TSeverity::Warning);
      } else {
        host_->AddMessage(texts::kMqttBrokerPrefix + brokerText_ + texts::kMqttRefusedMiddle +
                              std::to_string(event.Code) + texts::kMqttRefusedSuffix,
                          TSeverity::Warning);
      }
      break;
    case TKind::ProtocolFallback:
      host_->AddMessage(texts::kMqttBrokerPrefix + brokerText_ + texts::kMqttProtocolFallbackSuffix,
                        TSeverity::Notice);
      break;
    case TKind::PublishRefused:
    case TKind::SubscribeRefused:
      host_->AddMessage(texts::kMqttBrokerPrefix + brokerText_ +
                            (event.Kind == TKind::PublishRefused ? texts::kMqttPublishRefused
                                                                 : texts::kMqttSubscribeRefused) +
                            event.Topic + texts::kMqttRefusedBecause + ReasonText(event.Code) + ".",
                        TSeverity::Warning);
      break;
    case TKind::SharedBase:
      host_->AddMessage(texts::kMqttSharedBasePrefix + event.Other + texts::kMqttSharedBaseMiddle +
                            options_.Topic + texts::kMqttSharedBaseSuffix,
                        TSeverity::Warning);
      break;
    case TKind::Behind:
      // Only the first report within the window is written at once; further ones are counted and
      // come out through RepeatedAgain.
      if (repeatedLines_->Note(kBehindKey)) {
        host_->AddMessage(texts::kMqttBrokerPrefix + brokerText_ + texts::kMqttBehindSuffix,
                          TSeverity::Warning);
        // Set only when the line was really written, so that the log has no "caught up" without a
        // "behind" before it.
        behindWritten_ = true;
      }
      break;
    case TKind::CaughtUp:
      if (behindWritten_) {
        host_->AddMessage(texts::kMqttBrokerPrefix + brokerText_ + texts::kMqttCaughtUpSuffix,
                          TSeverity::Notice);
        behindWritten_ = false;
      }
      break;
    case TKind::Command:
      SwitchFromCommand(event);
      break;
    case TKind::BadPayload:
      // A negative Line selects the text for the outputs as a whole, otherwise the one for a
      // single line. The topic is the key, so a flood on one topic does not hide the first bad
      // command on another.
      Ignored(event.Topic,
              texts::kMqttCommandPrefix + event.Topic +
                  (event.Line < 0 ? texts::kMqttBadOutputsSuffix : texts::kMqttBadPayloadSuffix));
      break;
    case TKind::RetainedCommand:
      Ignored(event.Topic, texts::kMqttCommandPrefix + event.Topic + texts::kMqttRetainedSuffix);
      break;
    case TKind::UnknownLine:
      Ignored(event.Topic, texts::kMqttUnknownLine);
      break;
  }
}

// Turns a command into a mask and the values for it. Several commands can arrive before the device
// has carried out the first, so each is worked out from the outputs the earlier ones will leave,
// not from the state last reported.
void TMqttBridge::SwitchFromCommand(const TMqttEvent& event) {
  ++host_->Counters().Commands[kProtocol];
  const TMqttCommand& command = event.Command;
  // With output 0 off, two quick toggles of mask 0x01 give 0x01 and then, from the pending 0x01,
  // 0x00: on and off again. Taken from the reported state, both would switch on. Once no switch is
  // pending, the reported state counts again.
  const std::uint8_t before =
      pending_->Count > 0 ? pending_->Outputs : host_->DeviceState().Outputs;
  // ~before is an int with all its upper bits set; the mask and the cast bring it back to the
  // eight outputs and clear those the command does not name.
  const auto values =
      static_cast<std::uint8_t>((command.Toggle ? ~before : command.Values) & command.Mask);
  // Outputs outside the mask keep their value: before 0x05, mask 0x03 and values 0x02 give 0x04 |
  // 0x02 = 0x06.
  pending_->Outputs = static_cast<std::uint8_t>((before & ~command.Mask) | values);
  // Raised before the request is handed over, so the count stays right even if the completion is
  // called from within SwitchOutputs.
  ++pending_->Count;
  // Whether it went out, MQTT has nobody to tell: the host has logged a failure.
  host_->SwitchOutputs(TSwitchRequest{command.Mask, values, texts::kMqttCommandPrefix + event.Topic,
                                      kProtocol, [pending = pending_](bool) { --pending->Count; }});
}

void TMqttBridge::Ignored(const std::string& topic, const std::string& line) {
  // The full line is written for the first ignored command of a topic; the repeats within the
  // window only raise its count.
  if (repeatedLines_->Note(topic)) host_->AddMessage(line, TSeverity::Warning);
}

// Called by repeatedLines_ with the number of lines held back for a key, also from the Flush in
// Stop, which is why host_ is still set then. The key is either kBehindKey or the topic of the
// ignored commands.
void TMqttBridge::RepeatedAgain(const std::string& key, int count) {
  if (host_ == nullptr) return;
  if (key == kBehindKey) {
    host_->AddMessage(texts::kMqttBrokerPrefix + brokerText_ +
                          (count == 1 ? std::string(texts::kMqttBehindAgainOne)
                                      : texts::kMqttBehindAgainMiddle + std::to_string(count) +
                                            texts::kMqttBehindAgainSuffix),
                      TSeverity::Warning);
    return;
  }
  host_->AddMessage(texts::kMqttIgnoredAgainPrefix + key +
                        (count == 1 ? std::string(texts::kMqttIgnoredAgainOne)
                                    : texts::kMqttIgnoredAgainMiddle + std::to_string(count) +
                                          texts::kMqttIgnoredAgainSuffix),
                    TSeverity::Warning);
}
