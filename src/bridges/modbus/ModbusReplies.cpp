// The replies the Modbus/TCP server builds itself rather than through libmodbus: exceptions
// for any function code (libmodbus's own wraps a function byte of 0x80 and above) and the
// device identification (function 0x2B/0x0E), which libmodbus does not serve. Touches the
// connections' sockets only.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bridges/modbus/ModbusLibrary.h"
#include "bridges/modbus/ModbusServer.h"
#include "bridges/modbus/ModbusTexts.h"

namespace {

constexpr std::uint8_t kExceptionBit = 0x80;

// Function 0x2B with MEI type 0x0E: read device identification.
constexpr std::uint8_t kDeviceIdentificationType = 0x0E;
constexpr int kIdentificationRequestLength = 4;  // function, MEI type, code, object id
constexpr std::uint8_t kIndividualAccess = 0x04;
// Basic identification, streamed and object by object.
constexpr std::uint8_t kConformityBasicIndividual = 0x81;

std::vector<std::string> BasicObjects() {
  return {texts::kModbusVendorName, texts::kModbusProductName, KESTRION_VERSION};
}

}  // namespace

bool TModbusServer::ReplyException(std::uint64_t key, const std::uint8_t* request, unsigned code) {
  const auto function = static_cast<std::uint8_t>(request[kHeaderLength] | kExceptionBit);
  return SendFrame(key, request, {function, static_cast<std::uint8_t>(code)});
}

bool TModbusServer::ReplyIdentification(std::uint64_t key, const std::uint8_t* request,
                                        int length) {
  const std::uint8_t* pdu = request + kHeaderLength;
  if (length - kHeaderLength != kIdentificationRequestLength) {
    return ReplyException(key, request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  }
  if (pdu[1] != kDeviceIdentificationType)
    return ReplyException(key, request, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  const std::uint8_t code = pdu[2];
  const std::uint8_t asked = pdu[3];
  const std::vector<std::string> objects = BasicObjects();
  if (code < 1 || code > kIndividualAccess)
    return ReplyException(key, request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  std::size_t first = asked;
  std::size_t end = objects.size();
  if (code == kIndividualAccess) {
    if (asked >= objects.size())
      return ReplyException(key, request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    end = first + 1;
  } else if (asked >= objects.size()) {
    first = 0;  // a stream that asks for an object we lack starts from the first one
  }
  // The regular and extended streams hold the basic objects too; we have no others.
  std::vector<std::uint8_t> reply{pdu[0],
                                  kDeviceIdentificationType,
                                  code,
                                  kConformityBasicIndividual,
                                  0x00 /* no more follow */,
                                  0x00 /* next object */,
                                  static_cast<std::uint8_t>(end - first)};
  for (std::size_t id = first; id < end; ++id) {
    reply.push_back(static_cast<std::uint8_t>(id));
    reply.push_back(static_cast<std::uint8_t>(objects[id].size()));
    reply.insert(reply.end(), objects[id].begin(), objects[id].end());
  }
  return SendFrame(key, request, reply);
}

bool TModbusServer::SendFrame(std::uint64_t key, const std::uint8_t* request,
                              const std::vector<std::uint8_t>& pdu) {
  const TConnection* connection = Find(key);
  if (connection == nullptr) return false;
  // Transaction and unit as the request had them; the length counts the unit and the PDU.
  const auto length = static_cast<std::uint16_t>(pdu.size() + 1);
  std::vector<std::uint8_t> frame{request[0],
                                  request[1],
                                  0x00,
                                  0x00,
                                  static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length & 0xFF),
                                  request[6]};
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  const ssize_t sent =
      ::send(connection->Socket, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent == static_cast<ssize_t>(frame.size())) return true;
  const int error = errno;
  SendFailed(key, sent >= 0 || error == EAGAIN || error == EWOULDBLOCK);
  return false;
}

void TModbusServer::SendFailed(std::uint64_t key, bool unread) {
  TConnection* connection = Find(key);
  if (connection == nullptr) return;
  if (unread) {
    Close(*connection, texts::kModbusNotReading);
  } else {
    Close(*connection);
  }
}
