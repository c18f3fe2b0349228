// The MQTT bridge's texts, in one place beside it: its settings, the broker, the commands and
// the names discovery gives Home Assistant.
#pragma once

namespace texts {

// Options and the bridge's start, when a setting cannot work.
inline constexpr const char* kMqttBadBroker =
    "Es wurde kein gültiger MQTT-Broker (HOST oder HOST:PORT mit einem Port von 1 bis 65535) "
    "angegeben.";
inline constexpr const char* kMqttBadTopic =
    "Es wurde kein gültiges MQTT-Thema angegeben (nicht leer, ohne + und #).";
inline constexpr const char* kMqttBadDiscoveryPrefix =
    "Es wurde kein gültiges Präfix für die MQTT-Discovery angegeben (nicht leer, ohne + und #).";
inline constexpr const char* kMqttBadClientId = "Es wurde keine gültige MQTT-Client-ID angegeben.";
inline constexpr const char* kMqttBadUser = "Es wurde kein gültiger MQTT-Benutzername angegeben.";
inline constexpr const char* kMqttPasswordWithoutUser =
    "Es wurde ein MQTT-Kennwort ohne Benutzernamen angegeben; der Broker erhielte es nie.";
inline constexpr const char* kMqttCaFileUnreadable =
    "Die CA-Datei für MQTT über TLS kann nicht gelesen werden: ";
inline constexpr const char* kMqttNotStarted = "Die MQTT-Brücke konnte nicht gestartet werden.";
// Start and stop: kMqttStartedPrefix + broker + kMqttStartedMiddle + client id + ".".
inline constexpr const char* kMqttStartedPrefix = "Die MQTT-Brücke zum Broker ";
inline constexpr const char* kMqttStartedMiddle = " wurde gestartet; ihre Client-ID lautet ";
inline constexpr const char* kMqttStopped = "Die MQTT-Brücke wurde angehalten.";
// The broker: prefix + broker + suffix; one line when connected, one per outage.
inline constexpr const char* kMqttConnectionPrefix = "Die Verbindung zum MQTT-Broker ";
inline constexpr const char* kMqttConnectedSuffix = " wurde aufgebaut.";
inline constexpr const char* kMqttLostSuffix =
    " wurde unterbrochen. Sie wird wieder aufgebaut, sobald der Broker antwortet.";
inline constexpr const char* kMqttBrokerPrefix = "Der MQTT-Broker ";
inline constexpr const char* kMqttUnreachableSuffix =
    " ist nicht erreichbar. Die Verbindung wird weiter versucht.";
inline constexpr const char* kMqttNameUnknownPrefix = "Der Name des MQTT-Brokers ";
inline constexpr const char* kMqttNameUnknownSuffix =
    " lässt sich nicht auflösen. Die Verbindung wird weiter versucht.";
inline constexpr const char* kMqttTlsPrefix = "Die TLS-Verbindung zum MQTT-Broker ";
inline constexpr const char* kMqttTlsFailedSuffix =
    " ist gescheitert (Zertifikat oder Handshake). Die Verbindung wird weiter versucht.";
inline constexpr const char* kMqttNotAuthorisedSuffix =
    " hat den Benutzernamen oder das Kennwort abgelehnt. Die Anmeldung wird weiter versucht.";
// kMqttBrokerPrefix + broker + kMqttRefusedMiddle + code + kMqttRefusedSuffix
inline constexpr const char* kMqttRefusedMiddle = " hat die Anmeldung abgelehnt (Code ";
inline constexpr const char* kMqttRefusedSuffix = "). Die Anmeldung wird weiter versucht.";
// Commands: the peer the server's switch line names, and the ignored ones (+ topic + suffix).
inline constexpr const char* kMqttCommandPrefix = "Der MQTT-Befehl auf dem Thema ";
inline constexpr const char* kMqttBadPayloadSuffix =
    " wurde ignoriert: Er muss 1, 0, ON oder OFF lauten.";
inline constexpr const char* kMqttRetainedSuffix =
    " wurde ignoriert, da er gespeichert (retained) kam und sonst bei jeder neuen Verbindung "
    "wieder schalten würde.";
inline constexpr const char* kMqttUnknownLine =
    "Ein MQTT-Befehl für eine unbekannte Ausgabeleitung wurde ignoriert.";
// Names that Home Assistant shows for the device and its entities (+ line number or A/B).
inline constexpr const char* kMqttDiscoveryDevice = "Kestrion-Interface";
inline constexpr const char* kMqttDiscoveryInput = "Eingang ";
inline constexpr const char* kMqttDiscoveryOutput = "Ausgang ";
inline constexpr const char* kMqttDiscoveryAnalog = "Analogeingang ";

}  // namespace texts
