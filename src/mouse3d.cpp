#include "mouse3d.h"

#include <spnav.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

}  // namespace

int SiInitialize() {
  if (s_isConnected) return s_iSiOk;
  // Looked for first: the library's open keeps a small allocation for every
  // failed attempt, and the view retries every second while no daemon runs.
  bool found = false;
  for (const auto& path : daemonSockets()) found = found || listens(path);
  if (!found || spnav_open() != 0) return s_iSiDriverNotFound;
  s_isConnected = true;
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
    default:
      return "unknown 3D mouse error";
  }
}

tSiHandle SiOpen(const char* appName) {
  if (!s_isConnected) return 0;
  // Older daemons know neither request; they deliver motion and buttons anyway.
  spnav_client_name(appName);
  spnav_evmask(SPNAV_EVMASK_MOTION | SPNAV_EVMASK_BUTTON);
  s_iOpenHandle = 1;
  return s_iOpenHandle;
}

int SiGetEvent(tSiHandle handle, _tSiEvent& event) {
  if (!s_isConnected || handle == 0 || handle != s_iOpenHandle) return s_iSiNotEvent;
  spnav_event ev;
  if (spnav_poll_event(&ev) == 0) return s_iSiNotEvent;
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
  s_iOpenHandle = 0;
  if (!s_isConnected) return;
  spnav_close();
  s_isConnected = false;
}

tOpenResult openDevice(const char* appName) {
  tOpenResult result;
  const int r = SiInitialize();
  if (r == s_iSiDriverNotFound) {
    result.status = "3D mouse: drivers not found";
  } else if (r != s_iSiOk) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "SiInitialize() failed: (%d) '%s'", r, SpwErrorString(r));
    result.error = buf;
  } else if ((result.handle = SiOpen(appName)) == 0) {
    result.error = "SiOpen() error";
  } else {
    result.status = "3D mouse: drivers initialized";
  }
  return result;
}

}  // namespace nMouse3d
