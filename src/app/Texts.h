// The server's texts beyond the designed ones, in one place, so that the README's list and the
// code cannot drift apart. The designed texts stay beside the code that uses them; the
// service and each bridge keep theirs beside them (ServiceTexts.h, ModbusTexts.h,
// MqttTexts.h). Each section belongs to one part of the server.
#pragma once

namespace texts {

// --- the server (passwords, start, stop)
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
    " darf von jedem Benutzer gelesen werden. Sie sollte nur für ihren Eigentümer und die "
    "Gruppe des Dienstes lesbar sein (chmod 640).";

// A switch of several lines at once (Modbus functions 6, 15 and 16): the peer, then
// kSeveralLinesSwitched + "0 (ein), 3 (aus) und 7 (ein)" + kSeveralLinesSwitchedEnd.
inline constexpr const char* kSeveralLinesSwitched = " hat das Schalten der Ausgabeleitungen ";
inline constexpr const char* kSeveralLinesSwitchedEnd = " veranlasst.";
inline constexpr const char* kLineSwitchedOn = " (ein)";
inline constexpr const char* kLineSwitchedOff = " (aus)";
inline constexpr const char* kBridgeWhileRunning =
    "Eine Schnittstelle kann nur bei angehaltenem Server hinzukommen.";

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
// Switches refused in one spell: the first has its line, the count of all comes when the
// spell ends: the peer + kSwitchesWhileAwayPrefix + count + kSwitchesWhileAwaySuffix.
inline constexpr const char* kSwitchesWhileAwayPrefix = " wollte während der Unterbrechung ";
inline constexpr const char* kSwitchesWhileAwaySuffix = "-mal eine Ausgabeleitung schalten.";
// The service logs a silent device once, and this once when it answers again.
inline constexpr const char* kDeviceAnswersAgain = "Das Kestrion-Interface antwortet wieder.";

// --- the network side (login deadline)
// "Die Verbindung zum Client mit der IP ... und dem Port ..." + kLoginDeadlineMissed + seconds
// + kLoginDeadlineSeconds (kLoginDeadlineOneSecond when it is 1).
inline constexpr const char* kLoginDeadlineMissed =
    " wurde getrennt, da er sich nicht innerhalb von ";
inline constexpr const char* kLoginDeadlineSeconds = " Sekunden angemeldet hat.";
inline constexpr const char* kLoginDeadlineOneSecond = " Sekunde angemeldet hat.";

}  // namespace texts
