// The table of layers and the include check; the table is the one docs/layout.md draws.
#include "Layers.h"

#include <algorithm>
#include <regex>
#include <sstream>

namespace layout {

namespace {

const std::vector<std::string> kQt = {"Q"};

// Everything below src/, for the program's entry, which puts the layers together.
std::vector<std::string> AllOfSrc() {
  return {"src/platform/win32",   "src/platform/serial", "src/platform/vcl",
          "src/platform/winsock", "src/protocol",        "src/app",
          "src/bridges/modbus",   "src/bridges/mqtt",    "src/service"};
}

bool Holds(std::string_view folder, std::string_view file) {
  return file.size() > folder.size() && file.substr(0, folder.size()) == folder &&
         file[folder.size()] == '/';
}

std::string FolderOfFound(const std::filesystem::path& root, const std::string& relativeFile,
                          const std::string& included) {
  const std::filesystem::path beside = std::filesystem::path(relativeFile).parent_path() / included;
  for (const std::filesystem::path& candidate :
       {std::filesystem::path("src") / included, std::filesystem::path("tools") / included,
        beside}) {
    if (std::filesystem::exists(root / candidate)) {
      const TLayer* layer = LayerOf(candidate.lexically_normal().generic_string());
      return layer != nullptr ? layer->Folder : std::string("(outside every layer)");
    }
  }
  return {};
}

bool StartsWithAny(const std::string& header, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
    return header.compare(0, prefix.size(), prefix) == 0;
  });
}

// Libraries of the system that belong to one layer each: a header of one of them anywhere
// else is a violation. The C++ and C libraries and POSIX are everyone's.
const std::vector<std::string> kGuardedLibraries = {"Q", "modbus", "mosquitto", "systemd/"};

}  // namespace

const std::vector<TLayer>& Layers() {
  static const std::vector<TLayer> layers = {
      {"src/platform/win32", {}, {}},
      {"src/platform/serial", {"src/platform/win32"}, {}},
      {"src/platform/vcl", {"src/platform/win32"}, kQt},
      {"src/platform/winsock", {"src/platform/win32", "src/platform/vcl"}, {}},
      {"src/protocol", {}, {}},
      {"src/app",
       {"src/protocol", "src/platform/win32", "src/platform/serial", "src/platform/vcl",
        "src/platform/winsock"},
       kQt},
      {"src/bridges/modbus",
       {"src/app", "src/protocol", "src/platform/win32", "src/platform/vcl"},
       {"Q", "modbus"}},
      {"src/bridges/mqtt",
       {"src/app", "src/protocol", "src/platform/win32", "src/platform/vcl"},
       {"Q", "mosquitto"}},
      {"src/service",
       {"src/app", "src/bridges/modbus", "src/bridges/mqtt", "src/protocol", "src/platform/win32",
        "src/platform/serial", "src/platform/vcl", "src/platform/winsock"},
       {"Q", "systemd/"}},
      {"src", AllOfSrc(), {"Q", "systemd/"}},
      {"tools/sim", {}, {}},
      {"tools/client", {"src/protocol", "src/platform/win32"}, {}},
      {"tools/screenshot",
       {"src/app", "src/protocol", "src/platform/win32", "src/platform/serial", "src/platform/vcl",
        "src/platform/winsock", "tools/sim"},
       kQt},
  };
  return layers;
}

const TLayer* LayerOf(std::string_view relativeFile) {
  const TLayer* best = nullptr;
  for (const TLayer& layer : Layers()) {
    if (Holds(layer.Folder, relativeFile) &&
        (best == nullptr || layer.Folder.size() > best->Folder.size())) {
      best = &layer;
    }
  }
  return best;
}

std::vector<std::string> Violations(const std::filesystem::path& root,
                                    const std::string& relativeFile, std::string_view content) {
  std::vector<std::string> found;
  const TLayer* layer = LayerOf(relativeFile);
  if (layer == nullptr) return found;
  static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::istringstream lines{std::string(content)};
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::smatch match;
    if (!std::regex_search(line, match, include)) continue;
    const std::string header = match[2];
    const std::string where = relativeFile + ":" + std::to_string(number) + ": ";
    if (match[1] == "<") {
      if (StartsWithAny(header, kGuardedLibraries) && !StartsWithAny(header, layer->Libraries)) {
        found.push_back(where + layer->Folder + " may not use <" + header + ">");
      }
      continue;
    }
    const std::string folder = FolderOfFound(root, relativeFile, header);
    if (folder.empty() || folder == layer->Folder) continue;
    if (std::find(layer->MayUse.begin(), layer->MayUse.end(), folder) == layer->MayUse.end()) {
      found.push_back(where + layer->Folder + " may not include " + folder + " (" + header + ")");
    }
  }
  return found;
}

}  // namespace layout
