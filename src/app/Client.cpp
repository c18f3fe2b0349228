// The client record's texts, as shown in the client list and written into the log.
// Touches Address and Port only.
#include "app/Client.h"

std::string TClient::AddressText() const { return winsock::inet_ntoa(winsock::in_addr{Address}); }

std::string TClient::PortText() const { return std::to_string(static_cast<unsigned>(Port)); }
