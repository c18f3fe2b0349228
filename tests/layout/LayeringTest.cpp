// Every include of src/ and tools/ follows the arrows of the layers' table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Layers.h"

namespace {

// Walks the source folders, runs each header and source file through layout::Violations and turns
// every string it returns into a test failure. A second test feeds the same function made-up
// contents, to show that it reports what it should. A third looks at the table alone, without any
// file. The first two share this root, since quoted includes are looked up on disk below it.
const std::filesystem::path kRoot = KESTRION_SOURCE_DIR;

std::string ContentOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(Layering, EveryIncludeOfTheTreeFollowsTheArrows) {
  int checked = 0;
  for (const char* top : {"src", "tools"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kRoot / top)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".h" && extension != ".cpp") continue;
      // The table names folders relative to the root with forward slashes, so the path takes that
      // form before it is looked up.
      const std::string relative = entry.path().lexically_relative(kRoot).generic_string();
      // Violations returns an empty list for a file without a layer, so without this check such a
      // file would pass unread.
      ASSERT_NE(layout::LayerOf(relative), nullptr)
          << relative << " lies in no layer: add its folder to the table";
      for (const std::string& violation :
           layout::Violations(kRoot, relative, ContentOf(entry.path()))) {
        // Does not end the test, so one run lists the violations of the whole tree.
        ADD_FAILURE() << violation;
      }
      ++checked;
    }
  }
  // A walk that found hardly any files would pass the loops above without having checked anything.
  EXPECT_GT(checked, 50);
}

// The check itself: probes that must fail, each naming the file and the line.
TEST(Layering, AProbeAcrossAForbiddenArrowIsReportedWithFileAndLine) {
  struct TProbe {
    const char* file;
    const char* content;
    // The start of the one message expected; null for a probe that must pass.
    const char* expected;
  };
  const TProbe probes[] = {
      {"src/platform/serial/Probe.cpp", "// probe\n#include \"platform/vcl/OSError.h\"\n",
       "src/platform/serial/Probe.cpp:2: src/platform/serial may not include src/platform/vcl"},
      {"tools/client/Probe.cpp", "#include <string>\n#include \"platform/vcl/widgets/Memo.h\"\n",
       "tools/client/Probe.cpp:2: tools/client may not include src/platform/vcl"},
      {"src/app/Probe.cpp", "#include \"protocol/WireProtocol.h\"\n#include <QTimer>\n", nullptr},
      {"src/app/Probe.cpp", "#include <QWidget>\n",
       "src/app/Probe.cpp:1: src/app may not use <QWidget>"},
      {"src/platform/vcl/Probe.cpp", "#include <QtCore/QObject>\n#include <QApplication>\n",
       "src/platform/vcl/Probe.cpp:2: src/platform/vcl may not use <QApplication>"},
      {"src/app/Probe.cpp", "#include \"window/Main.h\"\n",
       "src/app/Probe.cpp:1: src/app may not include src/window"},
      {"src/main.cpp", "#include \"app/Server.h\"\n#include \"window/Main.h\"\n",
       "src/main.cpp:2: src/main.cpp may not include src/window"},
      {"src/platform/winsock/Probe.cpp", "\n\n#include <QString>\n",
       "src/platform/winsock/Probe.cpp:3: src/platform/winsock may not use <QString>"},
      {"src/app/Probe.cpp", "#include <mosquitto.h>\n",
       "src/app/Probe.cpp:1: src/app may not use <mosquitto.h>"},
      {"tools/sim/Probe.cpp", "#include \"protocol/WireProtocol.h\"\n",
       "tools/sim/Probe.cpp:1: tools/sim may not include src/protocol"},
  };
  for (const TProbe& probe : probes) {
    const std::vector<std::string> found = layout::Violations(kRoot, probe.file, probe.content);
    if (probe.expected == nullptr) {
      EXPECT_TRUE(found.empty()) << probe.file << ": " << (found.empty() ? "" : found[0]);
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << probe.file;
    // rfind from position 0 matches only at the start. The message for a quoted include goes on
    // with the header, such as " (window/Main.h)", which the table leaves out.
    EXPECT_EQ(found[0].rfind(probe.expected, 0), 0u) << found[0];
  }
}

TEST(Layering, TheLowerLayersMayNotUseTheUpperOnes) {
  // An arrow up would make a cycle; the table must never grow one.
  for (const layout::TLayer& layer : layout::Layers()) {
    for (const std::string& used : layer.MayUse) {
      // Matched by the exact name. LayerOf would take a misspelled folder below src/ for the layer
      // "src" and hide the mistake.
      const layout::TLayer* usedLayer = nullptr;
      for (const layout::TLayer& candidate : layout::Layers()) {
        if (candidate.Folder == used) usedLayer = &candidate;
      }
      ASSERT_NE(usedLayer, nullptr) << layer.Folder << " names an unknown layer " << used;
      for (const std::string& back : usedLayer->MayUse) {
        EXPECT_NE(back, layer.Folder) << layer.Folder << " and " << used << " use each other";
      }
    }
  }
}

}  // namespace
