// The memo's lines over QPlainTextEdit: one CR LF separated line is one paragraph of the
// document. A lone LF inside a line is shown as a soft line break and stays in its line.
#include "platform/vcl/Memo.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace vcl {

namespace {

constexpr QChar kParagraphSeparator(0x2029);
constexpr QChar kLineSeparator(0x2028);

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

}  // namespace

TMemo::TMemo(QPlainTextEdit* edit) : edit_(edit) { edit_->setUndoRedoEnabled(false); }

int TMemo::LineCount() const {
  if (edit_->document()->isEmpty()) return 0;
  return edit_->document()->blockCount();
}

std::string TMemo::Text() const {
  std::string text;
  for (QTextBlock block = edit_->document()->begin(); block.isValid(); block = block.next()) {
    if (block != edit_->document()->begin()) text += "\r\n";
    text += FromBlockText(block.text());
  }
  return LineCount() == 0 ? std::string() : text;
}

void TMemo::SetText(const std::string& text) {
  QTextCursor cursor(edit_->document());
  cursor.select(QTextCursor::Document);
  cursor.insertText(ToDocumentText(text));
}

void TMemo::DeleteLine(int index) {
  QTextBlock block = edit_->document()->findBlockByNumber(index);
  if (!block.isValid()) return;
  QTextCursor cursor(block);
  cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
  if (cursor.position() == block.position()) {
    // The last line: take the line break before it instead.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  }
  cursor.removeSelectedText();
}

void TMemo::AppendAtEnd(const std::string& text) {
  QTextCursor cursor(edit_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(ToDocumentText(text));
  edit_->setTextCursor(cursor);
}

void TMemo::SuspendRedraw() { edit_->setUpdatesEnabled(false); }

void TMemo::ResumeRedraw() { edit_->setUpdatesEnabled(true); }

void TMemo::ScrollToCaret() { edit_->ensureCursorVisible(); }

}  // namespace vcl
