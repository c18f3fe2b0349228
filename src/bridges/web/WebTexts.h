// The web face's texts for the log, in one place beside it: its start and stop, its peers,
// logins, refused connections. The page's own texts are in web/ (index.html, login.html,
// app.js).
#pragma once

namespace texts {

// Start and stop: kWebPrefix + address + kWebAndPort + port + one of the endings.
inline constexpr const char* kWebPrefix = "Die Web-Seite mit der IP ";
inline constexpr const char* kWebAndPort = " und dem Port ";
inline constexpr const char* kWebStarted = " wurde gestartet: ";  // + the page's address + "."
inline constexpr const char* kWebStartFailed = " konnte nicht gestartet werden: ";
inline constexpr const char* kWebStopped = "Die Web-Seite wurde angehalten.";
inline constexpr const char* kWebInTheClear =
    "Warnung: Die Web-Seite ist ohne HTTPS auch von anderen Rechnern aus erreichbar. Kennwörter "
    "gehen dann im Klartext über das Netz (HTTPS mit --http-cert und --http-key).";
// Why a start failed, beside the reasons of the network faces' listener (net::ErrorReason).
inline constexpr const char* kWebNoIPv4Address =
    "Die IP ist keine IPv4-Adresse in der Schreibweise 127.0.0.1.";
inline constexpr const char* kWebNoPort = "Der Port 0 ist kein gültiger Port.";
inline constexpr const char* kWebNoTls = "Diese Qt-Installation bietet kein TLS für HTTPS.";
inline constexpr const char* kWebCertificateUnreadable =
    "Das Zertifikat für HTTPS kann nicht gelesen werden: ";  // + path
inline constexpr const char* kWebKeyUnreadable =
    "Der Schlüssel für HTTPS kann nicht gelesen werden: ";  // + path
inline constexpr const char* kWebNoCertificate =
    "Die Datei enthält kein Zertifikat im PEM-Format: ";  // + path
inline constexpr const char* kWebNoKey =
    "Die Datei enthält keinen unverschlüsselten privaten Schlüssel im PEM-Format: ";  // + path
// A peer: kWebPeerPrefix + address + kWebAndPort + port, then what happened (the switch's
// line is the server's).
inline constexpr const char* kWebPeerPrefix = "Der Web-Client mit der IP ";
inline constexpr const char* kWebLoggedInRead =
    " hat sich an der Web-Seite mit dem Kennwort für Lesezugriff angemeldet.";
inline constexpr const char* kWebLoggedInReadWrite =
    " hat sich an der Web-Seite mit dem Kennwort für Lese- und Schreibzugriff angemeldet.";
inline constexpr const char* kWebLoggedOut = " hat sich von der Web-Seite abgemeldet.";
// A refused login, by the form or by HTTP Basic: kWebLoginRefusedPrefix + address + one of
// the endings; the password is never logged.
inline constexpr const char* kWebLoginRefusedPrefix = "Eine Anmeldung an der Web-Seite von der IP ";
inline constexpr const char* kWebLoginWrongPassword =
    " wurde abgelehnt: Das Kennwort entspricht keinem der beiden eingestellten Kennwörter.";
inline constexpr const char* kWebLoginLimited =
    " wurde abgelehnt: Von dort kamen zu viele falsche Kennwörter in einer Minute.";
// The rule for repeated lines: kWebLoginSummaryPrefix + address + kWebLoginSummaryMiddle +
// count + kWebLoginSummarySuffix.
inline constexpr const char* kWebLoginSummaryPrefix = "Von der IP ";
inline constexpr const char* kWebLoginSummaryMiddle = " wurden in der letzten Minute ";
inline constexpr const char* kWebLoginSummarySuffix =
    " weitere Anmeldungen an der Web-Seite abgelehnt.";
// Connections over a bound: kWebFullPrefix + address + one of the endings; the summary is
// kWebFullSummaryPrefix + address + kWebLoginSummaryMiddle + count + kWebFullSummarySuffix.
inline constexpr const char* kWebFullPrefix = "Eine Verbindung zur Web-Seite von der IP ";
inline constexpr const char* kWebFullAddress =
    " wurde abgewiesen: Von dort bestehen schon so viele Verbindungen, wie eine IP haben darf.";
inline constexpr const char* kWebFullAll =
    " wurde abgewiesen: Die Web-Seite hat schon so viele Verbindungen, wie sie annimmt.";
inline constexpr const char* kWebFullSummaryPrefix = "Von der IP ";
inline constexpr const char* kWebFullSummarySuffix =
    " weitere Verbindungen zur Web-Seite abgewiesen.";
inline constexpr const char* kWebAcceptFailed =
    "Die Web-Seite kann gerade keine Verbindung annehmen: ";

}  // namespace texts
