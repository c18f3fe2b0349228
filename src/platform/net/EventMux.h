// TEventMux: one epoll set hidden behind a few verbs, for the socket stand-in's notifications
// and the network faces' connections alike. Touches the epoll descriptor only; its users keep
// what each descriptor watches.
#pragma once

#include <cstdint>
#include <functional>

namespace net {

// Level-triggered. A descriptor with nothing to watch is taken out of the set altogether,
// because epoll reports hang-up and error even for an empty interest, and a socket whose
// notification is outstanding must cost no wake-ups. Does not own the descriptors it watches.
class TEventMux {
 public:
  // Interest and readiness bits.
  static constexpr unsigned kReadable = 1;  // data waiting, the end, or a connection to accept
  static constexpr unsigned kWritable = 2;
  static constexpr unsigned kPeerEnded = 4;  // the peer shut down its sending side
  static constexpr unsigned kHungUp = 8;     // readiness only: hang-up or a pending error

  TEventMux() = default;
  ~TEventMux() { Close(); }
  TEventMux(const TEventMux&) = delete;
  TEventMux& operator=(const TEventMux&) = delete;

  bool Open();  // false with errno set
  void Close();
  int Descriptor() const { return epoll_; }

  // Makes the set watch fd for exactly `wanted`, reported under key: adds, changes (asks for
  // or stops asking for write readiness) or removes it. `current` is what it watched so far,
  // updated on success. False with errno set.
  bool Watch(int fd, std::uint64_t key, unsigned& current, unsigned wanted);
  // Takes fd out of the set whatever it watched (before it is closed).
  void Remove(int fd, unsigned& current);
  // Hands every ready descriptor to onReady (key, readiness bits), in large batches, until
  // a batch comes back less than full. onReady must not close descriptors of the set.
  void Dispatch(const std::function<void(std::uint64_t key, unsigned ready)>& onReady);

 private:
  int epoll_ = -1;
};

}  // namespace net
