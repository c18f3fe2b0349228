// The one table of password rules, followed by the window's Start and by the service at its
// start and at every reread of the password files. Free of widgets, so it tests alone.
#pragma once

#include <string>
#include <vector>

enum class TPasswordMode { Window, Service };
enum class TPasswordRole { Read, ReadWrite };

// The file a password of the service came from.
struct TPasswordFile {
  std::string Name;               // as opened, for the messages
  bool ReadableByOthers = false;  // every user may read it
};

// One of the two passwords as the rules see it.
struct TPasswordSource {
  TPasswordRole Role = TPasswordRole::Read;
  std::string Text;  // UTF-8: the field's text, or the first line of the file
  // Window: the field still holds the text the window description preset, not edited since.
  bool UntouchedPreset = false;
  TPasswordFile File;  // service only
};

struct TPasswordVerdict {
  std::string Refusal;                // empty when the passwords are accepted
  std::vector<std::string> Warnings;  // one log line each, when accepted

  bool Accepted() const { return Refusal.empty(); }
};

// wellKnown: the presets that every copy of the program has.
TPasswordVerdict CheckPasswords(TPasswordMode mode, const TPasswordSource& read,
                                const TPasswordSource& readWrite,
                                const std::vector<std::string>& wellKnown);

// The warning for a password file that others may read; also for files beside the two.
std::string FileReadableWarning(const TPasswordFile& file);
