// The Modbus/TCP server's texts, in one place beside it: its start and stop, its peers, the
// reasons a start or an accept failed.
#pragma once

namespace texts {

// Start and stop: kModbusServerPrefix + address + kModbusAndPort + port + one of the endings.
inline constexpr const char* kModbusServerPrefix = "Der Modbus/TCP-Server mit der IP ";
inline constexpr const char* kModbusAndPort = " und dem Port ";
inline constexpr const char* kModbusStartedReadOnly =
    " wurde gestartet. Modbus-Clients dürfen die Leitungen nur lesen.";
inline constexpr const char* kModbusStartedWritable =
    " wurde gestartet. Modbus-Clients dürfen auch die Ausgabeleitungen schalten.";
inline constexpr const char* kModbusStartFailed = " konnte nicht gestartet werden: ";
inline constexpr const char* kModbusStopped = "Der Modbus/TCP-Server wurde angehalten.";
// Why a start failed, beside the reasons of the network faces' listener (net::ErrorReason).
inline constexpr const char* kModbusNoIPv4Address =
    "Die IP ist keine IPv4-Adresse in der Schreibweise 127.0.0.1.";
inline constexpr const char* kModbusNoPort = "Der Port 0 ist kein gültiger Port.";
// A peer: kModbusPeerPrefix + address + kModbusAndPort + port, then what happened.
inline constexpr const char* kModbusPeerPrefix = "Der Modbus-Client mit der IP ";
inline constexpr const char* kModbusBadHeader =
    " hat einen ungültigen Modbus/TCP-Kopf gesendet. Die Verbindung wurde getrennt.";
inline constexpr const char* kModbusRequestTimedOut =
    " hat eine Anfrage nicht rechtzeitig vollständig gesendet. Die Verbindung wurde getrennt.";
inline constexpr const char* kModbusNotReading =
    " nimmt keine Antworten mehr an. Die Verbindung wurde getrennt.";
inline constexpr const char* kModbusWriteRefused =
    " wollte Ausgabeleitungen schalten. Der Modbus/TCP-Server erlaubt nur Lesezugriffe "
    "(--modbus-writable).";
// Logged once until a connection is accepted again.
inline constexpr const char* kModbusConnectionLimitPrefix =
    "Der Modbus/TCP-Server nimmt höchstens ";
inline constexpr const char* kModbusConnectionLimitSuffix =
    " Verbindungen gleichzeitig an. Weitere werden sofort wieder getrennt.";
inline constexpr const char* kModbusAcceptFailed =
    "Der Modbus/TCP-Server kann gerade keine Verbindung annehmen: ";

}  // namespace texts
