// The table of layers and the include check; the table is the one the README's "Layout"
// draws.
#include "Layers.h"

#include <algorithm>
#include <regex>
#include <sstream>

namespace layout {

namespace {

// Every Qt header; Qt Core's alone (the core and everything below it run without a window
// system); and those of the server-side modules a web face needs besides, none of the window
// system's.
const std::string kQt = "Q";
const std::string kQtCore = "QtCore:";
const std::string kQtWeb = "QtWeb:";

// The headless program's entry: everything below src/ but the window and its toolkit.
std::vector<std::string> Headless() {
  return {"src/platform/win32",   "src/platform/serial", "src/platform/vcl", "src/platform/net",
          "src/platform/winsock", "src/protocol",        "src/app",          "src/bridges/modbus",
          "src/bridges/mqtt",     "src/bridges/web",     "src/service"};
}

// Everything below src/, for the window program's entry, which puts the layers together.
std::vector<std::string> AllOfSrc() {
  std::vector<std::string> all = Headless();
  all.push_back("src/platform/vcl/widgets");
  all.push_back("src/window");
  return all;
}

// A folder holds the files below it; a layer may also be one file.
bool Holds(std::string_view folder, std::string_view file) {
  if (file == folder) return true;
  return file.size() > folder.size() && file.substr(0, folder.size()) == folder &&
         file[folder.size()] == '/';
}

// A Qt header of one of these modules: it stands in the module's include folder, beside
// Qt Core's.
bool IsHeaderOf(const std::string& header, const std::vector<std::string>& modules) {
  const std::filesystem::path qt = std::filesystem::path(KESTRION_QTCORE_INCLUDE_DIR).parent_path();
  for (const std::string& module : modules) {
    const std::string prefix = module + "/";
    const std::string name = header.rfind(prefix, 0) == 0 ? header.substr(prefix.size()) : header;
    if (name.find('/') == std::string::npos && std::filesystem::exists(qt / module / name)) {
      return true;
    }
  }
  return false;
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

bool MayUseLibrary(const TLayer& layer, const std::string& header) {
  if (StartsWithAny(header, layer.Libraries)) return true;
  if (header.rfind(kQt, 0) != 0) return false;
  const auto allows = [&](const std::string& kind) {
    return std::find(layer.Libraries.begin(), layer.Libraries.end(), kind) != layer.Libraries.end();
  };
  if (allows(kQtWeb)) {
    return IsHeaderOf(header, {"QtCore", "QtNetwork", "QtHttpServer", "QtWebSockets"});
  }
  return allows(kQtCore) && IsHeaderOf(header, {"QtCore"});
}

// Libraries of the system that belong to one layer each: a header of one of them anywhere
// else is a violation. The C++ and C libraries and POSIX are everyone's.
const std::vector<std::string> kGuardedLibraries = {"Q", "modbus", "mosquitto", "systemd/"};

}  // namespace

const std::vector<TLayer>& Layers() {
  static const std::vector<TLayer> layers = {
      {"src/platform/win32", {}, {}},
      {"src/platform/serial", {"src/platform/win32"}, {}},
      {"src/platform/vcl", {"src/platform/win32"}, {kQtCore}},
      {"src/platform/vcl/widgets", {"src/platform/win32", "src/platform/vcl"}, {kQt}},
      {"src/platform/net", {"src/platform/vcl"}, {}},
      {"src/platform/winsock", {"src/platform/win32", "src/platform/vcl", "src/platform/net"}, {}},
      {"src/protocol", {}, {}},
      {"src/app",
       {"src/protocol", "src/platform/win32", "src/platform/serial", "src/platform/vcl",
        "src/platform/net", "src/platform/winsock"},
       {kQtCore}},
      {"src/window",
       {"src/app", "src/protocol", "src/platform/win32", "src/platform/serial", "src/platform/vcl",
        "src/platform/vcl/widgets", "src/platform/winsock"},
       {kQt}},
      {"src/bridges/modbus",
       {"src/app", "src/protocol", "src/platform/win32", "src/platform/vcl", "src/platform/net"},
       {kQtCore, "modbus"}},
      {"src/bridges/mqtt",
       {"src/app", "src/protocol", "src/platform/win32", "src/platform/vcl", "src/platform/net"},
       {kQtCore, "mosquitto", "systemd/sd-id128.h"}},
      {"src/bridges/web",
       {"src/app", "src/protocol", "src/platform/win32", "src/platform/vcl", "src/platform/net"},
       {kQtWeb}},
      {"src/service",
       {"src/app", "src/bridges/modbus", "src/bridges/mqtt", "src/bridges/web", "src/protocol",
        "src/platform/win32", "src/platform/serial", "src/platform/vcl", "src/platform/net",
        "src/platform/winsock"},
       {kQtCore, "systemd/"}},
      {"src", AllOfSrc(), {kQt, "systemd/"}},
      {"src/main.cpp", Headless(), {kQtWeb, "systemd/"}},
      {"tools/sim", {}, {}},
      {"tools/client", {"src/protocol", "src/platform/win32"}, {}},
      {"tools/screenshot",
       {"src/app", "src/window", "src/protocol", "src/platform/win32", "src/platform/serial",
        "src/platform/vcl", "src/platform/vcl/widgets", "src/platform/winsock", "tools/sim"},
       {kQt}},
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
      if (StartsWithAny(header, kGuardedLibraries) && !MayUseLibrary(*layer, header)) {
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
