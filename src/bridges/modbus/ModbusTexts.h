// The Modbus/TCP server's texts, in one place beside it: its start and stop, its peers and
// their connections, the reasons a start or an accept failed, its identification.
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
inline constexpr const char* kModbusWriteNotAllowed =
    " wollte Ausgabeleitungen schalten. Seine IP steht nicht in der Liste --modbus-write-allow; "
    "es wurde abgelehnt.";
// Connections of a peer: kModbusPeerPrefix + address + kModbusAndPort + port + one of these;
// kModbusConnectionPrefix + the same + kModbusConnectionEnded when the peer ended it.
inline constexpr const char* kModbusConnected = " hat eine Verbindung aufgebaut.";
inline constexpr const char* kModbusConnectionPrefix =
    "Die Verbindung zum Modbus-Client mit der IP ";
inline constexpr const char* kModbusConnectionEnded = " wurde beendet.";
// + the idle time-out in seconds + kModbusIdleClosedEnd.
inline constexpr const char* kModbusIdleClosed = " hat seit ";
inline constexpr const char* kModbusIdleClosedEnd =
    " Sekunden keine Anfrage gesendet. Die Verbindung wurde getrennt.";
// + the limit + kModbusPerAddressEnd.
inline constexpr const char* kModbusPerAddress =
    " wurde sofort wieder getrennt: Von dieser IP bestehen schon ";
inline constexpr const char* kModbusPerAddressEnd = " Modbus-Verbindungen (--modbus-per-address).";
// Every connection taken: the one idle longest makes room. kModbusReplacedPrefix + its
// peer text + kModbusReplacedIdle + seconds + kModbusReplacedFor + the new peer's text + ".".
inline constexpr const char* kModbusReplacedPrefix = "Alle Modbus-Verbindungen sind belegt. ";
inline constexpr const char* kModbusReplacedIdle = " hat seit ";
inline constexpr const char* kModbusReplacedFor =
    " Sekunden keine Anfrage gesendet; seine Verbindung wurde getrennt, um Platz zu machen für "
    "den Modbus-Client mit der IP ";
// The counts of the rule for repeated lines, a line a minute per address:
// kModbusPeerPrefix + address + one of these + count + its end (the server's closes below).
inline constexpr const char* kModbusConnectedCount = " hat in der letzten Minute ";
inline constexpr const char* kModbusConnectedCountEnd = " weitere Verbindungen aufgebaut.";
inline constexpr const char* kModbusEndedCount = " hat in der letzten Minute ";
inline constexpr const char* kModbusEndedCountEnd = " weitere Verbindungen beendet.";
// kModbusClosedCount + count + kModbusClosedCountOf + address + kModbusClosedCountEnd.
inline constexpr const char* kModbusClosedCount =
    "Der Modbus/TCP-Server hat in der letzten Minute ";
inline constexpr const char* kModbusClosedCountOf =
    " weitere Verbindungen des Modbus-Clients mit der IP ";
inline constexpr const char* kModbusClosedCountEnd = " getrennt.";
inline constexpr const char* kModbusRefusedCount = " wollte in der letzten Minute noch ";
inline constexpr const char* kModbusRefusedCountEnd =
    "-mal Ausgabeleitungen schalten; es wurde jedes Mal abgelehnt.";
// Logged once until a connection is accepted again.
inline constexpr const char* kModbusConnectionLimitPrefix =
    "Der Modbus/TCP-Server nimmt höchstens ";
inline constexpr const char* kModbusConnectionLimitSuffix =
    " Verbindungen gleichzeitig an. Weitere werden sofort wieder getrennt.";
inline constexpr const char* kModbusAcceptFailed =
    "Der Modbus/TCP-Server kann gerade keine Verbindung annehmen: ";

// What function 0x2B/0x0E (read device identification) answers.
inline constexpr const char* kModbusVendorName = "Kestrion";
inline constexpr const char* kModbusProductName = "Kestrion-Server";

}  // namespace texts
