// The simulator's answering thread: takes the bytes from the master one by one, in order, like
// the sequential device, and answers after the configured delay. Touches TDeviceSimulatorState.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "sim/DeviceSimulatorState.h"
#include "sim/LinePacing.h"

namespace sim {

using namespace detail;

namespace {

std::string Hex(std::uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

std::string Bits(std::uint8_t byte) {
  std::string text;
  for (int line = 7; line >= 0; --line) text += (byte >> line) & 1 ? '1' : '0';
  return text;
}

// What one received byte asks of the device, decided under the lock.
struct TStep {
  std::vector<std::string> Events;
  std::optional<std::uint8_t> Reply;
  std::chrono::milliseconds Delay{0};
  std::function<void(const std::string&)> OnEvent;
};

const char* QueryName(std::uint8_t command) {
  switch (command) {
    case kCommandVersion:
      return "Kennung";
    case kCommandInputs:
      return "Eingänge abfragen";
    case kCommandAnalogA:
      return "Analog A abfragen";
    case kCommandAnalogB:
      return "Analog B abfragen";
    default:
      return nullptr;
  }
}

std::uint8_t QueryValue(const TDeviceSimulatorState& state, std::uint8_t command) {
  switch (command) {
    case kCommandVersion:
      return state.Version;
    case kCommandInputs:
      return state.Inputs;
    case kCommandAnalogA:
      return state.Analog[0];
    default:
      return state.Analog[1];
  }
}

void TakeOutputByte(TDeviceSimulatorState& state, std::uint8_t byte, TStep& step) {
  state.AwaitingOutputByte = false;
  step.Events.push_back("empfangen " + Hex(byte) + ": Ausgangsbyte");
  if (byte != state.Outputs) {
    step.Events.push_back("Ausgänge " + Hex(byte) + " (Leitung 7..0: " + Bits(byte) + ")");
  }
  state.Outputs = byte;
}

void TakeQuery(TDeviceSimulatorState& state, std::uint8_t command, TStep& step) {
  std::string event = "empfangen " + Hex(command) + ": " + QueryName(command);
  if (state.Silent) {
    step.Events.push_back(event + " (stumm, keine Antwort)");
    return;
  }
  if (state.DroppedReplies > 0 && state.RepliesBeforeDrop == 0) {
    --state.DroppedReplies;
    step.Events.push_back(event + " (keine Antwort)");
    return;
  }
  if (state.RepliesBeforeDrop > 0) --state.RepliesBeforeDrop;
  step.Reply = QueryValue(state, command);
  if (state.LateReplies > 0) {
    --state.LateReplies;
    step.Delay = state.LateDelay;
  } else {
    step.Delay = state.ReplyDelay;
  }
  event += " -> " + Hex(*step.Reply);
  if (step.Delay.count() > 0) event += " nach " + std::to_string(step.Delay.count()) + " ms";
  step.Events.push_back(event);
}

TStep TakeByte(TDeviceSimulatorState& state, std::uint8_t byte) {
  TStep step;
  std::lock_guard lock(state.Mutex);
  state.Received.push_back(byte);
  step.OnEvent = state.OnEvent;
  if (state.AwaitingOutputByte) {
    TakeOutputByte(state, byte, step);
  } else if (byte == kCommandOutputs) {
    state.AwaitingOutputByte = true;
    step.Events.push_back("empfangen " + Hex(byte) + ": Ausgänge setzen");
  } else if (QueryName(byte) != nullptr) {
    TakeQuery(state, byte, step);
  } else {
    step.Events.push_back("empfangen " + Hex(byte) + ": unbekannter Befehl, keine Antwort");
  }
  return step;
}

// Sleeps for delay unless the destructor wakes the thread first; true when woken.
bool SleepUnlessWoken(const TDeviceSimulatorState& state, std::chrono::milliseconds delay) {
  auto end = std::chrono::steady_clock::now() + delay;
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wake{state.Wake, POLLIN, 0};
    int ready = ::poll(&wake, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Sleeps until `until` (to the microsecond, for the paced line) unless the thread is woken to
// end first; true when woken.
bool SleepUntilUnlessWoken(const TDeviceSimulatorState& state, TLineTime until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                           static_cast<long>(left.count() % 1000000000)};
    pollfd wake{state.Wake, POLLIN, 0};
    int ready = ::ppoll(&wake, 1, &timeout, nullptr);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// The master is non-blocking: a reply that the line cannot take (nobody has read the slave
// for kilobytes) is dropped and reported rather than stalling the thread. A reply is counted
// as sent before it goes out, so that whoever reads it from the line finds it in Sent().
std::optional<std::string> WriteReply(TDeviceSimulatorState& state, std::uint8_t reply) {
  {
    std::lock_guard lock(state.Mutex);
    state.Sent.push_back(reply);
  }
  for (;;) {
    ssize_t written = ::write(state.Master, &reply, 1);
    if (written == 1) break;
    if (written < 0 && errno == EINTR) continue;
    const std::string error = std::strerror(errno);
    {
      std::lock_guard lock(state.Mutex);
      state.Sent.pop_back();
    }
    return "Antwort " + Hex(reply) + " verworfen: " + error;
  }
  state.Changed.notify_all();
  return std::nullopt;
}

void Report(const TDeviceSimulatorState& state, const std::string& event) {
  std::function<void(const std::string&)> onEvent;
  {
    std::lock_guard lock(state.Mutex);
    onEvent = state.OnEvent;
  }
  if (onEvent) onEvent(event);
}

// Handles one byte completely, reply included; false when the thread is to end. On a paced
// line (line not null) the byte, which the driver handed over at read, is taken only once it
// has fully arrived, and the reply is written once it would have reached the server.
bool HandleByte(TDeviceSimulatorState& state, std::uint8_t byte, TLineClock* line, TLineTime read) {
  if (line != nullptr && SleepUntilUnlessWoken(state, line->Receive(read))) return false;
  TStep step = TakeByte(state, byte);
  state.Changed.notify_all();
  if (step.OnEvent) {
    for (const std::string& event : step.Events) step.OnEvent(event);
  }
  if (!step.Reply) return true;
  if (step.Delay.count() > 0 && SleepUnlessWoken(state, step.Delay)) return false;
  if (line != nullptr &&
      SleepUntilUnlessWoken(state, line->Send(std::chrono::steady_clock::now()))) {
    return false;
  }
  if (auto failure = WriteReply(state, *step.Reply)) Report(state, *failure);
  std::chrono::microseconds strayAfter{0};
  std::uint8_t stray = 0;
  {
    std::lock_guard lock(state.Mutex);
    strayAfter = state.StrayAfter;
    stray = state.StrayByte;
  }
  if (strayAfter.count() == 0) return true;
  if (SleepUntilUnlessWoken(state, std::chrono::steady_clock::now() + strayAfter)) return false;
  // Not a reply: it stays out of Sent().
  while (::write(state.Master, &stray, 1) < 0 && errno == EINTR) {
  }
  return true;
}

// A program that opened the line for exclusive use (TIOCEXCL) and then ended without closing
// it cleanly (kill -9) leaves the flag set while we hold the master: unlike a real serial
// port, whose flag goes with the last close, every later open would fail. A quiet line is
// taken for such a leftover; only our own side of the terminal can clear it.
constexpr std::chrono::milliseconds kStaleExclusiveAfter{3000};

void ClearStaleExclusive(TDeviceSimulatorState& state) {
  int exclusive = 0;
  if (::ioctl(state.Slave, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    ::ioctl(state.Slave, TIOCNXCL);
  }
}

}  // namespace

void TDeviceSimulator::Serve(TState& state) {
  std::uint8_t buffer[256];
  TLineClock line;  // used while paced
  for (;;) {
    pollfd fds[2] = {{state.Master, POLLIN, 0}, {state.Wake, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(kStaleExclusiveAfter.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      Report(state, std::string("Simulator beendet: poll: ") + std::strerror(errno));
      return;
    }
    if (ready == 0) {
      ClearStaleExclusive(state);
      continue;
    }
    if (fds[1].revents != 0) return;
    ssize_t count = ::read(state.Master, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) {
      // The slave is held open, so this is no hang-up of the server but a broken pair.
      Report(state, std::string("Simulator beendet: read: ") +
                        (count < 0 ? std::strerror(errno) : "Ende der Leitung"));
      return;
    }
    const TLineTime read = std::chrono::steady_clock::now();
    bool paced = false;
    {
      std::lock_guard lock(state.Mutex);
      paced = state.Paced;
    }
    for (ssize_t i = 0; i < count; ++i) {
      if (!HandleByte(state, buffer[i], paced ? &line : nullptr, read)) return;
    }
  }
}

}  // namespace sim
