#pragma once
// A stand-in for the 3D-mouse daemon on a socket of its own (point SPNAV_SOCKET at
// path()), speaking the daemon's first protocol: it answers a client's protocol
// request with version 0 and then sends 32-byte events of eight 32-bit integers
// (type, six axes, period; type 0 motion, 1 press, 2 release, 3 device).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>

namespace nTest {

constexpr int32_t s_iProtocolRequest = 0x7faa0000 | 0x5500;  // tag | change protocol, version in the low byte

// True when this machine has a daemon of its own or a daemon configuration.
inline bool daemonOfTheMachine() {
  if (access("/etc/spnavrc", F_OK) == 0) return true;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "/var/run/spnav.sock");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return up;
}

class tFakeDaemon {
 public:
  tFakeDaemon() {
    char dir[] = "/tmp/norvik-spnav-XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    m_path = m_dir + "/spnav.sock";
    start();
  }
  ~tFakeDaemon() {
    stop();
    rmdir(m_dir.c_str());
  }
  const std::string& path() const { return m_path; }
  // Goes away as a daemon that stops does: its client sees the connection close
  // and the socket file is gone.
  void stop() {
    if (!m_thread.joinable()) return;
    m_stop = true;
    m_thread.join();
    close(m_listen);
    m_listen = -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_client >= 0) close(m_client);
    m_client = -1;
    unlink(m_path.c_str());
  }
  // Listens again on the same path, as a restarted daemon does.
  void start() {
    if (m_thread.joinable()) return;
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, m_path.c_str());
    EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(m_listen, 4), 0);
    m_stop = false;
    m_thread = std::thread([this] { run(); });
  }
  // True once a client has asked for a protocol version.
  bool hasClient() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_client >= 0;
  }
  // Sends one event to the client that made the protocol request.
  void send(std::initializer_list<int32_t> words) {
    int32_t msg[8] = {};
    std::copy(words.begin(), words.end(), msg);
    std::lock_guard<std::mutex> lock(m_mutex);
    ASSERT_GE(m_client, 0);
    ASSERT_EQ(::send(m_client, msg, sizeof msg, MSG_NOSIGNAL), ssize_t(sizeof msg));
  }

 private:
  void run() {
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int fd = accept(m_listen, nullptr, nullptr);
      if (fd < 0) continue;
      // A client asks for a protocol version first; one that says nothing only looked.
      int32_t request = 0;
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 1000) > 0 && read(fd, &request, sizeof request) == ssize_t(sizeof request) &&
          (request & ~0xff) == s_iProtocolRequest) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_client >= 0) close(m_client);
        m_client = fd;
        const int32_t answer = s_iProtocolRequest;  // version 0
        EXPECT_EQ(::send(fd, &answer, sizeof answer, MSG_NOSIGNAL), ssize_t(sizeof answer));
      } else {
        close(fd);
      }
    }
  }

  std::string m_dir, m_path;
  int m_listen = -1;
  int m_client = -1;
  std::mutex m_mutex;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace nTest
