// Finds and reads the password files. Touches nothing but those files; the rules for what
// they hold are the password rules', applied by the caller.
#include "service/PasswordFiles.h"

#include <cstdlib>
#include <cstring>

#include "app/Texts.h"
#include "protocol/WireProtocol.h"
#include "service/FileReading.h"
#include "service/ServiceTexts.h"
#include "service/StartError.h"

namespace service {

namespace {

// Enough for the longest password a client can send, in UTF-8 (3 bytes for some Windows-1252
// characters), with room for the rule to see that a longer one is too long.
constexpr std::size_t kReadLimit = 4 * protocol::kPasswordLimit + 2;

}  // namespace

std::string PasswordFilePath(const std::string& name) {
  const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
  if (name.find('/') == std::string::npos && credentials != nullptr && *credentials != '\0') {
    return std::string(credentials) + "/" + name;
  }
  return name;
}

TPasswordFileContent ReadPasswordFile(const std::string& name) {
  TPasswordFileContent result;
  result.File.Name = PasswordFilePath(name);
  const TFileContent file = ReadFileStart(result.File.Name, kReadLimit);
  if (file.Error != 0) {
    throw EStartError(kExitPasswords, texts::kPasswordFile + result.File.Name +
                                          texts::kPasswordFileUnreadable +
                                          std::strerror(file.Error));
  }
  // The group may read it: the units give the service its file through a group of its own.
  result.File.ReadableByOthers = (file.Status.st_mode & S_IROTH) != 0;
  result.FirstLine = file.Text.substr(0, file.Text.find('\n'));
  if (!result.FirstLine.empty() && result.FirstLine.back() == '\r') result.FirstLine.pop_back();
  return result;
}

}  // namespace service
