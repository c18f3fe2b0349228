// Decodes the rights byte and the state records into the lines that kestrion-client prints.
// Pure text; reads nothing but its arguments.
#include "client/StateRecord.h"

namespace client {

namespace {

constexpr const char* kRightsNoneLine = "Rechte: keine";
constexpr const char* kRightsReadLine = "Rechte: lesen";
constexpr const char* kRightsReadWriteLine = "Rechte: lesen und schreiben";
constexpr const char* kInputsLabel = "Eingänge";
constexpr const char* kOutputsLabel = "Ausgänge";
constexpr const char* kAnalogALabel = "Analog A";
constexpr const char* kAnalogBLabel = "Analog B";
constexpr int kLineCount = 8;

void AppendLines(std::string& text, const char* label, std::uint8_t bits) {
  text += label;
  for (int line = 0; line < kLineCount; ++line) {
    text += ((bits >> line) & 1) ? " 1" : " 0";
  }
}

}  // namespace

std::optional<std::string> RightsLine(std::uint8_t rights) {
  switch (rights) {
    case protocol::kRightsNone:
      return kRightsNoneLine;
    case protocol::kRightsRead:
      return kRightsReadLine;
    case protocol::kRightsReadWrite:
      return kRightsReadWriteLine;
    default:
      return std::nullopt;
  }
}

std::string RecordLine(const protocol::TStateRecord& record) {
  std::string text;
  AppendLines(text, kInputsLabel, record[protocol::kRecordInputs]);
  text += "  ";
  AppendLines(text, kOutputsLabel, record[protocol::kRecordOutputs]);
  text +=
      std::string("  ") + kAnalogALabel + " " + std::to_string(record[protocol::kRecordAnalogA]);
  text +=
      std::string("  ") + kAnalogBLabel + " " + std::to_string(record[protocol::kRecordAnalogB]);
  return text;
}

}  // namespace client
