// Every text the program logs or prints beyond its original window, in one place, so that
// the README's list and the code cannot drift apart. The window's own texts stay beside the
// code that uses them. Each section belongs to one part of the program.
#pragma once

namespace texts {

// --- the window and the server (passwords, start, stop)
// The password rules (PasswordRules.cpp). A refusal in the window starts with this:
inline constexpr const char* kServerNotStarted = "Der Server wurde nicht gestartet: ";
inline constexpr const char* kPresetPasswordsRefused =
    "Der Server wurde nicht gestartet: Die voreingestellten Kennwörter sind allgemein bekannt. "
    "Bitte für beide Zugriffsrechte eigene Kennwörter eingeben.";
// What a rule says of a password: the role's name, or the file it came from.
inline constexpr const char* kReadPasswordSubject = "Das Lesekennwort";
inline constexpr const char* kReadWritePasswordSubject = "Das Lese-/Schreibkennwort";
inline constexpr const char* kFilePasswordSubject = "Das Kennwort in der Datei ";
inline constexpr const char* kWarning = "Warnung: ";
inline constexpr const char* kWellKnownRead =
    " ist eine Voreinstellung des Programms und damit allgemein bekannt. Jeder, der das "
    "Programm kennt, kann damit den Zustand des Kestrion lesen.";
inline constexpr const char* kWellKnownReadWrite =
    " ist eine Voreinstellung des Programms und damit allgemein bekannt. Jeder, der das "
    "Programm kennt, kann damit die Ausgabeleitungen schalten.";
inline constexpr const char* kEmptyRead =
    " ist leer. Jeder Client, der nur das Nullbyte sendet, darf den Zustand des Kestrion lesen.";
inline constexpr const char* kEmptyReadWrite =
    " ist leer. Jeder Client, der nur das Nullbyte sendet, darf die Ausgabeleitungen schalten.";
inline constexpr const char* kEmptyReadWriteRefused =
    " ist leer. Ohne Lese-/Schreibkennwort dürfte jeder Client die Ausgabeleitungen schalten; "
    "im Dienst ist das nicht erlaubt.";
inline constexpr const char* kNotWindows1252 =
    " enthält ein Zeichen, das es in Windows-1252 nicht gibt. Mit einem solchen Kennwort "
    "könnte sich nie ein Client anmelden.";
inline constexpr const char* kContainsZeroByte =
    " enthält ein Nullbyte. Mit einem solchen Kennwort könnte sich nie ein Client anmelden.";
inline constexpr const char* kLongerThanLimit =
    " ist länger als 1024 Bytes. Mit einem solchen Kennwort könnte sich nie ein Client "
    "anmelden.";
inline constexpr const char* kPasswordFile = "Die Kennwortdatei ";
inline constexpr const char* kFileReadableByOthers =
    " darf auch von anderen Benutzern gelesen werden. Sie sollte nur für ihren Eigentümer "
    "lesbar sein (chmod 600).";

// A switch of several lines at once (Modbus functions 6, 15 and 16): the peer, then
// kSeveralLinesSwitched + "0 (ein), 3 (aus) und 7 (ein)" + kSeveralLinesSwitchedEnd.
inline constexpr const char* kSeveralLinesSwitched = " hat das Schalten der Ausgabeleitungen ";
inline constexpr const char* kSeveralLinesSwitchedEnd = " veranlasst.";
inline constexpr const char* kLineSwitchedOn = " (ein)";
inline constexpr const char* kLineSwitchedOff = " (aus)";
inline constexpr const char* kBridgeWhileRunning =
    "Eine Schnittstelle kann nur bei angehaltenem Server hinzukommen.";

// --- the service (options, configuration, password files, signals, systemd)
// Start errors go to standard error after this prefix, one line each.
inline constexpr const char* kProgramPrefix = "kestrion-server: ";
inline constexpr const char* kHelpHint = " (Hilfe: kestrion-server --help)";
inline constexpr const char* kUnknownOption = "Unbekannte Option: ";
inline constexpr const char* kMissingValue = "Die Option braucht einen Wert: ";
inline constexpr const char* kBadValue = "Ungültiger Wert für ";
inline constexpr const char* kRepeatedOption = "Die Option ist doppelt angegeben: ";
inline constexpr const char* kServiceOnly = "Die Option gilt nur zusammen mit --service: ";
inline constexpr const char* kNeedsPort = "Mit --service ist --com N oder --device PFAD anzugeben.";
inline constexpr const char* kComOrDevice = "--com und --device schließen einander aus.";
inline constexpr const char* kNeedsPasswordFiles =
    "Mit --service sind --read-password-file und --read-write-password-file anzugeben.";
inline constexpr const char* kOnlyWith = " wirkt nur zusammen mit ";  // "--x wirkt nur ... --y."
inline constexpr const char* kComRange = " (erlaubt sind 1 bis 255)";
inline constexpr const char* kNotIpv4 = " (erwartet wird eine IPv4-Adresse wie 192.168.1.10)";
inline constexpr const char* kNotSwitch = " (erlaubt sind true und false)";
inline constexpr const char* kPortRange = " (erlaubt sind 1 bis 65535)";
inline constexpr const char* kNoWildcards = " (die Zeichen + und # sind nicht erlaubt)";
// Configuration file: "<file>, Zeile <n>: <what>"; a missing file names the reason.
inline constexpr const char* kConfigLine = ", Zeile ";
inline constexpr const char* kConfigUnreadable =
    "Die Konfigurationsdatei kann nicht gelesen werden: ";
inline constexpr const char* kConfigUnknownKey = "Unbekannter Schlüssel: ";
inline constexpr const char* kConfigNotAllowed = "Der Schlüssel ist hier nicht erlaubt: ";
inline constexpr const char* kConfigRepeatedKey = "Der Schlüssel ist doppelt angegeben: ";
inline constexpr const char* kConfigNoEquals = "Erwartet wird „Schlüssel = Wert“.";
// Password files.
inline constexpr const char* kPasswordFileUnreadable = " kann nicht gelesen werden: ";
// The TCP port, checked at start.
inline constexpr const char* kPortInUse = "Der TCP-Port ";
inline constexpr const char* kPortInUseEnd =
    " ist bereits belegt: Ein anderes Programm nimmt dort schon Verbindungen an.";
inline constexpr const char* kCannotListen = "Der Server kann nicht auf der Adresse ";
inline constexpr const char* kCannotListenPort = " und dem TCP-Port ";
inline constexpr const char* kCannotListenEnd = " lauschen: ";
// The log of the running service.
inline constexpr const char* kServiceStarted = " läuft als Dienst: Schnittstelle ";
inline constexpr const char* kServiceStartedPort = ", TCP-Port ";
inline constexpr const char* kServiceStartedAddress = " auf der Adresse ";
inline constexpr const char* kWaitingForDevice =
    "Das Kestrion-Interface ist noch nicht erreichbar. Es wird alle 2 Sekunden ein neuer "
    "Verbindungsversuch unternommen.";
inline constexpr const char* kStartFailedExit =
    "Der Server konnte nicht gestartet werden. Der Dienst wird beendet.";
inline constexpr const char* kEndingOnSignal = "Das Programm wird auf das Signal ";
inline constexpr const char* kEndingOnSignalEnd = " hin beendet.";
inline constexpr const char* kPasswordsReread =
    "Die Kennwortdateien wurden neu gelesen. Neue Anmeldungen gelten mit den neuen Kennwörtern; "
    "angemeldete Clients behalten ihre Rechte.";
inline constexpr const char* kPasswordsKept =
    "Die Kennwortdateien wurden nicht übernommen; die bisherigen Kennwörter bleiben gültig.";
// systemd's STATUS= line.
inline constexpr const char* kStatusWaiting = "Wartet auf das Kestrion-Interface";
inline constexpr const char* kStatusConnected = "Mit dem Kestrion-Interface verbunden";
inline constexpr const char* kStatusStopped = ", Server angehalten";
inline constexpr const char* kStatusClients = ", verbundene Clients: ";
inline constexpr const char* kStatusStopping = "Wird beendet";
inline constexpr const char* kServerHelp =
    R"(Aufruf: kestrion-server [OPTIONEN]
       kestrion-server --service (--com N | --device PFAD) --read-password-file DATEI
                       --read-write-password-file DATEI [--tcp-port P] [--listen ADRESSE]
                       [--ports-dir VERZEICHNIS] [--config DATEI] [OPTIONEN]

Ohne --service öffnet das Programm das Fenster "Kestrion-Server". Mit --service läuft
dasselbe Programm ohne Fenster und ohne Bildschirm: Es verbindet sich selbst mit dem
Kestrion-Interface, startet den Server und schreibt jede Meldung auf die Standardausgabe.

Beide Betriebsarten:
  --help                      diese Hilfe ausgeben
  --version                   die Version ausgeben
  --modbus-port P             zusätzlich ein Modbus/TCP-Server auf Port P (1 bis 65535)
  --modbus-listen ADRESSE     IPv4-Adresse des Modbus-Servers (Vorgabe 127.0.0.1)
  --modbus-writable           Modbus-Clients dürfen die Ausgabeleitungen schalten
  --mqtt-broker HOST[:PORT]   zusätzlich den Zustand an einen MQTT-Broker senden
  --mqtt-topic BASIS          Anfang aller Topics (Vorgabe kestrion)
  --mqtt-client-id ID         Client-ID beim Broker
  --mqtt-user NAME            Benutzername beim Broker
  --mqtt-password-file DATEI  das Kennwort beim Broker ist die erste Zeile der Datei
  --mqtt-cafile DATEI         TLS, geprüft gegen diese Zertifizierungsstelle
  --mqtt-writable             Schaltbefehle vom Broker annehmen
  --mqtt-discovery            Home-Assistant-Discovery senden
  --mqtt-discovery-prefix P   Anfang der Discovery-Topics (Vorgabe homeassistant)

Nur mit --service:
  --service                   ohne Fenster und ohne Bildschirm laufen, etwa unter systemd
  --com N                     die Schnittstelle COMN (1 bis 255): der Link com<N> im
                              Port-Verzeichnis, sonst COM1-32 /dev/ttyS*, COM33-64
                              /dev/ttyUSB*, COM65-96 /dev/ttyACM*
  --device PFAD               die Gerätedatei selbst, etwa /dev/serial/by-id/usb-...
  --ports-dir VERZEICHNIS     Port-Verzeichnis (Vorgabe ~/.kestrion-server/ports)
  --read-password-file DATEI  das Lesekennwort ist die erste Zeile der Datei
  --read-write-password-file DATEI
                              das Lese-/Schreibkennwort ist die erste Zeile der Datei
  --tcp-port P                TCP-Port des Servers (1024 bis 49151, Vorgabe 24505)
  --listen ADRESSE            nur an dieser lokalen IPv4-Adresse lauschen (Vorgabe: alle)
  --config DATEI              weitere Einstellungen aus der Datei
Eine Option mit Wert darf auch als --tcp-port=24505 stehen, ein Schalter als
--modbus-writable=false.

Kennwortdateien: Es gilt die erste Zeile ohne ihr Zeilenende (LF oder CR LF). Ein Dateiname
ohne Schrägstrich wird in $CREDENTIALS_DIRECTORY gesucht, wenn das gesetzt ist
(systemd-Credentials). Die Kennwörter stehen nie auf der Befehlszeile. SIGHUP liest die
beiden Kennwortdateien neu; angemeldete Clients behalten ihre Rechte.

Konfigurationsdatei: je Zeile "Schlüssel = Wert", der Schlüssel ist die lange Option ohne
"--" (etwa "tcp-port = 24505"), ein Schalter nimmt true oder false. "#" leitet einen
Kommentar ein, leere Zeilen zählen nicht. Die Befehlszeile hat Vorrang vor der Datei.

Das Programm endet auf SIGTERM oder SIGINT: Der Server wird angehalten und die Verbindung
zum Kestrion-Interface getrennt.

Exit-Codes:
  0  sauber beendet
  1  falscher Aufruf oder falsche Konfiguration: unbekannte Option, ungültiger Wert (auch ein
     TCP-Port außerhalb 1024 bis 49151), fehlende Angabe, Fehler in der Konfigurationsdatei
  2  Fehler der Umgebung: TCP-Port belegt, Kennwortdatei nicht lesbar, Kennwort gegen eine
     Regel, Server ließ sich nach dem Verbinden nicht starten
)";

// --- the device away and back
// The line hung up (logged once), and the device back after the connect sequence ran again.
inline constexpr const char* kDeviceAway =
    "Die Verbindung zum Kestrion-Interface ist unterbrochen. Sie wird wiederhergestellt, sobald "
    "das Gerät wieder erreichbar ist.";
inline constexpr const char* kDeviceBack =
    "Die Verbindung zum Kestrion-Interface wurde wiederhergestellt. Alle Ausgabeleitungen sind "
    "ausgeschaltet.";
// A switch while the device is away: the peer ("Der Client mit der IP ... und dem Port ...")
// and this.
inline constexpr const char* kSwitchWhileAway =
    " wollte eine Ausgabeleitung schalten, aber das Kestrion-Interface ist nicht erreichbar.";
// The service logs a silent device once, and this once when it answers again.
inline constexpr const char* kDeviceAnswersAgain = "Das Kestrion-Interface antwortet wieder.";

// --- the network side (login deadline)
// "Die Verbindung zum Client mit der IP ... und dem Port ..." + kLoginDeadlineMissed + seconds
// + kLoginDeadlineSeconds (kLoginDeadlineOneSecond when it is 1).
inline constexpr const char* kLoginDeadlineMissed =
    " wurde getrennt, da er sich nicht innerhalb von ";
inline constexpr const char* kLoginDeadlineSeconds = " Sekunden angemeldet hat.";
inline constexpr const char* kLoginDeadlineOneSecond = " Sekunde angemeldet hat.";

// --- Modbus/TCP
// Start and stop: kModbusServerPrefix + address + kModbusAndPort + port + one of the endings.
inline constexpr const char* kModbusServerPrefix = "Der Modbus/TCP-Server mit der IP ";
inline constexpr const char* kModbusAndPort = " und dem Port ";
inline constexpr const char* kModbusStartedReadOnly =
    " wurde gestartet. Modbus-Clients dürfen die Leitungen nur lesen.";
inline constexpr const char* kModbusStartedWritable =
    " wurde gestartet. Modbus-Clients dürfen auch die Ausgabeleitungen schalten.";
inline constexpr const char* kModbusStartFailed = " konnte nicht gestartet werden: ";
inline constexpr const char* kModbusStopped = "Der Modbus/TCP-Server wurde angehalten.";
// Why a start failed or a connection could not be accepted.
inline constexpr const char* kModbusNoIPv4Address =
    "Die IP ist keine IPv4-Adresse in der Schreibweise 127.0.0.1.";
inline constexpr const char* kModbusNoPort = "Der Port 0 ist kein gültiger Port.";
inline constexpr const char* kModbusPortInUse =
    "Der Port wird bereits von einem anderen Programm verwendet.";
inline constexpr const char* kModbusPortNeedsRight =
    "Für Ports unter 1024 fehlt dem Programm das Recht (cap_net_bind_service).";
inline constexpr const char* kModbusAddressNotLocal =
    "Die IP gehört zu keiner Netzwerkschnittstelle dieses Rechners.";
inline constexpr const char* kModbusNoDescriptors =
    "Dem Programm stehen keine weiteren Dateideskriptoren zur Verfügung.";
inline constexpr const char* kModbusSystemErrorPrefix = "Das Betriebssystem meldet den Fehler ";
inline constexpr const char* kModbusSystemErrorSuffix = ".";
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

// --- MQTT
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
