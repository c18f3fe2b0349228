// The libmodbus side of TModbusServer, private to its two source files: one context that
// builds and sends replies on whichever connection's socket it is given, and the register map
// that those replies read, kept current from the device state.
#pragma once

#include <modbus.h>

#include <memory>
#include <string>

#include "bridges/modbus/ModbusServer.h"

struct TModbusServer::TLibrary {
  modbus_t* Context = nullptr;      // owned; its socket is set before each reply, never closed
  modbus_mapping_t* Map = nullptr;  // owned

  // Null with errno set when libmodbus cannot make the context or the map.
  static std::unique_ptr<TLibrary> Create(const std::string& address, std::uint16_t port);
  TLibrary() = default;
  ~TLibrary();
  TLibrary(const TLibrary&) = delete;
  TLibrary& operator=(const TLibrary&) = delete;
};
