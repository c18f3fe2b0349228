// A descriptor watched by the event loop through a socket notifier.
// Touches nothing but the notifier and the callback it runs.
#include "platform/vcl/EventSource.h"

#include <QSocketNotifier>
#include <QTimer>

#include <utility>
#include <vector>

#include "platform/vcl/Application.h"

namespace vcl {

TDescriptorWatch::TDescriptorWatch(int fd, std::function<void()> onReadable)
    : notifier_(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read)),
      onReadable_(std::move(onReadable)) {
  QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                   [this] { Application->Guard(nullptr, onReadable_); });
}

TDescriptorWatch::~TDescriptorWatch() = default;

namespace {

// Watches turned off and waiting for the event loop's next pass. Held from a global, so that
// those a loop that never ran again leaves behind are still reachable at exit, not lost.
std::vector<TDescriptorWatch*>& Retired() {
  static auto* retired = new std::vector<TDescriptorWatch*>;
  return *retired;
}

}  // namespace

void TDescriptorWatch::Dispose(std::unique_ptr<TDescriptorWatch> watch) {
  if (!watch) return;
  watch->SetEnabled(false);
  const bool firstWaiting = Retired().empty();
  Retired().push_back(watch.release());
  if (!firstWaiting) return;  // the pass already asked for takes this one too
  QTimer::singleShot(0, [] {
    for (TDescriptorWatch* retired : std::exchange(Retired(), {})) delete retired;
  });
}

// No vptr check of the sanitizers' build here: it would probe the object's memory through a
// pipe, which cannot be made when descriptors ran out, the very moment a listener pauses.
__attribute__((no_sanitize("vptr"))) void TDescriptorWatch::SetEnabled(bool enabled) {
  notifier_->setEnabled(enabled);
}

}  // namespace vcl
