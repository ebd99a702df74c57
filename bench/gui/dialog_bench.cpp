// The firmware dialog during a whole update, run in its real modal loop under a
// display (xvfb-run): a version-3 container of every component goes to the simulated
// bootloader on a pseudo-terminal through a live serial source at 921600 baud.
// Reports the payload rate while parts stream against the line's 92160 bytes per
// second, and the share of a core the GUI thread spends during the update (log lines,
// progress, the gauge) beside what the same dialog costs when it only sits idle.
#include <benchmark/benchmark.h>
#include <wx/button.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdio>

#include "data_sources/data_source_serial.h"
#include "dialog/firmware.h"
#include "fake_main_window.h"
#include "gui_support.h"
#include "kbf_fixture.h"
#include "sim_bootloader.h"
#include "sim_bootloader_pty.h"
#include "thread_cpu.h"

namespace {

using tClock = std::chrono::steady_clock;

using nTest::findChild;

void BM_FirmwareDialogUpdate(benchmark::State& state) {
  nTest::tFakeMainWindow window;
  auto fx = nTest::makeKbf(3, "full", "--scale 40");
  nTest::tSimBootloaderPty peer;
  peer.sim().configure([&](nTest::tSimBootloader& sim) {
    nTest::matchContainer(sim, fx, true);
    sim.setInBootloader(true);
  });
  auto source = std::make_shared<tDataSourceSerial>(peer.path(), 921600);
  while (!source->isReady()) wxMilliSleep(10);
  window.setDataSource(source);

  for (auto _ : state) {
    // The same dialog left idle for three seconds: what the event loop costs anyway.
    double idleCpu = 0;
    {
      nDialog::tFirmware idle(nullptr);
      wxTimer stop;
      stop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { idle.Close(false); });
      stop.StartOnce(3000);
      const double cpuBegin = threadCpuSeconds();
      idle.ShowModal();
      idleCpu = (threadCpuSeconds() - cpuBegin) / 3.0;
    }
    nDialog::tFirmware dialog(nullptr);
    wxTimer driver;
    bool started = false;
    driver.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (!started) {
        started = true;
        nTest::pickAndLoad(dialog, fx.m_path);
      } else if (!dialog.isUpdating() && !findChild<wxButton>(&dialog, "Cancel")->IsEnabled()) {
        dialog.Close(false);
      }
    });
    driver.Start(50);
    const auto begin = tClock::now();
    const double cpuBegin = threadCpuSeconds();
    dialog.ShowModal();
    const double cpu = threadCpuSeconds() - cpuBegin;
    const double wall = std::chrono::duration<double>(tClock::now() - begin).count();
    driver.Stop();

    const auto got = peer.sim().requests();
    uint64_t streamMs = 0;
    size_t streamBytes = 0;
    for (size_t i = 1; i < got.size(); ++i) {
      const uint64_t gap = got[i].m_timeMs - got[i - 1].m_timeMs;
      if (gap >= 100) continue;  // fixed waits and steps that wait out a read time-out
      streamMs += gap;
      streamBytes += got[i].m_payload.size();
    }
    const double rate = streamBytes * 1000.0 / (streamMs ? streamMs : 1);
    const bool ok = dialog.logText().EndsWith("Update has been done successfully.");
    state.SetIterationTime(wall);
    state.counters["update_ok"] = ok;
    state.counters["payload_Bps"] = rate;
    state.counters["line_Bps"] = 92160;
    state.counters["x_line_rate"] = rate / 92160.0;
    state.counters["gui_cpu_pct"] = 100.0 * cpu / wall;
    state.counters["gui_idle_cpu_pct"] = 100.0 * idleCpu;
    state.counters["wall_s"] = wall;
  }
}
BENCHMARK(BM_FirmwareDialogUpdate)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (!nTest::startGuiToolkit(argc, argv)) {
    std::fprintf(stderr, "the toolkit did not start: no display?\n");
    return 1;
  }
  wxLog::SetLogLevel(wxLOG_Warning);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  wxUninitialize();
  return 0;
}
