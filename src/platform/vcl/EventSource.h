// Lets a platform layer be woken by the event loop when one of its descriptors is readable,
// so that an epoll set (or any other descriptor) feeds the window's one thread.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace vcl {

// Calls onReadable from the event loop each time fd is readable, until destroyed.
// Does not own fd. onReadable runs under the application's exception guard.
class TDescriptorWatch {
 public:
  TDescriptorWatch(int fd, std::function<void()> onReadable);
  ~TDescriptorWatch();
  TDescriptorWatch(const TDescriptorWatch&) = delete;
  TDescriptorWatch& operator=(const TDescriptorWatch&) = delete;

  // A watch that is off calls nothing until it is on again; it may be turned off from its
  // own callback.
  void SetEnabled(bool enabled);
  // Turns the watch off now and destroys it with the next pass of the event loop: for a
  // watch whose own callback may be the one that ends it.
  static void Dispose(std::unique_ptr<TDescriptorWatch> watch);

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> onReadable_;
};

}  // namespace vcl
