// The 3D-mouse layer against the real client library: without a daemon, and with a
// stand-in daemon on a socket of its own that speaks the daemon's first protocol
// (32-byte events of eight 32-bit integers: type, six axes, period).
#include "mouse3d.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

using namespace nMouse3d;

namespace {

constexpr int32_t s_iProtocolRequest = 0x7faa0000 | 0x5500;  // tag | change protocol, version in the low byte

bool daemonOfTheMachine() {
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
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, m_path.c_str());
    EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(m_listen, 4), 0);
    m_thread = std::thread([this] { run(); });
  }
  ~tFakeDaemon() {
    m_stop = true;
    m_thread.join();
    close(m_listen);
    if (m_client >= 0) close(m_client);
    unlink(m_path.c_str());
    rmdir(m_dir.c_str());
  }
  const std::string& path() const { return m_path; }
  // Sends one event to the client that made the protocol request.
  void send(std::initializer_list<int32_t> words) {
    int32_t msg[8] = {};
    std::copy(words.begin(), words.end(), msg);
    std::lock_guard<std::mutex> lock(m_mutex);
    ASSERT_GE(m_client, 0);
    ASSERT_EQ(write(m_client, msg, sizeof msg), ssize_t(sizeof msg));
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
        m_client = fd;
        const int32_t answer = s_iProtocolRequest;  // version 0
        EXPECT_EQ(write(fd, &answer, sizeof answer), ssize_t(sizeof answer));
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

// Polls until an event arrives or a second has passed.
int nextEvent(tSiHandle handle, _tSiEvent& event) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int r;
  while ((r = SiGetEvent(handle, event)) != s_iSiIsEvent && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return r;
}

}  // namespace

TEST(Mouse3d, WithoutADaemonTheDriversAreNotFound) {
  if (daemonOfTheMachine()) GTEST_SKIP() << "this machine runs a 3D-mouse daemon";
  setenv("SPNAV_SOCKET", "/nonexistent/spnav.sock", 1);
  for (int attempt = 0; attempt < 3; ++attempt) {  // the view retries every second
    EXPECT_EQ(SiInitialize(), s_iSiDriverNotFound);
    const tOpenResult r = openDevice("Norvik");
    EXPECT_EQ(r.handle, 0);
    EXPECT_EQ(r.status, "3D mouse: drivers not found");
    EXPECT_EQ(r.error, "");
  }
  EXPECT_EQ(SiOpen("Norvik"), 0);
  _tSiEvent event;
  EXPECT_EQ(SiGetEvent(0, event), s_iSiNotEvent);
  EXPECT_STRNE(SpwErrorString(s_iSiDriverNotFound), "");
  EXPECT_STRNE(SpwErrorString(12345), "");
  SiTerminate();
  unsetenv("SPNAV_SOCKET");
}

TEST(Mouse3d, EventsFromTheDaemon) {
  tFakeDaemon daemon;
  setenv("SPNAV_SOCKET", daemon.path().c_str(), 1);
  const tOpenResult opened = openDevice("Norvik");
  ASSERT_NE(opened.handle, 0) << opened.error;
  EXPECT_EQ(opened.status, "3D mouse: drivers initialized");
  EXPECT_EQ(SiInitialize(), s_iSiOk) << "already connected";

  _tSiEvent event;
  EXPECT_EQ(SiGetEvent(opened.handle, event), s_iSiNotEvent) << "nothing sent yet";
  daemon.send({0, 10, -20, 30, -40, 50, -60, 16});  // motion
  ASSERT_EQ(nextEvent(opened.handle, event), s_iSiIsEvent);
  EXPECT_EQ(event.type, siMotionEvent);
  EXPECT_EQ(event.axes, (std::array<int32_t, 6>{10, -20, 30, -40, 50, -60}));
  EXPECT_EQ(event.periodMs, 16u);

  daemon.send({1, 3});  // button 3 pressed
  daemon.send({2, 3});  // and released
  daemon.send({3, 0, 1, 2, 3, 4});  // a device was added
  ASSERT_EQ(nextEvent(opened.handle, event), s_iSiIsEvent);
  EXPECT_EQ(event.type, siButtonEvent);
  EXPECT_EQ(event.button, 3);
  EXPECT_TRUE(event.pressed);
  ASSERT_EQ(nextEvent(opened.handle, event), s_iSiIsEvent);
  EXPECT_EQ(event.type, siButtonEvent);
  EXPECT_FALSE(event.pressed);
  ASSERT_EQ(nextEvent(opened.handle, event), s_iSiIsEvent);
  EXPECT_EQ(event.type, siOtherEvent);

  // A closed handle gets nothing, even with events waiting.
  daemon.send({0, 1, 1, 1, 1, 1, 1, 8});
  SiClose(opened.handle);
  EXPECT_EQ(SiGetEvent(opened.handle, event), s_iSiNotEvent);
  SiTerminate();
  EXPECT_EQ(SiGetEvent(opened.handle, event), s_iSiNotEvent);
  EXPECT_EQ(SiOpen("Norvik"), 0) << "terminated";
  unsetenv("SPNAV_SOCKET");
}
