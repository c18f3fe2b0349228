// TForm: a top-level window built at run time from its window description resource, with a
// handle that posted messages (vcl::PostMessage) are addressed to. Knows no control by name.
#pragma once

#include <string>

#include <QVariant>
#include <QWidget>

#include "platform/vcl/Application.h"
#include "platform/vcl/Messages.h"

namespace vcl {

class TForm : public QWidget, public TObject {
 public:
  // Builds the window from the description resource (e.g. "TMAINFORM"): its controls,
  // caption, fixed client size, font and icon. Raises Exception when it cannot.
  explicit TForm(const char* descriptionName);
  ~TForm() override;

  HWND Handle() const { return handle_; }

  // The control of that name and kind in the description; raises Exception when missing.
  template <class T>
  T* Control(const char* name) const {
    T* control = findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr) ReportMissingControl(name);
    return control;
  }
  // A dynamic property of the description's root, for what Designer cannot hold.
  QVariant DescriptionProperty(const char* name) const;

 protected:
  // Receives every message posted to Handle(), on the window's thread, under the guard.
  virtual void Dispatch(TMessage& message);

 private:
  [[noreturn]] static void ReportMissingControl(const char* name);

  HWND handle_;
  QWidget* root_ = nullptr;  // the description's root widget, child of this window
};

}  // namespace vcl
