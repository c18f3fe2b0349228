// The MQTT bridge's texts, in one place beside it: its settings, the broker and what it
// refuses, the commands and the names discovery gives Home Assistant.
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
inline constexpr const char* kMqttBadDeviceId = "Es wurde keine gültige MQTT-Geräte-ID angegeben.";
inline constexpr const char* kMqttBadUser = "Es wurde kein gültiger MQTT-Benutzername angegeben.";
inline constexpr const char* kMqttPasswordWithoutUser =
    "Es wurde ein MQTT-Kennwort ohne Benutzernamen angegeben; der Broker erhielte es nie.";
inline constexpr const char* kMqttCaFileUnreadable =
    "Die CA-Datei für MQTT über TLS kann nicht gelesen werden: ";
inline constexpr const char* kMqttNotStarted = "Die MQTT-Brücke konnte nicht gestartet werden.";
// Start and stop: kMqttStartedPrefix + broker + kMqttStartedMiddle + client id +
// kMqttStartedDeviceId + device id + ".".
inline constexpr const char* kMqttStartedPrefix = "Die MQTT-Brücke zum Broker ";
inline constexpr const char* kMqttStartedMiddle = " wurde gestartet; ihre Client-ID lautet ";
inline constexpr const char* kMqttStartedDeviceId = ", die Geräte-ID ";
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
// kMqttBrokerPrefix + broker + suffix: a broker that refused MQTT 5, once per start.
inline constexpr const char* kMqttProtocolFallbackSuffix =
    " spricht kein MQTT 5. Die Brücke verbindet sich mit MQTT 3.1.1.";
// What MQTT 5's reason codes refuse, once per topic and reason: kMqttBrokerPrefix + broker +
// kMqttPublishRefused (or kMqttSubscribeRefused) + topic + kMqttRefusedBecause + reason + ".".
inline constexpr const char* kMqttPublishRefused = " hat die Veröffentlichung auf dem Thema ";
inline constexpr const char* kMqttSubscribeRefused = " hat das Abonnement des Themas ";
inline constexpr const char* kMqttRefusedBecause = " abgelehnt: ";
inline constexpr const char* kMqttReasonUnspecified = "unbestimmter Fehler";           // 0x80
inline constexpr const char* kMqttReasonBrokerError = "Fehler im Broker";              // 0x83
inline constexpr const char* kMqttReasonNotAuthorised = "nicht berechtigt";            // 0x87
inline constexpr const char* kMqttReasonBadFilter = "ungültiger Themenfilter";         // 0x8F
inline constexpr const char* kMqttReasonBadTopic = "ungültiges Thema";                 // 0x90
inline constexpr const char* kMqttReasonIdInUse = "Paketkennung schon vergeben";       // 0x91
inline constexpr const char* kMqttReasonQuota = "Kontingent überschritten";            // 0x97
inline constexpr const char* kMqttReasonPayloadFormat = "ungültiges Nutzdatenformat";  // 0x99
inline constexpr const char* kMqttReasonNoWildcards = "keine Platzhalter erlaubt";     // 0xA2
inline constexpr const char* kMqttReasonCode = "Code ";                                // + N
// A broker that stopped acknowledging (kMqttBrokerPrefix + broker + suffix): the first of a
// spell by the rule for repeated lines, its end only after a line of its start.
inline constexpr const char* kMqttBehindSuffix =
    " bestätigt keine Veröffentlichungen mehr. Bis er nachkommt, sendet die Brücke nichts und "
    "merkt sich nur den neuesten Zustand.";
inline constexpr const char* kMqttCaughtUpSuffix =
    " bestätigt wieder. Die Brücke hat ihm den ganzen Zustand gesendet.";
inline constexpr const char* kMqttBehindAgainMiddle = " kam in der letzten Minute ";
inline constexpr const char* kMqttBehindAgainOne =
    " kam in der letzten Minute ein weiteres Mal nicht nach.";
inline constexpr const char* kMqttBehindAgainSuffix = " weitere Male nicht nach.";
// Another live bridge on the same topics: kMqttSharedBasePrefix + its client id +
// kMqttSharedBaseMiddle + base + kMqttSharedBaseSuffix; once per other client id.
inline constexpr const char* kMqttSharedBasePrefix = "Eine andere MQTT-Brücke mit der Client-ID ";
inline constexpr const char* kMqttSharedBaseMiddle = " verwendet ebenfalls die Themen unter ";
inline constexpr const char* kMqttSharedBaseSuffix =
    "/. Ihre Zustände und Befehle vermischen sich; jede Instanz braucht ihr eigenes Thema "
    "(--mqtt-topic).";
// Commands: the peer the server's switch line names, and the ignored ones (+ topic + suffix).
inline constexpr const char* kMqttCommandPrefix = "Der MQTT-Befehl auf dem Thema ";
inline constexpr const char* kMqttBadPayloadSuffix =
    " wurde ignoriert: Er muss 1, 0, ON, OFF, true, false oder TOGGLE lauten.";
inline constexpr const char* kMqttBadOutputsSuffix =
    " wurde ignoriert: Er muss eine Zahl von 0 bis 255, {\"outputs\": 129} oder etwa "
    "{\"0\": true, \"7\": false} lauten.";
inline constexpr const char* kMqttRetainedSuffix =
    " wurde ignoriert, da er gespeichert (retained) kam und sonst bei jeder neuen Verbindung "
    "wieder schalten würde.";
inline constexpr const char* kMqttUnknownLine =
    "Ein MQTT-Befehl für eine unbekannte Ausgabeleitung wurde ignoriert.";
// The ignored commands of a topic after its first line, by the rule for repeated lines:
// kMqttIgnoredAgainPrefix + topic + kMqttIgnoredAgainOne, or + kMqttIgnoredAgainMiddle + N +
// kMqttIgnoredAgainSuffix.
inline constexpr const char* kMqttIgnoredAgainPrefix = "Auf dem Thema ";
inline constexpr const char* kMqttIgnoredAgainOne =
    " wurde in der letzten Minute ein weiterer MQTT-Befehl ignoriert.";
inline constexpr const char* kMqttIgnoredAgainMiddle = " wurden in der letzten Minute ";
inline constexpr const char* kMqttIgnoredAgainSuffix = " weitere MQTT-Befehle ignoriert.";
// Names that Home Assistant shows for the device and its entities (+ line number or A/B).
inline constexpr const char* kMqttDiscoveryDevice = "Kestrion-Interface";
inline constexpr const char* kMqttDiscoveryModel = "Kestrion-Interface";
inline constexpr const char* kMqttDiscoveryManufacturer = "Kestrion";
inline constexpr const char* kMqttDiscoveryInput = "Eingang ";
inline constexpr const char* kMqttDiscoveryOutput = "Ausgang ";
inline constexpr const char* kMqttDiscoveryAnalog = "Analogeingang ";

}  // namespace texts
