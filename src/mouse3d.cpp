#include "mouse3d.h"

#include <poll.h>
#include <signal.h>
#include <spnav.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace nMouse3d {

namespace {

bool s_isConnected = false;
tSiHandle s_iOpenHandle = 0;
// The daemon went away while connected; cleared by the next connection or by SiTerminate.
bool s_wasLost = false;

// The client library writes to the socket with plain writes: a daemon that dies
// just then must not end the program with SIGPIPE. Blocks the signal on this
// thread for the scope and drops one that was raised meanwhile.
class tNoSigpipe {
 public:
  tNoSigpipe() {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
  }
  ~tNoSigpipe() {
    if (!m_wasPending) {
      const timespec none{0, 0};
      while (sigtimedwait(&m_pipe, nullptr, &none) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  tNoSigpipe(const tNoSigpipe&) = delete;
  tNoSigpipe& operator=(const tNoSigpipe&) = delete;

 private:
  sigset_t m_pipe;
  sigset_t m_old;
  bool m_wasPending = false;
};

// The sockets the client library tries, in its order.
std::vector<std::string> daemonSockets() {
  std::vector<std::string> paths;
  if (const char* env = std::getenv("SPNAV_SOCKET")) paths.emplace_back(env);
  std::ifstream rc("/etc/spnavrc");
  for (std::string line; std::getline(rc, line);) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#' || line.compare(i, 6, "socket") != 0) continue;
    const size_t eq = line.find('=', i);
    if (eq == std::string::npos) continue;
    const size_t from = line.find_first_not_of(" \t", eq + 1);
    const size_t to = line.find_last_not_of(" \t\r");
    if (from != std::string::npos && to >= from) {
      paths.push_back(line.substr(from, to - from + 1));
      break;
    }
  }
  paths.emplace_back("/var/run/spnav.sock");
  return paths;
}

bool listens(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// True when the daemon has closed its end of the connection: it stopped, or it
// restarts and listens on a new socket. Asked only once the library has no
// event left, so nothing the daemon sent before it went is lost.
bool connectionLost() {
  const int fd = spnav_fd();
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLERR | POLLNVAL)) return true;
  char byte;
  const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return false;  // part of an event: the rest follows
  return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void disconnect() {
  s_iOpenHandle = 0;
  if (!s_isConnected) return;
  tNoSigpipe guard;
  spnav_close();
  s_isConnected = false;
}

}  // namespace

int SiInitialize() {
  if (s_isConnected) return s_iSiOk;
  // Looked for first: the library's open keeps a small allocation for every
  // failed attempt, and the view retries every second while no daemon runs.
  bool found = false;
  for (const auto& path : daemonSockets()) found = found || listens(path);
  if (!found) return s_iSiDriverNotFound;
  tNoSigpipe guard;
  if (spnav_open() != 0) return s_iSiDriverNotFound;
  s_isConnected = true;
  s_wasLost = false;
  return s_iSiOk;
}

const char* SpwErrorString(int code) {
  switch (code) {
    case s_iSiOk:
      return "no error";
    case s_iSiNotEvent:
      return "no event";
    case s_iSiIsEvent:
      return "event";
    case s_iSiDriverNotFound:
      return "3D mouse daemon not found";
    case s_iSiConnectionLost:
      return "connection to the 3D mouse daemon lost";
    default:
      return "unknown 3D mouse error";
  }
}

tSiHandle SiOpen(const char* appName) {
  if (!s_isConnected) return 0;
  // Older daemons know neither request; they deliver motion and buttons anyway.
  tNoSigpipe guard;
  spnav_client_name(appName);
  spnav_evmask(SPNAV_EVMASK_MOTION | SPNAV_EVMASK_BUTTON);
  s_iOpenHandle = 1;
  return s_iOpenHandle;
}

int SiGetEvent(tSiHandle handle, _tSiEvent& event) {
  if (!s_isConnected || handle == 0 || handle != s_iOpenHandle) return s_iSiNotEvent;
  spnav_event ev;
  if (spnav_poll_event(&ev) == 0) {
    if (!connectionLost()) return s_iSiNotEvent;
    disconnect();
    s_wasLost = true;
    return s_iSiConnectionLost;
  }
  event = _tSiEvent{};
  switch (ev.type) {
    case SPNAV_EVENT_MOTION:
      event.type = siMotionEvent;
      event.axes = {ev.motion.x, ev.motion.y, ev.motion.z, ev.motion.rx, ev.motion.ry, ev.motion.rz};
      event.periodMs = ev.motion.period;
      break;
    case SPNAV_EVENT_BUTTON:
      event.type = siButtonEvent;
      event.button = ev.button.bnum;
      event.pressed = ev.button.press != 0;
      break;
    default:
      event.type = siOtherEvent;
  }
  return s_iSiIsEvent;
}

void SiClose(tSiHandle handle) {
  if (handle != 0 && handle == s_iOpenHandle) s_iOpenHandle = 0;
}

void SiTerminate() {
  disconnect();
  s_wasLost = false;
}

tOpenResult openDevice(const char* appName) {
  tOpenResult result;
  const int r = SiInitialize();
  if (r == s_iSiDriverNotFound) {
    // After a loss the field keeps saying so until the daemon is back.
    result.status = s_wasLost ? s_szStatusLost : s_szStatusNotFound;
  } else if (r != s_iSiOk) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "SiInitialize() failed: (%d) '%s'", r, SpwErrorString(r));
    result.error = buf;
  } else if ((result.handle = SiOpen(appName)) == 0) {
    result.error = "SiOpen() error";
  } else {
    result.status = s_szStatusInitialized;
  }
  return result;
}

}  // namespace nMouse3d
