// The keep-alive values accept applies. Touches the one process-wide copy of them.
#include "platform/winsock/KeepAlive.h"

namespace winsock {

namespace {

TKeepAlive& Values() {
  static TKeepAlive values;
  return values;
}

}  // namespace

void SetAcceptedKeepAlive(const TKeepAlive& values) { Values() = values; }

TKeepAlive AcceptedKeepAlive() { return Values(); }

}  // namespace winsock
