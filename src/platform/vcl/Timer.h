// TTimer: a periodic event on the window's thread. Ticks do not pile up while the thread is
// busy: a tick that comes due during a long handler is delivered once, afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/vcl/Application.h"

class QTimer;

namespace vcl {

class TTimer : public TObject {
 public:
  TTimer();
  ~TTimer() override;

  bool Enabled() const;
  void SetEnabled(bool enabled);
  std::uint32_t Interval() const;  // milliseconds
  void SetInterval(std::uint32_t milliseconds);
  // Runs under the application's guard, with this timer as the sender.
  void SetOnTimer(std::function<void(TObject* sender)> handler) { onTimer_ = std::move(handler); }

 private:
  std::unique_ptr<QTimer> timer_;
  std::function<void(TObject*)> onTimer_;
};

}  // namespace vcl
