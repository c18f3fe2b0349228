// The configuration file of the service: "key = value" lines, "#" starts a comment, blank
// lines are skipped. Knows no key: the option table decides what each one means.
#pragma once

#include <string>
#include <vector>

namespace service {

struct TConfigEntry {
  int Line = 0;  // counted from 1
  std::string Key;
  std::string Value;  // without the blanks around it; may be empty
};

// Throws EStartError (kExitUsage) naming the file, and the line where one is at fault.
std::vector<TConfigEntry> ReadConfigFile(const std::string& fileName);

}  // namespace service
