// The log and error reporting: every line goes to the faces with its severity; the raise
// operations build the designed messages. Touches the message fan-out only.
#include "app/Server.h"

namespace {

constexpr const char* kWinSockErrorPrefix = "Es ist der folgende WinSock-Fehler aufgetreten: ";
constexpr const char* kUnknownError = "unbekannter Fehler";

}  // namespace

void TKestrionServer::AddMessage(const std::string& text, TSeverity severity) {
  Announcements.Messages.Announce(TLogLine{text, severity});
}

void TKestrionServer::ReportFailure(const vcl::Exception& e) {
  const bool warning = dynamic_cast<const ENoResponseFromInterface*>(&e) != nullptr;
  AddMessage(e.Message(), warning ? TSeverity::Warning : TSeverity::Error);
}

void TKestrionServer::RaiseError(const std::string& text) { throw vcl::Exception(text); }

void TKestrionServer::RaiseWinSockError(int code) {
  RaiseError(kWinSockErrorPrefix + WinSockErrorName(code));
}

void TKestrionServer::RaiseLastWinSockError() { RaiseWinSockError(winsock::WSAGetLastError()); }

void TKestrionServer::LogWinSockError(int code) {
  AddMessage(kWinSockErrorPrefix + WinSockErrorName(code), TSeverity::Error);
}

std::string TKestrionServer::WinSockErrorName(int code) {
  const char* name = winsock::WSAErrorName(code);
  return name != nullptr ? name : kUnknownError;
}
