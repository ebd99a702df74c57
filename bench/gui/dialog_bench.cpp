// The firmware dialog during a whole update, run in its real modal loop under a
// display (xvfb-run): a version-3 container of every component goes to the simulated
// bootloader on a pseudo-terminal through a live serial source at 921600 baud.
// Reports the payload rate while parts stream against the line's 92160 bytes per
// second, and the share of a core the GUI thread spends during the update (log lines,
// progress, the gauge) beside what the same dialog costs when it only sits idle.
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/filepicker.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <time.h>

#include <chrono>
#include <cstdio>

#include "data_sources/data_source_serial.h"
#include "dialog/firmware.h"
#include "fake_main_window.h"
#include "kbf_fixture.h"
#include "sim_bootloader_pty.h"

namespace {

using tClock = std::chrono::steady_clock;

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

template <class T>
T* findChild(wxWindow* parent, const wxString& label = wxString()) {
  for (wxWindow* child : parent->GetChildren()) {
    if (auto* t = dynamic_cast<T*>(child))
      if (label.empty() || child->GetLabel() == label) return t;
    if (T* deeper = findChild<T>(child, label)) return deeper;
  }
  return nullptr;
}

void BM_FirmwareDialogUpdate(benchmark::State& state) {
  nTest::tFakeMainWindow window;
  auto fx = nTest::makeKbf(3, "full", "--scale 40");
  nTest::tSimBootloaderPty peer;
  nTest::matchContainer(peer.sim(), fx, true);
  peer.sim().setInBootloader(true);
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
        auto* picker = findChild<wxFilePickerCtrl>(&dialog);
        picker->SetPath(fx.m_path);
        wxFileDirPickerEvent changed(wxEVT_FILEPICKER_CHANGED, picker, picker->GetId(), picker->GetPath());
        picker->GetEventHandler()->ProcessEvent(changed);
        wxCommandEvent load(wxEVT_BUTTON, findChild<wxButton>(&dialog, "Load")->GetId());
        findChild<wxButton>(&dialog, "Load")->GetEventHandler()->ProcessEvent(load);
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

class tBenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  wxApp::SetInstance(new tBenchApp);
  if (!wxInitialize(argc, argv)) {
    std::fprintf(stderr, "the toolkit did not start: no display?\n");
    return 1;
  }
  wxTheApp->CallOnInit();
  delete wxLog::SetActiveTarget(new wxLogStderr);
  wxLog::SetLogLevel(wxLOG_Warning);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  wxUninitialize();
  return 0;
}
