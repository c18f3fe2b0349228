// The last-error code, errno translation and EWin32Error.
// The texts are those a German Windows gives for the codes that our stand-ins can report.
#include "platform/vcl/OSError.h"

#include <cerrno>
#include <cstdio>

namespace win32 {

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

DWORD ErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG:
      return ERROR_BAD_PATHNAME;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case EWOULDBLOCK:
      return ERROR_SHARING_VIOLATION;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case ETIMEDOUT:
      return ERROR_SEM_TIMEOUT;
    case EINTR:
      return ERROR_OPERATION_ABORTED;
    case EIO:
      return ERROR_IO_DEVICE;
    case ENXIO:
    case ENODEV:
      return ERROR_DEVICE_REMOVED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace win32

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
