// TTempDirectory: a directory of a test's own under the system's temporary directory, removed
// with everything in it when the object goes. Owns the directory.
#pragma once

#include <filesystem>
#include <string>

class TTempDirectory {
 public:
  // Named prefix-XXXXXX; throws std::runtime_error when it cannot be made.
  explicit TTempDirectory(const std::string& prefix = "kestrion-test");
  ~TTempDirectory();
  TTempDirectory(const TTempDirectory&) = delete;
  TTempDirectory& operator=(const TTempDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // A name inside the directory (nothing is made there).
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};
