// Recording playback end to end: file reads in 400-byte chunks, the worker's passes,
// the framer, QUEL decoding, the playback clock and the store. Reports MB/s of
// recording played. Speed 10 is the slider's maximum; 1e6 leaves only the 1 ms
// minimum sleep per recorded second.
#include <benchmark/benchmark.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

#include "core/main_window.h"
#include "data_sources/data_source_file.h"
#include "framer_drain.h"
#include "plane_data.h"
#include "proto_processor.h"

namespace {

// Signals the end of the file from the worker's stop hook.
class tTimedPlayback : public tDataSourceFile {
 public:
  using tDataSourceFile::tDataSourceFile;
  ~tTimedPlayback() override { quit(); }
  // False when the playback did not end within the limit.
  bool waitForEnd(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return m_ended; });
  }

 protected:
  void onStop() override {
    tDataSourceFile::onStop();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_cv.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_ended = false;
};

// recorded seconds x aircraft per second, each aircraft once per second.
std::string makeRecording(int seconds, int perSecond) {
  static int s_iCount = 0;
  std::string path = std::filesystem::temp_directory_path() /
                     ("norvik-bench-" + std::to_string(getpid()) + "-" + std::to_string(s_iCount++) + ".vxl");
  std::ofstream out(path, std::ios::binary);
  char line[200];
  for (int s = 0; s < seconds; ++s) {
    out << "#T:" << s << "\n";
    for (int i = 0; i < perSecond; ++i) {
      // clang-format off
      int n = std::snprintf(line, sizeof line,
                            "#A:%06X,0,CS%05d,1000,%.5f,%.5f,%d,90,250,0,-80,10,20,FFF,3100,1,AB\n",
                            0x100000 + i, i, 45 + i * 1e-4, 7 + s * 1e-4, 3000 + s);
      // clang-format on
      out.write(line, n);
    }
  }
  return path;
}

void playback(benchmark::State& state, double speed, int seconds, int perSecond) {
  static wxInitializer s_init;
  wxLog::EnableLogging(false);
  const std::string path = makeRecording(seconds, perSecond);
  const auto bytes = std::filesystem::file_size(path);
  nApp::setMainWindow(nullptr);  // no terminal, no recording
  for (auto _ : state) {
    tTimedPlayback source(path, speed);
    source.setState(tDataSourceBase::tWorkerState::running);
    if (!source.waitForEnd(std::chrono::seconds(120))) {
      state.SkipWithError("playback did not reach the end of the file");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  std::filesystem::remove(path);
}

// The same work without the worker: 400-byte reads, framer, the playback lookup and
// the store, in one loop on this thread. The gap to playback is the worker's share.
void directBaseline(benchmark::State& state, int seconds, int perSecond) {
  const std::string path = makeRecording(seconds, perSecond);
  const auto bytes = std::filesystem::file_size(path);
  for (auto _ : state) {
    g_cPlaneDataManager.clear();
    std::string pending;
    const tPlaneTime stamp{};
    forEachPieceOfFile(path, [&](tProtoFrame& frame, const std::string& piece, flags::flags<tProcessFlags>) {
      pending += piece;
      if (pending.size() > 1 << 20) pending.clear();
      if (!frame.m_valid) return;
      // clang-format off
      if (frame.m_kind == tProtoFrame::kindAircraft) benchmark::DoNotOptimize(g_cPlaneDataManager.getLatestPlaneData(frame.m_id));
      // clang-format on
      g_cPlaneDataManager.insertFrame(std::move(frame), stamp);
    });
  }
  g_cPlaneDataManager.clear();
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  std::filesystem::remove(path);
}

}  // namespace

BENCHMARK_CAPTURE(directBaseline, framer_and_store_only, 40, 5000)->Unit(benchmark::kMillisecond)->UseRealTime();
// Dense enough that speed 10 is not bound by its 100 ms per recorded second.
BENCHMARK_CAPTURE(playback, speed10_dense, 10.0, 4, 150000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(playback, speed1e6, 1e6, 40, 5000)->Unit(benchmark::kMillisecond)->UseRealTime();
