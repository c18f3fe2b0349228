// TMemo over a real QPlainTextEdit: its lines are current the moment a call returns, for every
// TMemo of the widget; the widget's document follows them a frame later at most, in one edit
// per frame however many lines came, with the caret at the end and in view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include "EventLoop.h"
#include "platform/vcl/widgets/Memo.h"
#include "platform/vcl/widgets/PaintPacer.h"

namespace {

using namespace std::chrono_literals;

// The document's paragraphs as the memo's lines (a soft break read back as LF).
std::string DocumentText(const QPlainTextEdit& edit) {
  if (edit.document()->isEmpty()) return {};
  std::string text;
  for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next()) {
    if (block != edit.document()->begin()) text += "\r\n";
    text += block.text().replace(QChar(0x2028), QChar('\n')).toStdString();
  }
  return text;
}

class MemoTest : public ::testing::Test {
 protected:
  // Until the widget has caught up (a frame at most) and the loop is idle again.
  void WaitForWidget() {
    EXPECT_TRUE(loopback::PumpUntil([&] { return DocumentText(edit_) == memo_.Text(); }));
    loopback::PumpFor(vcl::TPaintPacer::kFrame + 10ms);
  }

  QPlainTextEdit edit_;
  vcl::TMemo memo_{&edit_};
};

struct TEditCase {
  const char* what;
  std::vector<std::string> appends;  // each through AppendAtEnd
  std::vector<int> deletes;          // then each through DeleteLine
  std::string text;                  // what Text reads back
  int lines;
};

TEST_F(MemoTest, LinesAreCurrentAtOnceAndTheDocumentFollows) {
  const TEditCase cases[] = {
      {"nothing", {}, {}, "", 0},
      {"an empty append", {""}, {}, "", 0},
      {"one line", {"eins"}, {}, "eins", 1},
      {"a new line per CR LF", {"eins", "\r\nzwei", "\r\ndrei"}, {}, "eins\r\nzwei\r\ndrei", 3},
      {"a lone CR or LF stays in its line", {"a\rb\nc"}, {}, "a\nb\nc", 1},
      {"the first line deleted", {"eins\r\nzwei\r\ndrei"}, {0}, "zwei\r\ndrei", 2},
      {"a middle line deleted", {"eins\r\nzwei\r\ndrei"}, {1}, "eins\r\ndrei", 2},
      {"the last line goes with the break before it", {"eins\r\nzwei"}, {1}, "eins", 1},
      {"every line deleted", {"eins\r\nzwei"}, {0, 0}, "", 0},
      {"beyond the end nothing", {"eins"}, {1, -1}, "eins", 1},
      {"deleted and appended in one frame", {"a\r\nb\r\nc"}, {0, 0}, "c", 1},
  };
  for (const TEditCase& c : cases) {
    memo_.SetText("");
    for (const std::string& text : c.appends) memo_.AppendAtEnd(text);
    for (int index : c.deletes) memo_.DeleteLine(index);
    EXPECT_EQ(memo_.Text(), c.text) << c.what;
    EXPECT_EQ(memo_.LineCount(), c.lines) << c.what;
    EXPECT_EQ(vcl::TMemo(&edit_).Text(), c.text) << c.what << ": another TMemo of the widget";
    WaitForWidget();
    EXPECT_EQ(DocumentText(edit_), c.text) << c.what;
  }
}

TEST_F(MemoTest, AppendsAfterDeletesInTheSameFrameLandInTheirPlaces) {
  memo_.SetText("a\r\nb\r\nc");
  WaitForWidget();
  // As the log does it: drop the oldest, append the newest, many times within one frame.
  for (int i = 0; i < 50; ++i) {
    memo_.DeleteLine(0);
    memo_.AppendAtEnd("\r\n" + std::to_string(i));
  }
  EXPECT_EQ(memo_.Text(), "47\r\n48\r\n49");
  WaitForWidget();
  EXPECT_EQ(DocumentText(edit_), "47\r\n48\r\n49");
}

TEST_F(MemoTest, ABurstOfLinesReachesTheDocumentInFewEditsWithTheCaretAtTheEnd) {
  edit_.resize(300, 100);
  edit_.show();
  memo_.SetText("start");
  WaitForWidget();
  int edits = 0;
  QObject::connect(edit_.document(), &QTextDocument::contentsChange, [&] { ++edits; });
  for (int i = 0; i < 1000; ++i) {
    if (memo_.LineCount() > 100) memo_.DeleteLine(0);
    memo_.AppendAtEnd("\r\nZeile " + std::to_string(i));
    memo_.ScrollToCaret();
    if (i % 100 == 0) loopback::Pump();  // passes of the loop in between, as under load
  }
  EXPECT_EQ(memo_.LineCount(), 101);
  WaitForWidget();
  EXPECT_EQ(DocumentText(edit_), memo_.Text());
  EXPECT_LE(edits, 20);  // a frame's worth at a time, not one per line
  EXPECT_EQ(edit_.textCursor().position(), edit_.document()->characterCount() - 1);
  EXPECT_GT(edit_.verticalScrollBar()->value(), 0);
  EXPECT_TRUE(edit_.viewport()->rect().contains(edit_.cursorRect()));  // the last line in view
}

TEST(MemoOfAFilledWidget, TakesTheDocumentsTextAsItsLines) {
  QPlainTextEdit edit;
  edit.setPlainText(QStringLiteral("eins\nzwei"));
  vcl::TMemo memo(&edit);
  EXPECT_EQ(memo.LineCount(), 2);
  EXPECT_EQ(memo.Text(), "eins\r\nzwei");
}

}  // namespace
