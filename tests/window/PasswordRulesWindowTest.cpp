// Every row of the password table's window column: the real window's Start with what a user
// typed. The service's column is PasswordTableTest's in service_tests.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "WindowServerFixture.h"
#include "protocol/WireProtocol.h"

namespace {

constexpr const char* kPresetRefused =
    "Der Server wurde nicht gestartet: Die voreingestellten Kennwörter sind allgemein bekannt. "
    "Bitte für beide Zugriffsrechte eigene Kennwörter eingeben.";
constexpr const char* kWellKnownRead =
    "Warnung: Das Lesekennwort ist eine Voreinstellung des Programms und damit allgemein "
    "bekannt. Jeder, der das Programm kennt, kann damit den Zustand des Kestrion lesen.";
constexpr const char* kWellKnownReadWrite =
    "Warnung: Das Lese-/Schreibkennwort ist eine Voreinstellung des Programms und damit "
    "allgemein bekannt. Jeder, der das Programm kennt, kann damit die Ausgabeleitungen "
    "schalten.";
constexpr const char* kEmptyRead =
    "Warnung: Das Lesekennwort ist leer. Jeder Client, der nur das Nullbyte sendet, darf den "
    "Zustand des Kestrion lesen.";
constexpr const char* kEmptyReadWrite =
    "Warnung: Das Lese-/Schreibkennwort ist leer. Jeder Client, der nur das Nullbyte sendet, "
    "darf die Ausgabeleitungen schalten.";
constexpr const char* kNotWindows1252 =
    " enthält ein Zeichen, das es in Windows-1252 nicht gibt. Mit einem solchen Kennwort "
    "könnte sich nie ein Client anmelden.";

// What a field holds before Start: the text, and whether a user typed it.
struct TField {
  const char* text;
  bool typed;
};

struct TWindowCase {
  const char* name;
  TField read;
  TField readWrite;
  const char* refusal;  // null: Start runs the server
  std::vector<std::string> warnings;
};

class PasswordRulesWindowTest : public TWindowServerTest {
 protected:
  // Into the field as a user does it: select everything, then type over it (or delete it).
  void Type(const char* editName, const std::string& utf8) {
    QLineEdit* field = Control<QLineEdit>(editName);
    field->setFocus();
    field->selectAll();
    if (utf8.empty()) QTest::keyClick(field, Qt::Key_Backspace);
    // Key events that carry their character, as a keyboard layout would send "Ω" too.
    for (const QChar character : QString::fromStdString(utf8)) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(character));
      QCoreApplication::sendEvent(field, &press);
      QCoreApplication::sendEvent(field, &release);
    }
  }
  void Fill(const char* editName, const TField& field) {
    if (field.typed) {
      Type(editName, field.text);
    } else {
      SetText(editName, field.text);  // the program's own text, as the description sets it
    }
  }
};

TEST_F(PasswordRulesWindowTest, StartFollowsTheWindowsColumn) {
  const TWindowCase cases[] = {
      {"preset untouched", {"QVK", false}, {"SRX/42", true}, kPresetRefused, {}},
      {"preset untouched read/write", {"LKW", true}, {"WBN/RX", false}, kPresetRefused, {}},
      {"presets typed in again",
       {"QVK", true},
       {"WBN/RX", true},
       nullptr,
       {kWellKnownRead, kWellKnownReadWrite}},
      {"outside Windows-1252",
       {"Ωmega-1", true},
       {"SRX/42", true},
       "Der Server wurde nicht gestartet: Das Lesekennwort",
       {}},
      {"outside Windows-1252 read/write",
       {"LKW", true},
       {"Ωmega-1", true},
       "Der Server wurde nicht gestartet: Das Lese-/Schreibkennwort",
       {}},
      {"empty read", {"", true}, {"SRX/42", true}, nullptr, {kEmptyRead}},
      {"empty read/write", {"LKW", true}, {"", true}, nullptr, {kEmptyReadWrite}},
      {"own passwords", {"LKW", true}, {"SRX/42", true}, nullptr, {}},
  };
  const std::uint16_t port = loopback::FreePortBetween(20000, 32767);
  for (const TWindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fill("ReadPasswordEdit", c.read);
    Fill("ReadWritePasswordEdit", c.readWrite);
    SetText("PortEdit", std::to_string(port));
    const int lineCount = static_cast<int>(LogLines().size());
    Click("StartButton");
    const std::vector<std::string> lines = LogLines();
    const std::vector<std::string> added(lines.begin() + std::min<int>(lineCount, lines.size()),
                                         lines.end());
    if (c.refusal != nullptr) {
      EXPECT_FALSE(Server->IsServerRunning());
      ASSERT_EQ(added.size(), 1u) << LogText();
      EXPECT_EQ(added[0].rfind(c.refusal, 0), 0u) << added[0];
      if (std::string(c.refusal) != kPresetRefused) {
        EXPECT_EQ(added[0], c.refusal + std::string(kNotWindows1252));
      }
      EXPECT_TRUE(loopback::PortIsFree(port)) << "a refused start listens nowhere";
      continue;
    }
    ASSERT_TRUE(Server->IsServerRunning()) << LogText();
    std::vector<std::string> expected = {kStarted};
    expected.insert(expected.end(), c.warnings.begin(), c.warnings.end());
    EXPECT_EQ(added, expected);
    Click("StopButton");
  }
}

// What a field matches is the typed text, also for a preset typed in again.
TEST_F(PasswordRulesWindowTest, AWellKnownPasswordTypedInAgainLogsIn) {
  Type("ReadWritePasswordEdit", "WBN/RX");
  StartServer();
  EXPECT_TRUE(LoginClient("WBN/RX", protocol::kRightsReadWrite));
}

}  // namespace
