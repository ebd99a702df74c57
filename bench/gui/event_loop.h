// What the GUI benchmarks share: the process's CPU clock and a stretch of the real
// event loop on the GUI thread.
#pragma once

#include <wx/evtloop.h>
#include <wx/timer.h>

#include <time.h>

#include <chrono>

namespace nGuiBench {

inline double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

inline void runEventLoop(std::chrono::milliseconds duration) {
  wxGUIEventLoop loop;
  wxTimer stop;
  stop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
  stop.StartOnce(static_cast<int>(duration.count()));
  loop.Run();
}

}  // namespace nGuiBench
