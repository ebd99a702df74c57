// A 3D-mouse layer with the calls of the device maker's SDK (initialise, open, get
// event, close, terminate, error text), over the spacenav daemon's client library.
// There are no window messages here: the view polls SiGetEvent on a timer, and
// every motion goes through nGlMap::apply3dMouseMotion. One device for the
// process, GUI thread only (the client library keeps global state).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace nMouse3d {

// Results of SiInitialize (0 or an error code) and of SiGetEvent.
constexpr int s_iSiOk = 0;
constexpr int s_iSiNotEvent = 4;
constexpr int s_iSiIsEvent = 5;
constexpr int s_iSiDriverNotFound = 16;  // no 3D-mouse daemon to talk to
constexpr int s_iSiConnectionLost = 9;   // the daemon closed the connection (stopped, restarting)

enum tSiEventType : int { siButtonEvent = 1, siMotionEvent = 2, siOtherEvent = 3 };

using tSiHandle = int;  // 0: no device open

struct _tSiEvent {
  int type = siOtherEvent;
  std::array<int32_t, 6> axes{};  // translation x, y, z, rotation x, y, z (motion)
  uint32_t periodMs = 0;          // since the previous motion event (motion)
  int button = 0;                 // number of the button (button)
  bool pressed = false;           // pressed or released (button)
};

// Texts of the status bar's 3D-mouse field.
constexpr const char* s_szStatusNotFound = "3D mouse: drivers not found";
constexpr const char* s_szStatusInitialized = "3D mouse: drivers initialized";
constexpr const char* s_szStatusLost = "3D mouse: connection lost";

// Connects to the daemon. s_iSiOk, or s_iSiDriverNotFound when no daemon listens
// on the socket the client library would use (SPNAV_SOCKET, the "socket" line of
// /etc/spnavrc, /var/run/spnav.sock). Calling it again while connected is s_iSiOk.
int SiInitialize();
// A text for a result code; never null.
const char* SpwErrorString(int code);
// Opens the device for an application name: a handle, or 0 when not initialised.
tSiHandle SiOpen(const char* appName);
// Takes one pending event without waiting: s_iSiIsEvent and the event, or
// s_iSiNotEvent when there is none or the handle is not open. Once the daemon has
// closed the connection and every event it sent was taken: s_iSiConnectionLost,
// once; the handle is then closed and SiInitialize connects anew.
int SiGetEvent(tSiHandle handle, _tSiEvent& event);
// The handle is no longer open.
void SiClose(tSiHandle handle);
// Disconnects from the daemon; closes any open handle.
void SiTerminate();

// One attempt of the view's retry timer: initialise and open for appName. status
// is the text for the status bar's 3D-mouse field (empty: leave the field as it
// is), error a line to log at error level (empty: nothing to log). While no
// daemon listens after a lost connection the status stays s_szStatusLost.
struct tOpenResult {
  tSiHandle handle = 0;
  std::string status;
  std::string error;
};
tOpenResult openDevice(const char* appName);

}  // namespace nMouse3d
