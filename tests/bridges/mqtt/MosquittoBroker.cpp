// The test broker: configuration, start, readiness, stop; and the test certificates.
// Touches only its temporary directory and its child process.
#include "MosquittoBroker.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LoopbackClient.h"

// Runs the broker and openssl as child processes through one helper, Spawn, which hands them this
// process's environment. The constructor picks a directory and ports once; Start writes the
// configuration from them, spawns the broker and polls until its listeners accept. pid_ carries
// the state between Start, Stop, Freeze and Thaw: above zero there is a child still to be reaped.
// Certificates come from a chain of openssl runs, each waited for before the next.
extern char** environ;

namespace mqtt_test {

namespace {

constexpr const char* kBroker = "/usr/sbin/mosquitto";
constexpr auto kReadyTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(5);

std::string MakeTempDirectory(const char* name) {
  // mkdtemp overwrites the six X in place, so it needs a writable buffer, and the same string is
  // then the result. With /tmp as temporary directory, "/tmp/name-XXXXXX" could become
  // "/tmp/name-a1B2c3".
  std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

bool Accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Spawns program with arguments, standard output and error into logFile (or /dev/null).
pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& logFile) {
  std::vector<char*> argv;
  // argv only borrows the strings' buffers, so program and arguments must stay alive and unchanged
  // until posix_spawn returns.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = logFile.empty() ? "/dev/null" : logFile;
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order they were added: descriptor 1 must already be the log when 2 is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, and pid is unspecified after a
  // failure, hence the reset to -1.
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Started as root, mosquitto switches to another account unless "user" names one; naming our own
// keeps the temporary directory, which mkdtemp opens to its owner alone, within its reach.
std::string UserName() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr ? entry->pw_name : "root";
}

}  // namespace

// Members are initialized in the order the class declares them, so tlsPort_ can read settings_,
// into which the parameter has already been moved. A TLS port of 0 means there is no TLS listener.
TMosquittoBroker::TMosquittoBroker(TBrokerSettings settings)
    : settings_(std::move(settings)),
      directory_(MakeTempDirectory("kestrion-mqtt-broker")),
      port_(loopback::FreePort()),
      tlsPort_(settings_.CaFile.empty() ? 0 : loopback::FreePort()) {
  Start();
}

TMosquittoBroker::~TMosquittoBroker() {
  Stop();
  RemoveDirectory(directory_);
}

void TMosquittoBroker::WriteConfiguration() const {
  std::ofstream config(directory_ + "/mosquitto.conf");
  // The settings are global, the listeners only say where.
  config << "per_listener_settings false\n"
         << "user " << UserName() << "\n"
         << "persistence false\n"
         << "log_dest file " << directory_ << "/broker.log\n"
         << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
         << "allow_anonymous " << (settings_.Anonymous ? "true" : "false") << "\n";
  if (settings_.TcpNoDelay) config << "set_tcp_nodelay true\n";
  if (!settings_.PasswordFile.empty()) config << "password_file " << settings_.PasswordFile << "\n";
  if (!settings_.Acl.empty()) {
    // The temporary stream closes at the end of this statement, so the ACL is on disk before the
    // broker starts.
    std::ofstream(directory_ + "/acl") << settings_.Acl;
    config << "acl_file " << directory_ << "/acl\n";
  }
  config << "listener " << port_ << " 127.0.0.1\n";
  if (tlsPort_ != 0) {
    config << "listener " << tlsPort_ << " 127.0.0.1\n"
           << "cafile " << settings_.CaFile << "\n"
           << "certfile " << settings_.CertFile << "\n"
           << "keyfile " << settings_.KeyFile << "\n";
  }
}

bool TMosquittoBroker::Start() {
  if (Running()) return true;
  WriteConfiguration();
  pid_ = Spawn(kBroker, {"-c", directory_ + "/mosquitto.conf"}, directory_ + "/output.log");
  if (pid_ <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended. That call
    // also reaps it, so the pid must be forgotten: the system may give it to another process,
    // which Stop would then signal.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // it ended: a port taken meanwhile, or a bad configuration
      return false;
    }
    if (Accepts(port_) && (tlsPort_ == 0 || Accepts(tlsPort_))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void TMosquittoBroker::Stop() {
  if (!Running()) return;
  ::kill(pid_, SIGCONT);  // a frozen broker would never take the SIGTERM
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  int status = 0;
  // Each pass asks without blocking, so the deadline can be checked; only after SIGKILL, which a
  // process cannot ignore, does the wait block.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Makes a second Stop, such as the destructor's, do nothing, and lets Start spawn anew on the
  // same ports.
  pid_ = -1;
}

void TMosquittoBroker::Freeze() {
  // A stopped child has not ended, so Running stays true.
  if (Running()) ::kill(pid_, SIGSTOP);
}

void TMosquittoBroker::Thaw() {
  if (Running()) ::kill(pid_, SIGCONT);
}

std::string TMosquittoBroker::Log() const {
  std::ostringstream text;
  for (const char* name : {"/output.log", "/broker.log"}) {
    std::ifstream file(directory_ + name);
    text << file.rdbuf();
  }
  return text.str();
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  const pid_t pid = Spawn(program, arguments, {});
  if (pid <= 0) return -1;
  int status = 0;
  // An exit status of 3 is returned as 3; a program ended by a signal has none and gives -1.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TCertificates MakeCertificates() {
  TCertificates made;
  made.Directory = MakeTempDirectory("kestrion-mqtt-tls");
  const std::string d = made.Directory;
  made.CaFile = d + "/ca.crt";
  made.CertFile = d + "/server.crt";
  made.KeyFile = d + "/server.key";
  made.OtherCaFile = d + "/other-ca.crt";
  const std::string openssl = "/usr/bin/openssl";
  // -nodes leaves the keys without a passphrase, so openssl never stops to ask for one.
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};
  auto caArgs = [&](const std::string& key, const std::string& cert, const std::string& name) {
    std::vector<std::string> args = {"req", "-x509"};
    args.insert(args.end(), ecKey.begin(), ecKey.end());
    args.insert(args.end(), {"-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=" + name,
                             "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                             "keyUsage=critical,keyCertSign,cRLSign"});
    return args;
  };
  std::vector<std::string> request = {"req"};
  request.insert(request.end(), ecKey.begin(), ecKey.end());
  request.insert(request.end(),
                 {"-keyout", made.KeyFile, "-out", d + "/server.csr", "-subj", "/CN=localhost"});
  {
    // The block closes the stream, so the extensions are written out before openssl reads them
    // below.
    std::ofstream extensions(d + "/server.ext");
    extensions << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
               << "extendedKeyUsage=serverAuth\n";
  }
  // The order matters: signing needs the CA's key and the request from the earlier steps. The
  // first failure skips the rest and leaves Made false; the directory remains until the caller
  // removes it.
  made.Made =
      RunProgram(openssl, caArgs(d + "/ca.key", made.CaFile, "Kestrion Test CA")) == 0 &&
      RunProgram(openssl, caArgs(d + "/other-ca.key", made.OtherCaFile, "Other Test CA")) == 0 &&
      RunProgram(openssl, request) == 0 &&
      RunProgram(openssl, {"x509", "-req", "-in", d + "/server.csr", "-CA", made.CaFile, "-CAkey",
                           d + "/ca.key", "-CAcreateserial", "-out", made.CertFile, "-days", "1",
                           "-extfile", d + "/server.ext"}) == 0;
  return made;
}

void RemoveDirectory(const std::string& directory) {
  // An empty name is what MakeTempDirectory returns on failure. The error_code overload reports
  // file system errors there instead of throwing, which matters when the destructor calls this.
  if (directory.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

}  // namespace mqtt_test
