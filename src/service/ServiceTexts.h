// The service's texts, in one place beside it: options, configuration, password files,
// signals, systemd's status line and the help text.
#pragma once

namespace texts {

// Start errors go to standard error after this prefix, one line each.
inline constexpr const char* kProgramPrefix = "kestrion-server: ";
// Begins with a space because ReadProgramStart appends it directly to the message. Only errors
// with kExitUsage get it; a password file error is reported without it.
inline constexpr const char* kHelpHint = " (Hilfe: kestrion-server --help)";
// kestrion-server without --service, where the window's package is missing.
inline constexpr const char* kNoWindowProgram =
    "Das Fenster ist nicht installiert (Paket kestrion-server-window); ohne Fenster läuft das "
    "Programm mit --service";
// --http-port, where the web face's module (kestrion-web.so of the package kestrion-server)
// is missing or cannot be loaded; the loader's reason follows, which names the file.
inline constexpr const char* kWebNotInstalled = "Die Web-Seite ist nicht installiert: ";
// The window's own program, given --service.
inline constexpr const char* kServiceNotHere =
    "Die Option --service gilt nur für kestrion-server, nicht für das Fenster.";
// Texts here that end in a colon and a space are openings, and the name at fault follows directly.
// Those that end in a full stop are complete sentences.
inline constexpr const char* kUnknownOption = "Unbekannte Option: ";
inline constexpr const char* kMissingValue = "Die Option braucht einen Wert: ";
// Ends in a space because a name must follow. The bracketed texts below, from kComRange on, begin
// with a space so that they can close such a message.
inline constexpr const char* kBadValue = "Ungültiger Wert für ";
inline constexpr const char* kRepeatedOption = "Die Option ist doppelt angegeben: ";
inline constexpr const char* kServiceOnly = "Die Option gilt nur zusammen mit --service: ";
// Together with kComOrDevice this asks for exactly one of the two options: this text answers
// neither, the next one both. PortNamespace relies on that when it chooses between the path and
// the number.
inline constexpr const char* kNeedsPort = "Mit --service ist --com N oder --device PFAD anzugeben.";
inline constexpr const char* kComOrDevice = "--com und --device schließen einander aus.";
inline constexpr const char* kNeedsPasswordFiles =
    "Mit --service sind --read-password-file und --read-write-password-file anzugeben.";
inline constexpr const char* kOnlyWith = " wirkt nur zusammen mit ";  // "--x wirkt nur ... --y."
// 0 stays outside the range because TServiceOptions uses it for "no number, a device path
// instead".
inline constexpr const char* kComRange = " (erlaubt sind 1 bis 255)";
inline constexpr const char* kNotIpv4 = " (erwartet wird eine IPv4-Adresse wie 192.168.1.10)";
// A switch can carry a value as --modbus-writable=false or as a line of the configuration file.
inline constexpr const char* kNotSwitch = " (erlaubt sind true und false)";
// 0 is excluded because CheckStart reads port 0 as "bridge not wanted". The help gives --tcp-port
// a narrower range, 1024 to 49151, which this text does not state.
inline constexpr const char* kPortRange = " (erlaubt sind 1 bis 65535)";
// 0 is no valid input here: in TProgramOptions it stands for the server's own interval. The limits
// are typed again in kServerHelp, as are those of the other ranges, so a change has to be made in
// both places.
inline constexpr const char* kPollIntervalRange = " (erlaubt sind 10 bis 60000 Millisekunden)";
// MQTT reserves both characters for subscription filters; a topic that is published to must not
// contain them.
inline constexpr const char* kNoWildcards = " (die Zeichen + und # sind nicht erlaubt)";
// Unlike the other number ranges, this one includes 0, which means that idle connections are never
// closed. The upper limit is one day.
inline constexpr const char* kIdleTimeoutRange = " (erlaubt sind 0 bis 86400 Sekunden)";
inline constexpr const char* kPerAddressRange = " (erlaubt sind 1 bis 64)";
inline constexpr const char* kNotIpv4Blocks =
    " (erwartet werden IPv4-Adressen und Netze wie 192.168.1.10,10.0.0.0/8, durch Kommas "
    "getrennt)";
inline constexpr const char* kNeedsWriteAllow =
    "Mit --modbus-writable und einer Adresse von --modbus-listen außerhalb von 127.0.0.0/8 ist "
    "--modbus-write-allow anzugeben: Modbus kennt keine Anmeldung, so dürfte jeder Rechner, der "
    "den Port erreicht, die Ausgabeleitungen schalten.";
// Configuration file: "<file>, Zeile <n>: <what>"; a missing file names the reason.
inline constexpr const char* kConfigLine = ", Zeile ";
// Concerns the file as a whole, so no line number goes with it.
inline constexpr const char* kConfigUnreadable =
    "Die Konfigurationsdatei kann nicht gelesen werden: ";
// Keys are the long options without "--", as in tcp-port = 24505.
inline constexpr const char* kConfigUnknownKey = "Unbekannter Schlüssel: ";
// Differs from kConfigUnknownKey: the key exists but may not stand in the file.
inline constexpr const char* kConfigNotAllowed = "Der Schlüssel ist hier nicht erlaubt: ";
// The same option on the command line and in the file is no repetition; there the command line
// wins.
inline constexpr const char* kConfigRepeatedKey = "Der Schlüssel ist doppelt angegeben: ";
// The quotation marks inside are typographic ones; plain ones would end the literal unless
// escaped. Blank lines and comments need no equals sign.
inline constexpr const char* kConfigNoEquals = "Erwartet wird „Schlüssel = Wert“.";
// Password files.
inline constexpr const char* kPasswordFileUnreadable = " kann nicht gelesen werden: ";
// The ports, checked at start: kPortInUse + kTcpPortName, kModbusPortName or kWebPortName +
// " " + number + kPortInUseEnd; kCannotListen + address + kCannotListenPort + name + " " +
// number + kCannotListenEnd + the system's reason.
inline constexpr const char* kTcpPortName = "TCP-Port";
// Used as a noun inside the sentences below, directly before the number.
inline constexpr const char* kModbusPortName = "Modbus-Port";
inline constexpr const char* kWebPortName = "HTTP-Port";
// The article is masculine and fits all three names, as each ends in "Port". Example: "Der
// TCP-Port 24505 ist bereits belegt: ...". A new name of another gender would need its own wording
// here and in kCannotListenPort.
inline constexpr const char* kPortInUse = "Der ";
inline constexpr const char* kPortInUseEnd =
    " ist bereits belegt: Ein anderes Programm lauscht dort schon oder hält ihn für eine "
    "eigene Verbindung.";
inline constexpr const char* kCannotListen = "Der Server kann nicht auf der Adresse ";
inline constexpr const char* kCannotListenPort = " und dem ";
inline constexpr const char* kCannotListenEnd = " lauschen: ";
// The log of the running service.
inline constexpr const char* kServiceStarted = " läuft als Dienst: Schnittstelle ";
inline constexpr const char* kServiceStartedPort = ", TCP-Port ";
// Appended only when a particular address was chosen; for every local address the sentence ends
// after the port.
inline constexpr const char* kServiceStartedAddress = " auf der Adresse ";
// The 2 seconds are typed by hand and must follow TService::kRetryIntervalMs. Logged once per
// service run, however many attempts fail.
inline constexpr const char* kWaitingForDevice =
    "Das Kestrion-Interface ist noch nicht erreichbar. Es wird alle 2 Sekunden ein neuer "
    "Verbindungsversuch unternommen.";
// Comes after the failure itself, which ReportFailure has already logged, and just before the
// program is told to end with kExitEnvironment.
inline constexpr const char* kStartFailedExit =
    "Der Server konnte nicht gestartet werden. Der Dienst wird beendet.";
// The signal's name goes between the two halves, so this one ends and the next one begins with a
// space.
inline constexpr const char* kEndingOnSignal = "Das Programm wird auf das Signal ";
inline constexpr const char* kEndingOnSignalEnd = " hin beendet.";
inline constexpr const char* kPasswordsReread =
    "Die Kennwortdateien wurden neu gelesen. Neue Anmeldungen gelten mit den neuen Kennwörtern; "
    "angemeldete Clients behalten ihre Rechte.";
// The second of two lines: the error before it gives the reason, either an unreadable file or a
// broken rule.
inline constexpr const char* kPasswordsKept =
    "Die Kennwortdateien wurden nicht übernommen; die bisherigen Kennwörter bleiben gültig.";
// systemd's STATUS= line.
inline constexpr const char* kStatusWaiting = "Wartet auf das Kestrion-Interface";
// The opening for both connected states: kStatusStopped follows while the server is not running,
// kStatusClients and the counts while it is. Both bring their own comma, so nothing is inserted
// between them.
inline constexpr const char* kStatusConnected = "Mit dem Kestrion-Interface verbunden";
inline constexpr const char* kStatusStopped = ", Server angehalten";
inline constexpr const char* kStatusClients = ", verbundene Clients: ";
// With two TCP clients and one Modbus client the line ends in "TCP 2, Modbus 1". The Modbus part
// appears whenever that port is served, even with a count of 0.
inline constexpr const char* kStatusTcp = "TCP ";
inline constexpr const char* kStatusModbus = ", Modbus ";
inline constexpr const char* kStatusStopping = "Wird beendet";
// A raw string: line breaks, indentation and quotation marks are printed as typed, and a closing
// bracket directly followed by a plain quotation mark would end it early. Comments cannot stand
// inside, since they would be printed too. It ends with a line break because ReadProgramStart
// prints the help with fputs, which adds none. Ranges, defaults and exit codes are plain text
// here; no compiler check ties them to the constants, so they must be changed along with them.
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
  --poll-interval MS          das Kestrion-Interface alle MS Millisekunden abfragen (10 bis
                              60000, Vorgabe 1000)
  --modbus-port P             zusätzlich ein Modbus/TCP-Server auf Port P (1 bis 65535)
  --modbus-listen ADRESSE     IPv4-Adresse des Modbus-Servers (Vorgabe 127.0.0.1)
  --modbus-writable           Modbus-Clients dürfen die Ausgabeleitungen schalten
  --modbus-write-allow LISTE  nur diese IPv4-Adressen und Netze dürfen über Modbus schalten,
                              etwa 192.168.1.10,10.0.0.0/8; nötig mit --modbus-writable,
                              wenn --modbus-listen nicht in 127.0.0.0/8 liegt
  --modbus-idle-timeout S     Modbus-Verbindungen ohne Anfrage nach S Sekunden trennen (0 bis
                              86400, 0: nie, Vorgabe 60)
  --modbus-per-address N      höchstens N Modbus-Verbindungen je IP-Adresse (1 bis 64,
                              Vorgabe 8)
  --mqtt-broker HOST[:PORT]   zusätzlich den Zustand an einen MQTT-Broker senden
  --mqtt-topic BASIS          Anfang aller Topics (Vorgabe kestrion)
  --mqtt-client-id ID         Client-ID beim Broker
  --mqtt-user NAME            Benutzername beim Broker
  --mqtt-password-file DATEI  das Kennwort beim Broker ist die erste Zeile der Datei
  --mqtt-cafile DATEI         TLS, geprüft gegen diese Zertifizierungsstelle
  --mqtt-writable             Schaltbefehle vom Broker annehmen
  --mqtt-discovery            Home-Assistant-Discovery senden
  --mqtt-discovery-prefix P   Anfang der Discovery-Topics (Vorgabe homeassistant)
  --mqtt-device-id ID         Kennung des Geräts für Home Assistant (Vorgabe: aus dem
                              Gerät und der Maschinen-ID berechnet)
  --mqtt-device-name NAME     Name des Geräts in Home Assistant (Vorgabe Kestrion-Interface)
  --http-port P               zusätzlich eine Web-Seite mit Zustand, Clients, Meldungen und
                              /metrics auf Port P (1 bis 65535)
  --http-listen ADRESSE       IPv4-Adresse der Web-Seite (Vorgabe 127.0.0.1)
  --http-cert DATEI           HTTPS mit diesem Zertifikat (zusammen mit --http-key)
  --http-key DATEI            der Schlüssel zum Zertifikat; ein Name ohne Schrägstrich wird
                              wie eine Kennwortdatei in $CREDENTIALS_DIRECTORY gesucht (die
                              Units übergeben ihn so als web.key)
  --http-metrics-open         /metrics ohne Anmeldung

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
  2  Fehler der Umgebung, der von selbst vergehen kann: TCP- oder Modbus-Port belegt, Server
     ließ sich nach dem Verbinden nicht starten
  3  Kennwortdatei fehlt oder ist nicht lesbar, Kennwort gegen eine Regel
)";

}  // namespace texts
