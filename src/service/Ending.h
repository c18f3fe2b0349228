// How the program ends on SIGTERM or SIGINT, in both modes: as a user would, with Stop and
// Disconnect and their log lines, before the event loop ends.
#pragma once

class TMainForm;

namespace service {

// Logs the signal, then clicks Stop and Disconnect where the window offers them. Leaves the
// event loop to the caller.
void EndOnSignal(TMainForm& form, int signal);

}  // namespace service
