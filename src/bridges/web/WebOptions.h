// The web face's settings, as the command line and the configuration file give them.
#pragma once

#include <cstdint>
#include <string>

struct TWebOptions {
  std::uint16_t Port = 0;                   // 0: no web face
  std::string ListenAddress = "127.0.0.1";  // IPv4, dotted
  std::string CertificateFile;              // with KeyFile: HTTPS
  std::string KeyFile;
  bool MetricsOpen = false;  // /metrics without a login
};
