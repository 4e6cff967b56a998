// binkd 1.1a as a peer of the end-to-end tests: a config for one instance on
// 127.0.0.1, a receiving server started in its own process group on a random
// free port and stopped by its PID, one outgoing call, and a bounded wait for
// what the server writes after the caller has already gone (the server ends
// a session and renames received files on its own time).
#ifndef KV_TESTS_SOAK_BINKD_PEER_H_
#define KV_TESTS_SOAK_BINKD_PEER_H_

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace kv::binkd {

inline bool Installed() { return std::system("command -v binkd >/dev/null 2>&1") == 0; }

inline std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size()) ++n;
  return n;
}

// Polls `done` every 50 ms for at most `seconds`; true when it held.
inline bool WaitUntil(const std::function<bool()>& done, int seconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// `nodes` holds whole "node ..." lines, `domains` whole "domain ..." lines
// beside fidonet's. binkd 1.1a refuses to start without the sysname,
// sysop, location and nodeinfo lines.
inline std::string Config(const std::string& home, const std::string& outbound,
                          const std::string& addresses, const std::string& nodes, int port,
                          const std::string& domains = "") {
  return "domain fidonet " + outbound + " 2\n" + domains + "address " + addresses + "\n" + nodes +
         "inbound " + home + "/in\ninbound-nonsecure " + home + "/in\nlisten 127.0.0.1\niport " +
         std::to_string(port) + "\nsysname x\nsysop x\nlocation x\nnodeinfo x\nlog " + home +
         "/binkd.log\npid-file " + home + "/binkd.pid\n";
}

// A receiving binkd in `home` (which holds in/ and outb/ afterwards).
class Server {
 public:
  ~Server() { Stop(); }

  // Tries a few random ports; the server counts as up once its log says it
  // listens, so a port taken by somebody else only costs another attempt.
  bool Start(const std::string& home, const std::string& addresses, const std::string& nodes,
             const std::string& domains = "") {
    home_ = home;
    domains_ = domains;
    std::filesystem::create_directories(home + "/in");
    std::filesystem::create_directories(home + "/outb");
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 8 && pid_.empty(); ++attempt) {
      port_ = 20000 + static_cast<int>(random() % 40000);
      TryPort(addresses, nodes);
    }
    return !pid_.empty();
  }

  void Stop() {
    if (pid_.empty()) return;
    std::system(("kill " + pid_ + " 2>/dev/null").c_str());
    WaitUntil([&] { return std::system(("kill -0 " + pid_ + " 2>/dev/null").c_str()) != 0; }, 10);
    pid_.clear();
  }

  int port() const { return port_; }
  std::string Log() const { return Slurp(home_ + "/binkd.log"); }
  // Sessions with `address` the server has finished, well or not.
  int SessionsEnded(const std::string& address) const {
    return Count(Log(), "done (from " + address);
  }
  int SessionsOk(const std::string& address) const {
    return Count(Log(), "done (from " + address + ", OK");
  }

 private:
  void TryPort(const std::string& addresses, const std::string& nodes) {
    const std::string cfg = home_ + "/binkd.cfg";
    std::ofstream(cfg, std::ios::trunc)
        << Config(home_, home_ + "/outb", addresses, nodes, port_, domains_);
    std::filesystem::remove(home_ + "/binkd.log");
    const std::string pid_file = home_ + "/server.pid";
    std::filesystem::remove(pid_file);
    // In a non-interactive shell the background job is no group leader, so
    // setsid makes binkd itself the leader of a new group and $! is its PID.
    std::system(("setsid binkd -s " + Quoted(cfg) + " >/dev/null 2>&1 </dev/null & echo $! > " +
                 Quoted(pid_file))
                    .c_str());
    std::string pid = Slurp(pid_file);
    pid = pid.substr(0, pid.find('\n'));
    const std::string listening = "listen on 127.0.0.1:" + std::to_string(port_);
    const bool up = WaitUntil(
        [&] {
          return Log().find(listening) != std::string::npos ||
                 std::system(("kill -0 " + pid + " 2>/dev/null").c_str()) != 0;
        },
        15);
    if (up && Log().find(listening) != std::string::npos &&
        std::system(("kill -0 " + pid + " 2>/dev/null").c_str()) == 0) {
      pid_ = pid;
      return;
    }
    std::system(("kill " + pid + " 2>/dev/null").c_str());
  }

  std::string home_;
  std::string domains_;
  std::string pid_;
  int port_ = 0;
};

// One outgoing call with config `cfg` (it calls every node it has mail for,
// and `address` also without mail); binkd's exit code, 124 on the timeout.
inline int Call(const std::string& cfg, const std::string& address) {
  const std::string command = "setsid -w timeout 60 binkd -p -P " + address + " " + Quoted(cfg) +
                              " >/dev/null 2>&1 </dev/null";
  const int status = std::system(command.c_str());
  return status == -1 ? -1 : (status >> 8) & 0xFF;
}

}  // namespace kv::binkd

#endif  // KV_TESTS_SOAK_BINKD_PEER_H_
