// What the faces hand the server before it starts: the two passwords a login compares with,
// and the port the service names by its number. Touches ReadPassword, ReadWritePassword and
// Device's Ports.
#include "app/Server.h"
#include "platform/win32/Windows1252.h"

void TKestrionServer::SetPasswords(const std::string& read, const std::string& readWrite) {
  ReadPassword = win32::ToWindows1252(read);
  ReadWritePassword = win32::ToWindows1252(readWrite);
}

std::vector<std::string> TKestrionServer::WellKnownPasswords() {
  return {kPresetReadPassword, kPresetReadWritePassword};
}

int TKestrionServer::ChooseComPort(int number) {
  for (int i = 0; i < Device->Ports.Count(); ++i) {
    if (Device->Ports.Items(i).Number == number) return i;
  }
  TComPort& port = Device->Ports.Add();
  port.Name = TComPortInterface::ComPortName(number);
  port.Number = number;
  return port.Index();
}
