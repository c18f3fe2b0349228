// TMemo: the text of a read-only multi-line edit as CR LF separated lines, the way the
// message log counts them; the widget shows each line as one paragraph, however it wraps.
#pragma once

#include <string>

class QPlainTextEdit;

namespace vcl {

class TMemo {
 public:
  // Turns the document's undo history off: a log that only ever appends and deletes would
  // otherwise keep every line it ever held.
  explicit TMemo(QPlainTextEdit* edit);

  // Lines of the text: CR LF separated; an empty text has no line.
  int LineCount() const;
  std::string Text() const;  // lines joined by CR LF, no line break after the last
  void SetText(const std::string& text);
  void DeleteLine(int index);  // the line and the CR LF that ends it
  // Puts the caret at the end of the text and inserts text there (CR LF starts a new line).
  void AppendAtEnd(const std::string& text);
  void SuspendRedraw();
  void ResumeRedraw();
  void ScrollToCaret();

 private:
  QPlainTextEdit* edit_;
};

}  // namespace vcl
