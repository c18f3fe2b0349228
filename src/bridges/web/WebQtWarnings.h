// Qt WebSockets takes a view's handshake from its socket in an event of its own; a peer that
// resets in between leaves a closed socket there, and Qt warns of the look at it, a line in
// the journal for every such peer. Those warnings, and only those, are dropped; every other
// message goes where it went before.
#pragma once

namespace web {

// Once per process; later calls do nothing.
void DropClosedSocketPeekWarnings();

}  // namespace web
