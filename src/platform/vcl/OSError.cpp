// EWin32Error and the system texts of the Win32 codes.
// The texts are those a German Windows gives for the codes that our stand-ins can report.
#include "platform/vcl/OSError.h"

#include <cstdio>

namespace vcl {

std::string SysErrorMessage(win32::DWORD code) {
  using namespace win32;
  switch (code) {
    case ERROR_SUCCESS:
      return "Der Vorgang wurde erfolgreich beendet.";
    case ERROR_INVALID_FUNCTION:
      return "Unzulässige Funktion.";
    case ERROR_FILE_NOT_FOUND:
      return "Das System kann die angegebene Datei nicht finden.";
    case ERROR_PATH_NOT_FOUND:
      return "Das System kann den angegebenen Pfad nicht finden.";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "Das System kann die Datei nicht öffnen.";
    case ERROR_ACCESS_DENIED:
      return "Zugriff verweigert";
    case ERROR_INVALID_HANDLE:
      return "Das Handle ist ungültig.";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "Nicht genügend Speicher verfügbar, um diesen Befehl zu verarbeiten.";
    case ERROR_GEN_FAILURE:
      return "Ein an das System angeschlossenes Gerät funktioniert nicht.";
    case ERROR_SHARING_VIOLATION:
      return "Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess "
             "verwendet wird.";
    case ERROR_NOT_SUPPORTED:
      return "Die Anforderung wird nicht unterstützt.";
    case ERROR_INVALID_PARAMETER:
      return "Falscher Parameter.";
    case ERROR_SEM_TIMEOUT:
      return "Das Zeitlimit für die Semaphore wurde erreicht.";
    case ERROR_BAD_PATHNAME:
      return "Der angegebene Pfad ist ungültig.";
    case ERROR_OPERATION_ABORTED:
      return "Der E/A-Vorgang wurde wegen eines Threadendes oder einer Anwendungsanforderung "
             "abgebrochen.";
    case ERROR_IO_DEVICE:
      return "Die Anforderung konnte wegen eines E/A-Gerätefehlers nicht ausgeführt werden.";
    case ERROR_DEVICE_REMOVED:
      return "Das Gerät wurde entfernt.";
    default:
      return "Unbekannter Fehler.";
  }
}

namespace {
std::string Win32ErrorText(win32::DWORD code) {
  if (code == 0) return "Eine Win32-API-Funktion ist fehlgeschlagen";
  char head[64];
  std::snprintf(head, sizeof head, "Win32-Fehler.  Code: %u.\n", static_cast<unsigned>(code));
  return head + SysErrorMessage(code);
}
}  // namespace

EWin32Error::EWin32Error(win32::DWORD code) : Exception(Win32ErrorText(code)), code_(code) {}

void RaiseLastOSError() { throw EWin32Error(win32::GetLastError()); }

}  // namespace vcl
