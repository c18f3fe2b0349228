// The end on a signal: the server stopped and the device disconnected, as the window's Stopp
// and Trennen would, so that clients see the end of their stream and the log says what
// happened. Touches the server only.
#include "service/Ending.h"

#include "platform/vcl/Application.h"
#include "service/ServiceTexts.h"
#include "service/Signals.h"

namespace service {

void EndOnSignal(TKestrionServer& server, int signal) {
  server.AddMessage(
      texts::kEndingOnSignal + std::string(TSignalWatch::Name(signal)) + texts::kEndingOnSignalEnd,
      TSeverity::Notice);
  // Each step runs only where the window would offer it, and a failing one is logged
  // without keeping the program from its end.
  if (server.IsServerRunning()) vcl::Application->Guard(nullptr, [&] { server.Stop(); });
  if (server.IsConnected() && !server.IsServerRunning()) {
    vcl::Application->Guard(nullptr, [&] { server.Disconnect(); });
  }
}

}  // namespace service
