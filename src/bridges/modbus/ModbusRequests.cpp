// The Modbus/TCP server's requests: which of them reach libmodbus, the checks a write passes
// before it switches anything, and the register map with its status block. Touches library_, state_
// and, through the host, the device's outputs.
//
// libmodbus's own reader would have checked a request's length and quantities before it
// handed the request on; our framing does not, so that is done here. A request with a bad
// quantity must not reach modbus_reply anyway: it would sleep for its response time-out and
// then throw away whatever the peer sent next.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "bridges/modbus/ModbusLibrary.h"
#include "bridges/modbus/ModbusTexts.h"
#include "platform/vcl/Exception.h"

namespace {

constexpr int kLines = 8;
constexpr int kHoldingRegisters = 1;  // 0: the output byte
// 0, 1: analog A, B; 2: the input byte; 3: the output byte; 4 to 7: the status block.
constexpr int kInputRegisters = 8;
constexpr unsigned kStatusBlockStart = 4;
constexpr unsigned kRegisterMax = 0xFFFF;
constexpr std::uint8_t kReadDeviceIdentification = 0x2B;
constexpr unsigned kByteMax = 255;
constexpr unsigned kCoilOn = 0xFF00;
constexpr unsigned kCoilOff = 0x0000;
// PDU lengths, function code included.
constexpr int kFixedLength = 5;     // function, address, quantity or value
constexpr int kMultipleHeader = 6;  // function, address, quantity, byte count; the values follow

unsigned Field(const std::uint8_t* bytes) {
  return static_cast<unsigned>((bytes[0] << 8) | bytes[1]);
}

bool Between(unsigned value, unsigned low, unsigned high) { return value >= low && value <= high; }

bool IsServed(std::uint8_t function) {
  switch (function) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
      return true;
    default:
      return false;
  }
}

bool IsWrite(std::uint8_t function) {
  return function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_SINGLE_REGISTER ||
         function == MODBUS_FC_WRITE_MULTIPLE_COILS ||
         function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
}

// The PDU is exactly as long as its function and byte count say, and its quantity is one
// the protocol allows.
bool WellFormed(const std::uint8_t* pdu, int length) {
  switch (pdu[0]) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
      return length == kFixedLength && Between(Field(pdu + 3), 1, MODBUS_MAX_READ_BITS);
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
      return length == kFixedLength && Between(Field(pdu + 3), 1, MODBUS_MAX_READ_REGISTERS);
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
      return length == kFixedLength;
    case MODBUS_FC_WRITE_MULTIPLE_COILS: {
      if (length < kMultipleHeader || length != kMultipleHeader + pdu[5]) return false;
      const unsigned quantity = Field(pdu + 3);
      return Between(quantity, 1, MODBUS_MAX_WRITE_BITS) && pdu[5] == (quantity + 7) / 8;
    }
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: {
      if (length < kMultipleHeader || length != kMultipleHeader + pdu[5]) return false;
      const unsigned quantity = Field(pdu + 3);
      return Between(quantity, 1, MODBUS_MAX_WRITE_REGISTERS) && pdu[5] == 2 * quantity;
    }
    default:
      return false;
  }
}

// A read of input registers within the status block only: it is answered while the device
// is away too, so that a SCADA sees that it is.
bool ReadsStatusBlockOnly(const std::uint8_t* pdu, int length) {
  if (pdu[0] != MODBUS_FC_READ_INPUT_REGISTERS || !WellFormed(pdu, length)) return false;
  const unsigned address = Field(pdu + 1);
  return address >= kStatusBlockStart && address + Field(pdu + 3) <= kInputRegisters;
}

}  // namespace

std::unique_ptr<TModbusServer::TLibrary> TModbusServer::TLibrary::Create(const std::string& address,
                                                                         std::uint16_t port) {
  auto library = std::make_unique<TLibrary>();
  library->Context = ::modbus_new_tcp(address.c_str(), port);
  if (library->Context != nullptr) {
    library->Map = ::modbus_mapping_new_start_address(0, kLines, 0, kLines, 0, kHoldingRegisters, 0,
                                                      kInputRegisters);
  }
  if (library->Map == nullptr) {
    const int error = errno;
    library.reset();
    errno = error;
  }
  return library;
}

TModbusServer::TLibrary::~TLibrary() {
  if (Map != nullptr) ::modbus_mapping_free(Map);
  // modbus_free leaves the socket alone; the connections own theirs.
  if (Context != nullptr) ::modbus_free(Context);
}

void TModbusServer::DeviceStateChanged(const TDeviceState& state) {
  state_ = state;
  if (library_) UpdateMap();
}

void TModbusServer::UpdateMap() {
  modbus_mapping_t& map = *library_->Map;
  ::modbus_set_bits_from_byte(map.tab_input_bits, 0, state_.Inputs);
  ::modbus_set_bits_from_byte(map.tab_bits, 0, state_.Outputs);
  map.tab_input_registers[0] = state_.AnalogA;
  map.tab_input_registers[1] = state_.AnalogB;
  map.tab_input_registers[2] = state_.Inputs;
  map.tab_input_registers[3] = state_.Outputs;
  map.tab_registers[0] = state_.Outputs;
  // The status block is filled when a read of input registers is answered, its only reader.
}

void TModbusServer::UpdateStatusBlock() {
  if (!library_ || host_ == nullptr) return;
  std::uint16_t* status = library_->Map->tab_input_registers + kStatusBlockStart;
  const auto lastAnswer = host_->LastAnswerAt();
  std::int64_t seconds = kRegisterMax;  // never answered
  if (lastAnswer != std::chrono::steady_clock::time_point{}) {
    seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                               lastAnswer)
                  .count();
  }
  status[0] = state_.Available ? 1 : 0;
  status[1] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(seconds, 0, kRegisterMax));
  status[2] = static_cast<std::uint16_t>(host_->Counters().Reconnects & kRegisterMax);
  status[3] = static_cast<std::uint16_t>(
      std::min<std::size_t>(host_->PeerCount("tcp") + host_->PeerCount(kProtocol), kRegisterMax));
}

bool TModbusServer::Answer(TConnection& connection, const std::uint8_t* request, int length) {
  const std::uint64_t key = connection.Key;
  const std::uint8_t* pdu = request + kHeaderLength;
  const int pduLength = length - kHeaderLength;
  const std::uint8_t function = pdu[0];
  // The server's identification and its status block do not need the device.
  if (function == kReadDeviceIdentification) return ReplyIdentification(key, request, length);
  if (!state_.Available && !ReadsStatusBlockOnly(pdu, pduLength)) {
    return ReplyException(key, request, MODBUS_EXCEPTION_GATEWAY_TARGET);
  }
  // 0x16 and 0x17 among them: modbus_reply would carry them out on the map.
  if (!IsServed(function)) return ReplyException(key, request, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  if (IsWrite(function) && !connection.MayWrite) {
    PeerLine(kRefusedKind, connection.AddressText,
             connection.Peer +
                 (options_.Writable ? texts::kModbusWriteNotAllowed : texts::kModbusWriteRefused),
             TSeverity::Warning);
    return ReplyException(key, request, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  }
  if (!WellFormed(pdu, pduLength)) {
    return ReplyException(key, request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  }
  if (function == MODBUS_FC_READ_INPUT_REGISTERS) UpdateStatusBlock();
  // modbus_reply answers a read outside the map with exception 2 itself.
  if (!IsWrite(function)) return Reply(key, request, length);
  return Write(connection, request, length);
}

bool TModbusServer::Write(TConnection& connection, const std::uint8_t* request, int length) {
  const std::uint64_t key = connection.Key;
  const std::uint8_t* pdu = request + kHeaderLength;
  const unsigned address = Field(pdu + 1);
  const unsigned second = Field(pdu + 3);  // the value, or the quantity of a multiple write
  std::uint8_t mask = 0;
  std::uint8_t values = 0;
  switch (pdu[0]) {
    case MODBUS_FC_WRITE_SINGLE_COIL:
      // The value first, then the address, in the order the protocol checks function 05.
      if (second != kCoilOn && second != kCoilOff) {
        return ReplyException(key, request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
      }
      if (address >= kLines) {
        return ReplyException(key, request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
      }
      mask = static_cast<std::uint8_t>(1u << address);
      values = second == kCoilOn ? mask : 0;
      break;
    case MODBUS_FC_WRITE_MULTIPLE_COILS: {
      if (address + second > kLines) {
        return ReplyException(key, request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
      }
      std::uint8_t bits[kLines] = {};  // one byte per coil, as libmodbus keeps them
      ::modbus_set_bits_from_bytes(bits, 0, second, pdu + kMultipleHeader);
      mask = static_cast<std::uint8_t>(((1u << second) - 1) << address);
      values = static_cast<std::uint8_t>(::modbus_get_byte_from_bits(bits, 0, second) << address);
      break;
    }
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
      if (address != 0) return ReplyException(key, request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
      if (second > kByteMax)
        return ReplyException(key, request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
      mask = 0xFF;
      values = static_cast<std::uint8_t>(second);
      break;
    default: {  // MODBUS_FC_WRITE_MULTIPLE_REGISTERS
      if (address != 0 || second != 1) {
        return ReplyException(key, request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
      }
      const unsigned value = Field(pdu + kMultipleHeader);
      if (value > kByteMax)
        return ReplyException(key, request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
      mask = 0xFF;
      values = static_cast<std::uint8_t>(value);
      break;
    }
  }
  ++host_->Counters().Commands[kProtocol];
  // The answer waits until the device write that carries the value has left the line. The
  // host may know at once (a device away): then it is given here.
  struct TWait {
    bool InCall = true;
    std::optional<bool> Sent;
  };
  const auto wait = std::make_shared<TWait>();
  connection.PendingWrite.assign(request, request + length);
  TSwitchRequest switched{mask, values, connection.Peer, kProtocol, {}};
  switched.Done = [this, key, wait](bool sent) {
    if (wait->InCall) {
      wait->Sent = sent;
    } else {
      WriteDone(key, sent);
    }
  };
  // A refusal while the device is away is the answer 0x0B and no line.
  switched.RefusalLogged = false;
  // A poller that writes the same value again and again is answered, not logged.
  switched.QuietWhenUnchanged = true;
  host_->SwitchOutputs(std::move(switched));
  wait->InCall = false;
  if (!wait->Sent) {
    WatchReading(connection, false);
    return true;
  }
  connection.PendingWrite.clear();
  // The host has logged why a write did not go out; the peer learns that the device did not
  // take it.
  if (!*wait->Sent) return ReplyException(key, request, MODBUS_EXCEPTION_GATEWAY_TARGET);
  return Reply(key, request, length);
}

void TModbusServer::WriteDone(std::uint64_t key, bool sent) {
  TConnection* connection = Find(key);
  if (connection == nullptr || connection->PendingWrite.empty()) return;
  const std::vector<std::uint8_t> request = std::move(connection->PendingWrite);
  connection->PendingWrite.clear();
  const bool open = sent ? Reply(key, request.data(), static_cast<int>(request.size()))
                         : ReplyException(key, request.data(), MODBUS_EXCEPTION_GATEWAY_TARGET);
  if (!open) {
    ArmDeadlineTimer();
    return;
  }
  WatchReading(*connection, true);
  if (AnswerBuffered(*connection)) ArmDeadlineTimer();
}

bool TModbusServer::Reply(std::uint64_t key, const std::uint8_t* request, int length) {
  const TConnection* connection = Find(key);
  if (connection == nullptr) return false;
  ::modbus_set_socket(library_->Context, connection->Socket);
  const int result = ::modbus_reply(library_->Context, request, length, library_->Map);
  return Sent(key, result);
}

bool TModbusServer::Sent(std::uint64_t key, int result) {
  if (result >= 0) return true;
  // A full send buffer, or a reply only partly taken (libmodbus says EMBBADDATA), means the
  // peer leaves its replies unread; anything else, that it went away.
  const int error = errno;
  SendFailed(key, error == EAGAIN || error == EWOULDBLOCK || error == EMBBADDATA);
  return false;
}
