// TPortLink: the link <ports directory>/com<n> that makes COMn stand for the simulator's
// pseudo-terminal while kestrion-sim runs. Owns the link, never the directory.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace sim {

// The COM number is another simulator's: its link points to a line still open, or it came
// into being between our look and our link.
class EPortTaken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// $HOME/.kestrion-server/ports; throws std::runtime_error when HOME is not set.
std::filesystem::path DefaultPortsDirectory();

class TPortLink {
 public:
  // Creates the directory if missing and the link com<number> -> target. An existing link is
  // replaced when it is stale (its target is gone, as a former simulator left it); anything
  // else there is refused: a file, a link to a device, a link to the pseudo-terminal of a
  // simulator that still runs (EPortTaken). Throws std::runtime_error with a German message.
  TPortLink(const std::filesystem::path& directory, int number, const std::string& target);
  // Removes the link if it still points to our target (another simulator may have taken it).
  ~TPortLink();
  TPortLink(const TPortLink&) = delete;
  TPortLink& operator=(const TPortLink&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  // Points the link to a new target through a temporary link renamed over it, so that whoever
  // resolves the name finds the old link or the new one, never none. Throws like the
  // constructor.
  void PointTo(const std::string& target);
  // Removes the link while the device is away (its device file is gone); PointTo makes it
  // again.
  void Remove();

 private:
  std::filesystem::path path_;
  std::string target_;
};

}  // namespace sim
