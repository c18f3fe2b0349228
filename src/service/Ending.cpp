// The end on a signal: the window's own Stop and Disconnect, clicked, so that clients see the
// end of their stream and the log says what happened. Touches the window's buttons only.
#include "service/Ending.h"

#include <QPushButton>

#include "app/Main.h"
#include "app/Texts.h"
#include "service/Signals.h"

namespace service {

void EndOnSignal(TMainForm& form, int signal) {
  form.AddMessage(texts::kEndingOnSignal + std::string(TSignalWatch::Name(signal)) +
                  texts::kEndingOnSignalEnd);
  // A disabled button ignores click(): each runs only where the window offers it.
  form.Control<QPushButton>("StopButton")->click();
  form.Control<QPushButton>("DisconnectButton")->click();
}

}  // namespace service
