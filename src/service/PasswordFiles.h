// The service's passwords: the first line of a file each, never the command line. A name
// without a slash is a systemd credential when $CREDENTIALS_DIRECTORY is set.
#pragma once

#include <string>

#include "app/PasswordRules.h"

namespace service {

struct TPasswordFileContent {
  TPasswordFile File;     // the path read, and whether others may read it
  std::string FirstLine;  // without its LF and a CR before it
};

// The path the service reads for name.
std::string PasswordFilePath(const std::string& name);

// Throws EStartError (kExitPasswords) naming the file when it cannot be read.
TPasswordFileContent ReadPasswordFile(const std::string& name);

}  // namespace service
