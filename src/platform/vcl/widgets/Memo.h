// TMemo: the text of a read-only multi-line edit as CR LF separated lines, the way the
// message log counts them; the widget shows each line as one paragraph, however it wraps.
//
// The lines live beside the widget, in a child object of it that every TMemo of that widget
// shares, so that they are current the moment a call returns. The widget's document follows
// in one edit with the next pass of the event loop, and during a burst at most once per frame
// (TPaintPacer): a burst of lines costs one layout and painting of what is visible per frame,
// not one per line.
#pragma once

#include <string>

class QPlainTextEdit;

namespace vcl {

class TMemoLines;

class TMemo {
 public:
  // Turns the document's undo history off: a log that only ever appends and deletes would
  // otherwise keep every line it ever held. Takes the document's text as the lines when the
  // widget has none yet.
  explicit TMemo(QPlainTextEdit* edit);

  // Lines of the text: CR LF separated; an empty text has no line.
  int LineCount() const;
  std::string Text() const;  // lines joined by CR LF, no line break after the last
  void SetText(const std::string& text);
  // The line and the CR LF that ends it; for the last line, the CR LF before it.
  void DeleteLine(int index);
  // Puts the caret at the end of the text and inserts text there (CR LF starts a new line).
  void AppendAtEnd(const std::string& text);
  // The widget changes only in the deferred update, all at once, so there is no redraw in
  // between to hold back: these two mark the bracket and nothing else.
  void SuspendRedraw() {}
  void ResumeRedraw() {}
  // The caret, at the end after an append, is scrolled into view with the next update.
  void ScrollToCaret();

 private:
  TMemoLines* lines_;  // owned by the widget
};

}  // namespace vcl
