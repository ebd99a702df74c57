// The GUI thread under load, with the real application window open (run under a
// display, e.g. xvfb-run):
// - Terminal: the monitor appends 6000 lines a second, what a receiver at 3,000,000
//   baud delivers (a chunk every 100 ms, as the worker sends it), while trimming at
//   5000 lines.
//   Reports lines per second taken and the worst event-loop latency seen by a
//   probe queued every 10 ms from another thread.
// - Playback: a large recording at the slider's highest speed; reports the GUI
//   thread's CPU with the window idle, with the playback but its terminal text
//   swallowed, and as it runs, beside the other threads' CPU.
// - Zeros: a 20 MB file of zero bytes opened as a recording at speed 10, to its end;
//   reports the worst event-loop latency (target: under 100 ms throughout).
// - Disconnect: the Disconnect command at moments of the start-up exchange with a
//   receiver that never answers (target: under 200 ms).
#include <benchmark/benchmark.h>
#include <wx/evtloop.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/app_events.h"
#include "core/window_ids.h"
#include "core/window_ids.h"
#include "data_sources/data_source_file.h"
#include "data_sources/data_source_serial.h"
#include "sim_receiver.h"
#include "gui/event_loop.h"
#include "gui_harness.h"
#include "tab_at.h"
#include "thread_cpu.h"
#include "utils.h"

namespace {

using nGuiBench::processCpuSeconds;
using nGuiBench::runEventLoop;

using tClock = std::chrono::steady_clock;

wxTextCtrl* monitor() { return nGuiTest::frame().getTabAt()->getMonitor(); }

// A traffic line as the terminal shows it (about 80 characters).
std::string trafficLines(int count, int& serial) {
  std::string text;
  char line[128];
  for (int i = 0; i < count; ++i, ++serial) {
    snprintf(line, sizeof line, "#A:%06X,1,RYR%04d,2000,54.%05d,18.%05d,35000,35200,270,450,-64,1,0,0,12,0,5A3C\n",
             0x400000 + serial % 4096, serial % 10000, serial % 100000, (serial * 7) % 100000);
    text += line;
  }
  return text;
}

// 3,000,000 baud is 300,000 characters a second: 6000 lines a second of 50
// characters, in one chunk every 100 ms (the lines here are longer, so this is more
// text than the line could carry).
constexpr int s_iLinesPerChunk = 600;

void BM_TerminalAtFullLineRate(benchmark::State& state) {
  nGuiTest::startApp();
  int serial = 0;
  monitor()->Clear();
  monitor()->AppendText(trafficLines(5000, serial));
  // The text view lays the pre-filled lines out once; that is not the steady state.
  runEventLoop(std::chrono::milliseconds(1000));

  std::atomic<bool> done{false};
  std::atomic<int64_t> worstLatencyUs{0};
  std::atomic<int> probes{0};
  std::atomic<int> slowProbes{0};
  for (auto _ : state) {
    done = false;
    const int chunks = 30;  // three seconds of traffic
    std::vector<std::string> texts;
    for (int i = 0; i < chunks; ++i) texts.push_back(trafficLines(s_iLinesPerChunk, serial));
    wxTextCtrl* target = monitor();
    std::thread feeder([&] {
      for (auto& text : texts) {
        auto* event = new wxCommandEvent(evtRX_DISPLAY, ID_AT_MONITOR);
        event->SetString(text);
        wxQueueEvent(target, event);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    std::thread prober([&] {
      while (!done) {
        const auto sent = tClock::now();
        target->CallAfter([&, sent] {
          const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(tClock::now() - sent).count();
          int64_t worst = worstLatencyUs.load();
          while (us > worst && !worstLatencyUs.compare_exchange_weak(worst, us)) {
          }
          ++probes;
          if (us > 50000) ++slowProbes;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    const auto begin = tClock::now();
    const double cpuBegin = threadCpuSeconds();
    runEventLoop(std::chrono::milliseconds(chunks * 100 + 300));
    const double busy = threadCpuSeconds() - cpuBegin;
    feeder.join();
    done = true;
    prober.join();
    nGuiTest::pumpFor(std::chrono::milliseconds(50));
    const double seconds = std::chrono::duration<double>(tClock::now() - begin).count();
    state.SetIterationTime(seconds);
    // Lines the GUI thread could take per second of its own time.
    state.counters["gui_lines_per_cpu_s"] = chunks * s_iLinesPerChunk / std::max(busy, 1e-9);
    state.counters["gui_cpu_share"] = busy / seconds;
  }
  state.SetItemsProcessed(state.iterations() * 30 * s_iLinesPerChunk);
  state.counters["worst_latency_ms"] = worstLatencyUs.load() / 1000.0;
  state.counters["probes"] = probes.load();
  state.counters["probes_over_50ms"] = slowProbes.load();
  state.counters["monitor_lines"] = monitor()->GetNumberOfLines();
}
BENCHMARK(BM_TerminalAtFullLineRate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// How fast the monitor takes chunks back to back (no pacing): the upper bound.
void BM_TerminalAppendWhileTrimming(benchmark::State& state) {
  nGuiTest::startApp();
  int serial = 0;
  monitor()->Clear();
  monitor()->AppendText(trafficLines(5000, serial));
  tTabAt* tab = nGuiTest::frame().getTabAt();
  for (auto _ : state) {
    state.PauseTiming();
    wxCommandEvent event(evtRX_DISPLAY, ID_AT_MONITOR);
    event.SetString(trafficLines(s_iLinesPerChunk, serial));
    state.ResumeTiming();
    tab->onRxDisplay(event);
  }
  state.SetItemsProcessed(state.iterations() * s_iLinesPerChunk);
  state.counters["monitor_lines"] = monitor()->GetNumberOfLines();
}
BENCHMARK(BM_TerminalAppendWhileTrimming)->Unit(benchmark::kMillisecond);

std::string makeLargeRecording(int seconds, int perSecond) {
  const std::string path = std::filesystem::temp_directory_path() / "norvik-gui-bench.vxl";
  std::ofstream out(path, std::ios::binary);
  char line[200];
  for (int s = 0; s < seconds; ++s) {
    out << "#T:" << 43200 + s << ",0000\n";
    for (int i = 0; i < perSecond; ++i) {
      snprintf(line, sizeof line, "#A:%06X,0,TST%04d,2000,54.%05d,18.%05d,35000,35200,270,450,0,1,0,0,12,0,0000\n",
               0x400000 + i, i, (s * 31 + i) % 100000, (s * 17 + i) % 100000);
      out << line;
    }
  }
  return path;
}

// range(0): 0 the window idle, no source; 1 playback with the terminal's text
// swallowed before the monitor; 2 playback as it runs. The GUI thread's CPU per
// second in 2 minus 1 is the terminal's share, 1 minus 0 the rest of the playback's.
void BM_PlaybackCpuSplit(benchmark::State& state) {
  nGuiTest::startApp();
  const int mode = static_cast<int>(state.range(0));
  const std::string path = makeLargeRecording(30, 300);
  getById<wxSlider>(ID_PLAYBACK_SPEED)->SetValue(10);
  double handlerCpu = 0;
  int64_t terminalLines = 0;
  tTabAt* tab = nGuiTest::frame().getTabAt();
  auto timed = [&](wxCommandEvent& event) {
    terminalLines += event.GetString().Freq('\n');
    if (mode != 2) return;
    const double t0 = threadCpuSeconds();
    tab->onRxDisplay(event);
    handlerCpu += threadCpuSeconds() - t0;
  };
  monitor()->Bind(evtRX_DISPLAY, timed);
  for (auto _ : state) {
    monitor()->Clear();
    runEventLoop(std::chrono::milliseconds(300));
    handlerCpu = 0;
    terminalLines = 0;
    const double guiBegin = threadCpuSeconds(), processBegin = processCpuSeconds();
    const auto begin = tClock::now();
    if (mode > 0) {
      auto source = std::make_shared<tDataSourceFile>(path, 10);
      nGuiTest::frame().setDataSource(source);
      source->setState(tDataSourceBase::tWorkerState::running);
    }
    runEventLoop(std::chrono::milliseconds(2500));  // most of the 3 s the recording lasts at speed 10
    const double gui = threadCpuSeconds() - guiBegin, total = processCpuSeconds() - processBegin;
    const double wall = std::chrono::duration<double>(tClock::now() - begin).count();
    nGuiTest::frame().removeDataSource();
    state.SetIterationTime(wall);
    state.counters["gui_cpu_per_s"] = gui / wall;
    state.counters["other_threads_cpu_per_s"] = (total - gui) / wall;
    state.counters["terminal_handler_cpu_per_s"] = handlerCpu / wall;
    state.counters["terminal_lines_per_s"] = terminalLines / wall;
  }
  monitor()->Unbind(evtRX_DISPLAY, timed);
  std::filesystem::remove(path);
}
BENCHMARK(BM_PlaybackCpuSplit)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Probes the event loop from another thread every 10 ms, as the workers queue events.
class tLatencyProbe {
 public:
  explicit tLatencyProbe(wxEvtHandler* target) : m_thread([this, target] { run(target); }) {}
  ~tLatencyProbe() { stop(); }
  void stop() {
    m_done = true;
    if (m_thread.joinable()) m_thread.join();
  }
  double worstMs() const { return m_worstUs.load() / 1000.0; }
  int probes() const { return m_probes.load(); }
  int over(int ms) const { return ms == 100 ? m_over100.load() : 0; }

 private:
  void run(wxEvtHandler* target) {
    while (!m_done) {
      const auto sent = tClock::now();
      target->CallAfter([this, sent] {
        const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(tClock::now() - sent).count();
        int64_t worst = m_worstUs.load();
        while (us > worst && !m_worstUs.compare_exchange_weak(worst, us)) {
        }
        ++m_probes;
        if (us > 100000) ++m_over100;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::atomic<bool> m_done{false};
  std::atomic<int64_t> m_worstUs{0};
  std::atomic<int> m_probes{0}, m_over100{0};
  std::thread m_thread;
};

void BM_ZeroRecordingToItsEnd(benchmark::State& state) {
  nGuiTest::startApp();
  const std::string path = std::filesystem::temp_directory_path() / "norvik-gui-bench-zeros.vxl";
  {
    std::ofstream out(path, std::ios::binary);
    const std::string block(1 << 20, '\0');
    for (int i = 0; i < 20; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  tMyFrame& frame = nGuiTest::frame();
  tTabAt* tab = frame.getTabAt();
  long longest = 0;
  for (auto _ : state) {
    monitor()->Clear();
    wxGUIEventLoop loop;
    // The end of the playback ends the run (and asks nothing).
    const auto atEnd = [&](wxCommandEvent&) { loop.Exit(); };
    tab->Bind(wxMYEVT_DATASOURCE_EOF, atEnd);
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { longest = std::max(longest, monitor()->GetLastPosition()); });
    watch.Start(50);
    wxTimer limit;
    limit.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
    limit.StartOnce(600000);
    auto source = std::make_shared<tDataSourceFile>(path, 10);
    frame.setDataSource(source);
    const auto begin = tClock::now();
    tLatencyProbe probe(&frame);
    source->setState(tDataSourceBase::tWorkerState::running);
    loop.Run();
    const double seconds = std::chrono::duration<double>(tClock::now() - begin).count();
    probe.stop();
    nGuiTest::pumpFor(std::chrono::milliseconds(200));
    tab->Unbind(wxMYEVT_DATASOURCE_EOF, atEnd);
    frame.removeDataSource();
    state.SetIterationTime(seconds);
    state.counters["reached_end"] = limit.IsRunning() ? 1 : 0;
    state.counters["worst_latency_ms"] = probe.worstMs();
    state.counters["probes"] = probe.probes();
    state.counters["probes_over_100ms"] = probe.over(100);
  }
  state.counters["monitor_chars_max"] = static_cast<double>(longest);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ZeroRecordingToItsEnd)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// range(0): how long after the source was made (ms) the user presses Disconnect.
void BM_DisconnectDuringStartupExchange(benchmark::State& state) {
  tMyFrame& frame = nGuiTest::startApp();
  nTest::tSimReceiver sim;
  sim.setBehaviour(nTest::tSimReceiver::tBehaviour::silent);
  double worst = 0;
  for (auto _ : state) {
    frame.setDataSource(std::make_shared<tDataSourceSerial>(sim.path(), 115200));
    nGuiTest::pumpFor(std::chrono::milliseconds(state.range(0)));
    const auto begin = tClock::now();
    nGuiTest::sendRibbonClick(ID_ONLINE_DISCONNECT);
    const double seconds = std::chrono::duration<double>(tClock::now() - begin).count();
    state.SetIterationTime(seconds);
    worst = std::max(worst, seconds * 1000);
  }
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_DisconnectDuringStartupExchange)
    ->Arg(0)
    ->Arg(150)
    ->Arg(700)
    ->Arg(1600)
    ->Arg(3100)
    ->Arg(4400)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  nGuiTest::stopApp();
  benchmark::Shutdown();
  return 0;
}
