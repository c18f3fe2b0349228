// Every text the program logs or prints beyond its original window, in one place, so that
// the README's list and the code cannot drift apart. The window's own texts stay beside the
// code that uses them. Each section belongs to one part of the program.
#pragma once

namespace texts {

// --- the window and the server (passwords, start, stop)

// --- the service (options, configuration, password files, signals, systemd)

// --- the device away and back

// --- the network side (login deadline)

// --- Modbus/TCP

// --- MQTT

}  // namespace texts
