// TKestrionInterface: connect with handshake, the three queries, the output command and the
// checked accessors of the cached values. Touches ValidValues, Inputs, Outputs, AnalogValues.
#include "app/KestrionInterface.h"

namespace {

// Talks to the device in one-byte commands over the inherited port and caches what it answers.
// Open sets up the line, requires a handshake reply and switches all outputs off; afterwards the
// Read methods fetch values through Transact, or TakeReadings stores values obtained elsewhere.
// Bits in validValues_ record which cached readings exist, and the accessors raise rather than
// return one that was never read. Output changes stay in memory until WriteOutputs sends them.
constexpr std::uint32_t kBaudRate = 19200;
constexpr std::uint8_t kByteSize = 8;

constexpr std::uint8_t kHandshakeCommand = 0x01;
constexpr std::uint8_t kWriteOutputsCommand = 0x48;

constexpr std::int32_t kLineCount = 8;
constexpr std::int32_t kChannelCount = 2;

bool InRange(std::int32_t index, std::int32_t count) { return index >= 0 && index < count; }

std::uint8_t LineMask(std::int32_t line) { return static_cast<std::uint8_t>(1u << line); }

}  // namespace

// The default-built base class is itself the error Open raises when already connected; derived
// errors pass their own text.
EKestrionInterface::EKestrionInterface()
    : Exception("Es besteht bereits eine Verbindung zum Kestrion-Interface.") {}
EInterfaceNotConnected::EInterfaceNotConnected()
    : EKestrionInterface("Es besteht keine Verbindung zum Kestrion-Interface.") {}
ENoResponseFromInterface::ENoResponseFromInterface()
    : EKestrionInterface("Das Kestrion-Interface antwortet nicht.") {}
EValueNotValid::EValueNotValid()
    : EKestrionInterface("Es wurde versucht, einen ungültigen Wert zu lesen.") {}
EInvalidIndex::EInvalidIndex()
    : EKestrionInterface(
          "Ungültiger Index einer Ein- oder Ausgabeleitung oder eines Analogkanals.") {}

TKestrionInterface::~TKestrionInterface() {
  if (IsOpen()) {
    try {
      Close();
    } catch (const vcl::Exception&) {
      // Shutdown reports nothing; the base destructor tries once more.
    }
  }
}

void TKestrionInterface::Open() {
  if (IsOpen()) throw EKestrionInterface();
  TComPortInterface::Open();
  try {
    // The line must be set before the handshake, and Transact takes its quiet time from these
    // settings: two characters of 572916 ns, about 1.15 ms.
    SetBaudRate(kBaudRate);
    SetParity(paNone);
    SetByteSize(kByteSize);
    SetStopBits(sbTwo);
    SetReadTimeout(static_cast<std::uint32_t>(replyTimeout_.count()));
    // Only the arrival of a reply counts here; its value is not used.
    Transact(kHandshakeCommand);
    // Readings of an earlier connection must not pass as current, so they turn invalid until read
    // again. Sending the zeroed outputs brings the device in step with the cache.
    validValues_ = 0;
    inputs_ = 0;
    outputs_ = 0;
    analogValues_[0] = 0;
    analogValues_[1] = 0;
    WriteOutputs();
  } catch (...) {
    Close();
    throw;
  }
}

void TKestrionInterface::SetReplyTimeout(std::chrono::milliseconds timeout) {
  replyTimeout_ = timeout;
  // While closed, the value is only kept, and the next Open applies it.
  if (IsOpen()) SetReadTimeout(static_cast<std::uint32_t>(timeout.count()));
}

void TKestrionInterface::Close() {
  // Checked here so that a closed device raises EInterfaceNotConnected, not the port's own error.
  CheckConnected();
  TComPortInterface::Close();
}

std::uint8_t TKestrionInterface::Transact(std::uint8_t command) {
  CheckConnected();
  // A byte that follows a reply (a stray one, or a reply that came after its exchange timed
  // out) must not pass for the reply to this one: the line is to be quiet for two characters
  // first, and what came before is discarded.
  DiscardUntilQuiet(2 * CharacterTime());
  WriteByte(command);
  std::uint8_t reply = 0;
  // Reached when the reply time-out passes; a failed read has already raised its own error.
  if (!ReadByte(reply)) throw ENoResponseFromInterface();
  return reply;
}

void TKestrionInterface::ReadInputs() {
  // If Transact raises, the previous value and its flag stay as they were.
  inputs_ = Transact(kReadInputsCommand);
  validValues_ |= kInputsValid;
}

void TKestrionInterface::ReadAnalogInputs() {
  analogValues_[0] = Transact(kReadAnalogACommand);
  analogValues_[1] = Transact(kReadAnalogBCommand);
  // Set only after both channels have answered, as one flag covers the pair.
  validValues_ |= kAnalogValid;
}

void TKestrionInterface::TakeReadings(std::uint8_t inputs, std::uint8_t analogA,
                                      std::uint8_t analogB) {
  CheckConnected();
  inputs_ = inputs;
  analogValues_[0] = analogA;
  analogValues_[1] = analogB;
  validValues_ |= kInputsValid | kAnalogValid;
}

void TKestrionInterface::WriteOutputs() {
  CheckConnected();
  // One byte carries all eight lines, so every write sends the complete output state. No reply is
  // awaited.
  const std::uint8_t command[2] = {kWriteOutputsCommand, outputs_};
  Write(command, sizeof command);
}

std::uint8_t TKestrionInterface::ValidValues() const {
  CheckConnected();
  return validValues_;
}

std::uint8_t TKestrionInterface::Inputs() const {
  CheckConnected();
  CheckValid(kInputsValid);
  return inputs_;
}

bool TKestrionInterface::InputLine(std::int32_t line) const {
  CheckConnected();
  CheckValid(kInputsValid);
  if (!InRange(line, kLineCount)) throw EInvalidIndex();
  return (inputs_ & LineMask(line)) != 0;
}

std::uint8_t TKestrionInterface::Outputs() const {
  CheckConnected();
  return outputs_;
}

bool TKestrionInterface::OutputLine(std::int32_t line) const {
  // No validity check is needed, because Open gives the outputs a known state.
  CheckConnected();
  if (!InRange(line, kLineCount)) throw EInvalidIndex();
  return (outputs_ & LineMask(line)) != 0;
}

void TKestrionInterface::SetOutputLine(std::int32_t line, bool on) {
  CheckConnected();
  if (!InRange(line, kLineCount)) throw EInvalidIndex();
  if (on) {
    outputs_ |= LineMask(line);
  } else {
    outputs_ &= static_cast<std::uint8_t>(~LineMask(line));
  }
}

std::uint8_t TKestrionInterface::AnalogInput(std::int32_t channel) const {
  CheckConnected();
  CheckValid(kAnalogValid);
  if (!InRange(channel, kChannelCount)) throw EInvalidIndex();
  return analogValues_[channel];
}

void TKestrionInterface::CheckConnected() const {
  if (!IsOpen()) throw EInterfaceNotConnected();
}

void TKestrionInterface::CheckValid(std::uint8_t flag) const {
  if ((validValues_ & flag) == 0) throw EValueNotValid();
}
