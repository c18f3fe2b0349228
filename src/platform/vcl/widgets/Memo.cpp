// The memo's lines over QPlainTextEdit: one CR LF separated line is one paragraph of the
// document. A lone LF inside a line is shown as a soft line break and stays in its line.
// Touches the lines kept beside the widget and, at most once per frame, its document.
#include "platform/vcl/widgets/Memo.h"

#include <algorithm>
#include <deque>

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include "platform/vcl/widgets/PaintPacer.h"

namespace vcl {

namespace {

constexpr QChar kParagraphSeparator(0x2029);
constexpr QChar kLineSeparator(0x2028);
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
const QString kLinesName = QStringLiteral("kestrion-memo-lines");

// Our CR LF becomes the document's paragraph break; a lone CR or LF a line break within it.
QString ToDocumentText(const std::string& text) {
  QString converted = QString::fromStdString(text);
  converted.replace(QStringLiteral("\r\n"), QString(kParagraphSeparator));
  converted.replace(QChar('\r'), kLineSeparator);
  converted.replace(QChar('\n'), kLineSeparator);
  return converted;
}

std::string FromBlockText(QString text) {
  text.replace(kLineSeparator, QChar('\n'));
  return text.toStdString();
}

// The lines of text exactly as the document would hold them and Text would read them back.
std::deque<std::string> SplitAsDocument(const std::string& text) {
  std::deque<std::string> lines;
  for (const QString& paragraph : ToDocumentText(text).split(kParagraphSeparator)) {
    lines.push_back(FromBlockText(paragraph));
  }
  return lines;
}

}  // namespace

// What the memo holds, and how far the document lags behind it: after dropping removedFront_
// paragraphs at its start, the document equals Lines up to firstChanged_ and differs after.
class TMemoLines : public QObject {
 public:
  explicit TMemoLines(QPlainTextEdit* edit) : QObject(edit), edit_(edit) {
    setObjectName(kLinesName);
    const QTextDocument* document = edit->document();
    if (document->isEmpty()) return;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
      Lines.push_back(FromBlockText(block.text()));
    }
  }

  static TMemoLines* Of(QPlainTextEdit* edit) {
    auto* found = dynamic_cast<TMemoLines*>(
        edit->findChild<QObject*>(kLinesName, Qt::FindDirectChildrenOnly));
    return found != nullptr ? found : new TMemoLines(edit);
  }

  // An empty document has no line, not one empty line.
  void Normalize() {
    if (Lines.size() == 1 && Lines.front().empty()) Lines.clear();
  }

  void ChangedFrom(std::size_t index) {
    firstChanged_ = std::min(firstChanged_, index);
    Schedule();
  }
  void RemovedFirst() {
    // When everything is to be replaced anyway, the removal needs no step of its own.
    if (firstChanged_ != 0) {
      ++removedFront_;
      if (firstChanged_ != kNone) --firstChanged_;
    }
    Schedule();
  }
  void CaretToEnd() {
    caretToEnd_ = true;
    Schedule();
  }
  void ScrollToCaret() {
    scroll_ = true;
    Schedule();
  }

  std::deque<std::string> Lines;

 private:
  void Schedule() { pacer_.Changed(); }

  QString DocumentText(std::size_t from) const {
    QString text;
    for (std::size_t i = from; i < Lines.size(); ++i) {
      if (i > from) text += kParagraphSeparator;
      text += ToDocumentText(Lines[i]);
    }
    return text;
  }

  // The document catches up in one edit, so that it is laid out once.
  void UpdateDocument() {
    QTextDocument* document = edit_->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    if (firstChanged_ == 0) {
      cursor.select(QTextCursor::Document);
      cursor.insertText(DocumentText(0));
    } else {
      if (removedFront_ > 0) {
        const QTextBlock kept = document->findBlockByNumber(static_cast<int>(removedFront_));
        if (kept.isValid()) {
          cursor.setPosition(kept.position(), QTextCursor::KeepAnchor);
        } else {
          cursor.select(QTextCursor::Document);
        }
        cursor.removeSelectedText();
      }
      if (firstChanged_ != kNone) {
        // From the end of the last unchanged paragraph, its break included, to the end.
        const QTextBlock last = document->findBlockByNumber(static_cast<int>(firstChanged_) - 1);
        cursor.setPosition(last.position() + last.length() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        const QString rest = DocumentText(firstChanged_);
        cursor.insertText(firstChanged_ < Lines.size() ? kParagraphSeparator + rest : rest);
      }
    }
    cursor.endEditBlock();
    removedFront_ = 0;
    firstChanged_ = kNone;
    if (caretToEnd_) {
      QTextCursor end(document);
      end.movePosition(QTextCursor::End);
      edit_->setTextCursor(end);
    }
    if (scroll_) edit_->ensureCursorVisible();
    caretToEnd_ = false;
    scroll_ = false;
  }

  QPlainTextEdit* edit_;
  std::size_t removedFront_ = 0;
  std::size_t firstChanged_ = kNone;
  bool caretToEnd_ = false;
  bool scroll_ = false;
  TPaintPacer pacer_{[this] { UpdateDocument(); }};
};

TMemo::TMemo(QPlainTextEdit* edit) : lines_(TMemoLines::Of(edit)) {
  edit->setUndoRedoEnabled(false);
}

int TMemo::LineCount() const { return static_cast<int>(lines_->Lines.size()); }

std::string TMemo::Text() const {
  std::string text;
  for (const std::string& line : lines_->Lines) {
    if (&line != &lines_->Lines.front()) text += "\r\n";
    text += line;
  }
  return text;
}

void TMemo::SetText(const std::string& text) {
  lines_->Lines = SplitAsDocument(text);
  lines_->Normalize();
  lines_->ChangedFrom(0);
}

void TMemo::DeleteLine(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= lines_->Lines.size()) return;
  const auto line = static_cast<std::size_t>(index);
  lines_->Lines.erase(lines_->Lines.begin() + index);
  if (line == 0) {
    lines_->RemovedFirst();
  } else {
    lines_->ChangedFrom(line);
  }
}

void TMemo::AppendAtEnd(const std::string& text) {
  std::deque<std::string>& lines = lines_->Lines;
  const std::size_t last = lines.empty() ? 0 : lines.size() - 1;
  std::deque<std::string> added = SplitAsDocument(text);
  if (lines.empty()) lines.emplace_back();
  lines.back() += added.front();
  lines.insert(lines.end(), std::make_move_iterator(added.begin() + 1),
               std::make_move_iterator(added.end()));
  lines_->Normalize();
  lines_->ChangedFrom(last);
  lines_->CaretToEnd();
}

void TMemo::ScrollToCaret() { lines_->ScrollToCaret(); }

}  // namespace vcl
