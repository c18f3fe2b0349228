// TMosquittoBroker: Debian's mosquitto broker as a child process of the test, on a free port of
// 127.0.0.1, with a configuration file of its own in a temporary directory, stopped (and
// frozen) by its pid.
// TMakeCertificates: a CA and a server certificate for TLS listeners, made with openssl.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mqtt_test {

struct TBrokerSettings {
  bool Anonymous = true;
  std::string PasswordFile;  // non-empty: users from this mosquitto_passwd file
  // Non-empty: the text of an acl_file. Without a password file the user name a client gives
  // is taken as it is, so that an ACL can single out the bridge by its --mqtt-user.
  std::string Acl;
  // mosquitto's set_tcp_nodelay: its answers go out at once instead of waiting for the ACK
  // of what it sent before (Nagle), which a client may delay by 40 ms.
  bool TcpNoDelay = false;
  // Non-empty: a second listener on TlsPort with these files; the plain one stays for peers.
  std::string CaFile, CertFile, KeyFile;
};

class TMosquittoBroker {
 public:
  explicit TMosquittoBroker(TBrokerSettings settings = {});
  ~TMosquittoBroker();  // stops it and removes its directory
  TMosquittoBroker(const TMosquittoBroker&) = delete;
  TMosquittoBroker& operator=(const TMosquittoBroker&) = delete;

  // Starts it (again on the same ports) and waits until it accepts; false when it does not.
  bool Start();
  // SIGTERM, then SIGKILL if it has not ended after a few seconds; waits for it.
  void Stop();
  bool Running() const { return pid_ > 0; }
  // SIGSTOP and SIGCONT: a broker that takes nothing and answers nothing, with its
  // connections open, as a broker stuck on a slow disk or swapped out.
  void Freeze();
  void Thaw();

  std::uint16_t Port() const { return port_; }
  std::uint16_t TlsPort() const { return tlsPort_; }
  const std::string& Directory() const { return directory_; }
  std::string Log() const;  // the broker's own log, for failure messages

 private:
  void WriteConfiguration() const;

  TBrokerSettings settings_;
  std::string directory_;
  std::uint16_t port_ = 0;
  std::uint16_t tlsPort_ = 0;
  pid_t pid_ = -1;
};

// Runs a program with its arguments, waits for it; its exit status (-1 when it could not run).
int RunProgram(const std::string& program, const std::vector<std::string>& arguments);

// A CA and a server certificate for "localhost" (DNS only, so that a connect by IP address fails
// the host name check), valid for a day, in a new temporary directory.
struct TCertificates {
  std::string Directory;
  std::string CaFile, CertFile, KeyFile;
  std::string OtherCaFile;  // a CA that signed nothing here
  bool Made = false;
};
TCertificates MakeCertificates();
void RemoveDirectory(const std::string& directory);

}  // namespace mqtt_test
