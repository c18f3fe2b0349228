// The layers of the tree and the arrows between them, and the check that reads every include
// of a source file against them. Linking stops a call across a forbidden arrow; only reading
// the includes stops a header-only use.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace layout {

// One folder of the tree: whom its files may include besides themselves, and which of the
// system's libraries they may use.
struct TLayer {
  std::string Folder;                  // relative to the root, e.g. "src/platform/serial"
  std::vector<std::string> MayUse;     // folders, relative to the root
  std::vector<std::string> Libraries;  // header prefixes of <...> includes it may use
};

const std::vector<TLayer>& Layers();

// The layer a file belongs to: the longest folder of the table that holds it; null for a
// file outside every layer (tests, benchmarks).
const TLayer* LayerOf(std::string_view relativeFile);

// "FILE:LINE: ..." for each include of content that crosses a forbidden arrow. root is the
// tree's root, relativeFile the file's path below it (it need not exist, so that a probe can
// be checked). Quoted includes are looked up below src/, below tools/ and beside the file;
// one found nowhere (a generated header) is not judged.
std::vector<std::string> Violations(const std::filesystem::path& root,
                                    const std::string& relativeFile, std::string_view content);

}  // namespace layout
