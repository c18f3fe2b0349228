// Window messages posted to a form through the event loop, the way the socket layer
// notifies the main window. Delivery is in posting order, one at a time: asynchronous, or at
// once where nothing posted waits and the event loop itself is the caller.
#pragma once

#include <cstdint>
#include <functional>

namespace vcl {

using HWND = std::uint32_t;  // 0 is no window; a form's handle is never reused during a run
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

inline constexpr UINT WM_USER = 0x0400;

struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  std::intptr_t Result = 0;
};

inline std::uint16_t LoWord(LPARAM value) { return static_cast<std::uint16_t>(value & 0xFFFF); }
inline std::uint16_t HiWord(LPARAM value) {
  return static_cast<std::uint16_t>((value >> 16) & 0xFFFF);
}
inline LPARAM MakeLParam(std::uint16_t low, std::uint16_t high) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(high) << 16) | low);
}

// Asked when the message is about to be delivered; false drops it unseen.
using TDeliveryCheck = std::function<bool()>;

// Makes target reachable as a window: messages posted to the handle are delivered to it on
// the window's thread, under the application's guard, until it is unregistered.
HWND RegisterMessageTarget(std::function<void(TMessage&)> target);
void UnregisterMessageTarget(HWND window);

// Queues the message for the window. False when no such window exists.
bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam,
                 TDeliveryCheck stillWanted = {});

// What posting the message and the next pass of the event loop would do, without the pass:
// delivered at once when no posted message waits, else queued behind those that do, so that
// the posting order holds. Only for callers that the event loop itself runs (a descriptor
// watch, a timer), never from inside a handler that does not expect to be entered again.
bool DeliverMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam,
                    TDeliveryCheck stillWanted = {});

}  // namespace vcl
