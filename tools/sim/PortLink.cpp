// Creating and removing the COM port link of kestrion-sim, refusing to replace what a user
// made (a file, a link to a real device) or another running simulator's link. Touches the file
// system only.
#include "sim/PortLink.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace sim {
namespace fs = std::filesystem;

namespace {

constexpr char kPseudoTerminalPrefix[] = "/dev/pts/";
constexpr char kLineInUse[] =
    ", ein Pseudo-Terminal, das noch geöffnet ist (wohl von einem laufenden kestrion-sim); "
    "nicht ersetzt. Bitte mit --com eine andere Nummer wählen.";
constexpr char kTakenMeanwhile[] =
    " ist eben von einem anderen Programm angelegt worden; nicht ersetzt. Bitte mit --com eine "
    "andere Nummer wählen.";

std::runtime_error Failure(const std::string& what, const std::error_code& error) {
  return std::runtime_error(what + ": " + error.message());
}

// Throws unless the link at path may be replaced, which it may when it is stale: its target
// is gone, as a former simulator's pseudo-terminal is once that simulator has ended. A
// pseudo-terminal's device file exists only while its master end is open: a link to one that
// exists is another simulator's line, still in use.
void RefuseUnlessStale(const fs::path& path) {
  std::error_code error;
  const fs::path target = fs::read_symlink(path, error);
  if (error) throw Failure("Link " + path.string() + " nicht lesbar", error);
  if (!fs::exists(path, error) && !error) return;
  if (target.string().rfind(kPseudoTerminalPrefix, 0) == 0) {
    throw EPortTaken(path.string() + " zeigt auf " + target.string() + kLineInUse);
  }
  throw std::runtime_error(path.string() + " zeigt bereits auf " + target.string() +
                           "; nicht ersetzt.");
}

void RemoveStaleLink(const fs::path& path) {
  std::error_code error;
  fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::exists(status)) return;
  if (!fs::is_symlink(status)) {
    throw std::runtime_error(path.string() + " existiert und ist kein Link; nicht ersetzt.");
  }
  RefuseUnlessStale(path);
  fs::remove(path, error);
  if (error) throw Failure(path.string() + " nicht entfernbar", error);
}

}  // namespace

fs::path DefaultPortsDirectory() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    throw std::runtime_error("HOME ist nicht gesetzt; bitte --ports-dir angeben.");
  }
  return fs::path(home) / ".kestrion-server" / "ports";
}

TPortLink::TPortLink(const fs::path& directory, int number, const std::string& target)
    : path_(directory / ("com" + std::to_string(number))), target_(target) {
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) throw Failure("Verzeichnis " + directory.string() + " nicht anlegbar", error);
  RemoveStaleLink(path_);
  fs::create_symlink(target_, path_, error);
  if (error == std::errc::file_exists) {
    throw EPortTaken(path_.string() + kTakenMeanwhile);
  }
  if (error) throw Failure("Link " + path_.string() + " nicht anlegbar", error);
}

void TPortLink::PointTo(const std::string& target) {
  std::error_code error;
  // What a user put there meanwhile is left alone, as at the start.
  fs::file_status status = fs::symlink_status(path_, error);
  if (!error && fs::exists(status) && !fs::is_symlink(status)) {
    throw std::runtime_error(path_.string() + " existiert und ist kein Link; nicht ersetzt.");
  }
  if (!error && fs::is_symlink(status) && fs::read_symlink(path_, error) != fs::path(target_)) {
    RefuseUnlessStale(path_);
  }
  fs::path temporary = path_;
  temporary += ".new";
  fs::remove(temporary, error);
  fs::create_symlink(target, temporary, error);
  if (error) throw Failure("Link " + temporary.string() + " nicht anlegbar", error);
  fs::rename(temporary, path_, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw Failure("Link " + path_.string() + " nicht ersetzbar", error);
  }
  target_ = target;
}

void TPortLink::Remove() {
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(path_, error)) &&
      fs::read_symlink(path_, error) == fs::path(target_)) {
    fs::remove(path_, error);
  }
}

TPortLink::~TPortLink() { Remove(); }

}  // namespace sim
