// What the server sends, as the lines kestrion-client prints: the rights byte and the
// 4-byte state record (inputs, outputs, analog A, analog B).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/WireProtocol.h"

namespace client {

// "Rechte: keine", "Rechte: lesen" or "Rechte: lesen und schreiben"; nothing for a byte the
// protocol does not know.
std::optional<std::string> RightsLine(std::uint8_t rights);

// "Eingänge 1 0 1 0 0 0 0 0  Ausgänge 0 0 0 1 0 0 0 0  Analog A 128  Analog B 255", lines 0
// to 7 from left to right.
std::string RecordLine(const protocol::TStateRecord& record);

}  // namespace client
