// Reads the configuration file line by line into entries; no value is looked at here.
// Touches nothing but the file.
#include "service/ConfigFile.h"

#include <cstring>
#include <sstream>

#include "service/FileReading.h"
#include "service/ServiceTexts.h"
#include "service/StartError.h"

namespace service {

namespace {

constexpr std::size_t kConfigLimit = 1024 * 1024;  // far beyond any real configuration

// Blanks inside the text stay. The CR is in the set because std::getline splits at LF alone, which
// leaves a CR at the end of each line of a CRLF file.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  // With nothing but blanks, first is npos, and substr would throw std::out_of_range.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<TConfigEntry> ReadConfigFile(const std::string& fileName) {
  const TFileContent file = ReadFileStart(fileName, kConfigLimit);
  if (file.Error != 0) {
    throw EStartError(kExitUsage,
                      texts::kConfigUnreadable + fileName + ": " + std::strerror(file.Error));
  }
  std::istringstream content(file.Text);
  std::vector<TConfigEntry> entries;
  std::string line;
  int number = 0;
  while (std::getline(content, line)) {
    // Counted before blank and comment lines are skipped, so the number matches what an editor
    // shows.
    ++number;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    line = Trimmed(line);
    if (line.empty()) continue;
    // The first "=" splits the line: "a = b=c" gives the key "a" and the value "b=c".
    const auto equals = line.find('=');
    if (equals == std::string::npos) {
      throw EStartError(kExitUsage, fileName + texts::kConfigLine + std::to_string(number) + ": " +
                                        texts::kConfigNoEquals);
    }
    entries.push_back({number, Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1))});
  }
  return entries;
}

}  // namespace service
