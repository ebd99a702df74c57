#include "data_sources/data_source_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "core/app_events.h"
#include "device/file_log.h"
#include "fake_main_window.h"
#include "scripted_source.h"
#include "wx_test.h"

using namespace std::chrono_literals;
using tState = tDataSourceBase::tWorkerState;

namespace {

// Playback that also remembers the stamp of every valid frame and, at each stop,
// the newest stored point of every object it played, before the store is cleared.
class tObservedPlayback : public tDataSourceFile {
 public:
  struct tStamp {
    int32_t kind;
    int32_t time;
    std::string id;
    std::chrono::seconds stamp;
  };
  using tDataSourceFile::tDataSourceFile;
  ~tObservedPlayback() override { quit(); }

  std::vector<tStamp> stamps() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stamps;
  }
  size_t stops() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stops;
  }
  std::map<std::string, tPlaneDataPoint> storeAtLastStop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_storeAtStop;
  }
  bool waitStops(size_t n, std::chrono::milliseconds limit = 10s) {
    return nTest::waitUntil([&] { return stops() >= n; }, limit);
  }

 protected:
  tPlaneTime onValidFrame(const tProtoFrame& frame) override {
    const tPlaneTime t = tDataSourceFile::onValidFrame(frame);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stamps.push_back({frame.m_kind, frame.m_time, frame.m_id,
                        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch())});
    m_ids.insert(frame.m_id);
    return t;
  }
  void onStop() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_storeAtStop.clear();
      for (const auto& id : m_ids) {
        tPlaneDataPoint p = g_cPlaneDataManager.getLatestPlaneData(id);
        if (p.isValid()) m_storeAtStop[id] = p;
      }
    }
    tDataSourceFile::onStop();
    // Counted only once the source's own stop work (rewind, clearing the store) is done,
    // so a waiter never looks at a half-stopped source.
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_stops;
  }

 private:
  std::mutex m_mutex;
  std::vector<tStamp> m_stamps;
  std::set<std::string> m_ids;
  std::map<std::string, tPlaneDataPoint> m_storeAtStop;
  size_t m_stops = 0;
};

std::string aircraftLine(uint32_t address, double lat, double lon) {
  char buf[160];
  // clang-format off
  snprintf(buf, sizeof(buf), "#A:%06X,0,CS%u,1000,%.5f,%.5f,3000,90,250,0,-80,10,20,FFF,3100,1,AB", address,
           address, lat, lon);
  // clang-format on
  return buf;
}

std::string timeRecords(int from, int to) {
  std::string out;
  for (int t = from; t <= to; ++t) out += "#T:" + std::to_string(t) + "\n";
  return out;
}

}  // namespace

TEST(PlaybackSource, ClockAdvancesOnNewTimeAndOnRepeatedObject) {
  nTest::tFakeMainWindow window;
  const std::string a = aircraftLine(0xAAAAAA, 1, 2), b = aircraftLine(0xBBBBBB, 3, 4);
  struct tCase {
    const char* name;
    std::string recording;
    std::vector<int64_t> seconds;
  } cases[] = {
      {"time records 10, 10, 11", "#T:10\n#T:10\n#T:11\n", {1, 1, 2}},
      {"one aircraft twice, no time", a + "\n" + a + "\n", {0, 1}},
      {"a repeat within a second", "#T:5\n" + a + "\n" + b + "\n" + a + "\n#T:6\n" + b + "\n", {1, 1, 1, 2, 3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_cPlaneDataManager.clear();
    nTest::tTempDir dir;
    nTest::writeFile(dir.file("r.vxl"), c.recording);
    tObservedPlayback playback(dir.file("r.vxl"), 1000);
    playback.setState(tState::running);
    ASSERT_TRUE(playback.waitStops(1));
    std::vector<int64_t> seconds;
    for (const auto& s : playback.stamps()) seconds.push_back(s.stamp.count());
    EXPECT_EQ(seconds, c.seconds);
  }
}

TEST(PlaybackSource, PacingFollowsTheSpeed) {
  nTest::tFakeMainWindow window;
  nTest::tTempDir dir;
  nTest::writeFile(dir.file("r.vxl"), timeRecords(1, 6));  // six new seconds
  auto play = [&](double speed) {
    tObservedPlayback playback(dir.file("r.vxl"), speed);
    auto start = std::chrono::steady_clock::now();
    playback.setState(tState::running);
    EXPECT_TRUE(playback.waitStops(1, 20s));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  const double fast = play(10);  // 6 x 100 ms
  const double slow = play(4);   // 6 x 250 ms
  EXPECT_GE(fast, 550);
  EXPECT_GE(slow, 1400);
  EXPECT_GT(slow / fast, 1.8);
  EXPECT_LT(slow / fast, 3.5);
}

TEST(PlaybackSource, UnusableSpeedsAreIgnored) {
  nTest::tFakeMainWindow window;
  nTest::tTempDir dir;
  tDataSourceFile atNaN(dir.file("none.vxl"), std::nan(""));
  EXPECT_EQ(atNaN.getPlaybackSpeed(), 1.0);
  tDataSourceFile playback(dir.file("none.vxl"), 4);
  for (double bad : {0.0, -2.0, std::nan(""), HUGE_VAL}) {
    playback.setPlaybackSpeed(bad);
    EXPECT_EQ(playback.getPlaybackSpeed(), 4.0) << bad;
  }
  playback.setPlaybackSpeed(7.5);
  EXPECT_EQ(playback.getPlaybackSpeed(), 7.5);
}

// An empty recording plays to its end; a file that cannot be played is said to be
// so (the reason goes with the event), never "ended": nothing to play again. Only
// regular files are opened, and a FIFO without a writer does not hold the opener.
TEST(PlaybackSource, EndOfPlaybackOnlyForReadableRecordings) {
  nTest::tTempDir dir;
  nTest::writeFile(dir.file("empty.vxl"), "");
  ASSERT_EQ(mkfifo(dir.file("fifo.vxl").c_str(), 0600), 0);
  nTest::writeFile(dir.file("locked.vxl"), "#T:1\n");
  ASSERT_EQ(chmod(dir.file("locked.vxl").c_str(), 0), 0);
  struct tCase {
    const char* name;
    std::string path;
    const char* openError;  // null: opens
    const char* readError;  // null: plays to its end
  };
  std::vector<tCase> cases = {
      {"empty file", dir.file("empty.vxl"), nullptr, nullptr},
      {"missing file", dir.file("missing.vxl"), "No such file or directory", "No such file or directory"},
      {"a folder", dir.path(), "it is a folder", "it is a folder"},
      {"a FIFO", dir.file("fifo.vxl"), "it is not a regular file", "it is not a regular file"},
      {"a device that never ends", "/dev/zero", "it is not a regular file", "it is not a regular file"},
      // A regular file whose first read fails.
      {"a failing read", "/proc/self/mem", nullptr, "Input/output error"},
  };
  // The superuser reads any file.
  if (geteuid() != 0)
    cases.push_back({"no read permission", dir.file("locked.vxl"), "Permission denied", "Permission denied"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nTest::tLogCapture log;
    nTest::tFakeMainWindow window;
    {
      tObservedPlayback playback(c.path, 1);
      EXPECT_EQ(playback.isOk(), c.openError == nullptr);
      EXPECT_EQ(playback.openError(), c.openError ? c.openError : "");
      playback.setState(tState::running);
      ASSERT_TRUE(playback.waitStops(1));
      ASSERT_TRUE(window.m_tab.waitFor(1, 5s));
      EXPECT_EQ(playback.getState(), tState::stopped);
      auto tab = window.m_tab.entries();
      ASSERT_EQ(tab.size(), 1u);
      EXPECT_EQ(tab[0].type, c.readError ? wxMYEVT_PLAYBACK_FAILED : wxMYEVT_DATASOURCE_EOF);
      EXPECT_EQ(tab[0].id, 6999);
      EXPECT_EQ(tab[0].text, c.readError ? c.readError : "");
    }
    EXPECT_EQ(window.m_monitor.joinedText(evtRX_DISPLAY), "Playback stopped.\n");
    EXPECT_EQ(log.count("Playback from log file: " + c.path), 1u);
    if (c.openError) {
      EXPECT_EQ(log.count("Cannot open the recording " + c.path + ": " + c.openError), 1u);
    }
  }
}

TEST(PlaybackSource, UserStopRewindsWithoutEndEvent) {
  nTest::tFakeMainWindow window;
  nTest::tTempDir dir;
  g_cPlaneDataManager.clear();
  nTest::writeFile(dir.file("r.vxl"), "#T:1\n" + aircraftLine(0x123456, 5, 6) + "\n" + timeRecords(2, 200));
  auto playback = std::make_shared<tObservedPlayback>(dir.file("r.vxl"), 1);
  window.setDataSource(playback);
  EXPECT_EQ(window.getDataSource<tDataSourceFile>(), playback);
  EXPECT_EQ(window.getDataSource<tScriptedSource>(), nullptr);

  playback->setState(tState::running);
  // The aircraft in the store and a time record played after it, whatever the pace.
  ASSERT_TRUE(nTest::waitUntil(
      [&] { return g_cPlaneDataManager.getLatestPlaneData("123456").isValid() && playback->stamps().size() >= 3; },
      5s));
  playback->setState(tState::stopped);
  ASSERT_TRUE(playback->waitStops(1));
  EXPECT_EQ(playback->storeAtLastStop().count("123456"), 1u);
  EXPECT_FALSE(g_cPlaneDataManager.getLatestPlaneData("123456").isValid());
  // Every record played before the stop (the first time record, the aircraft and the
  // time records 2 to last) reaches the terminal before the stop line.
  const size_t before = playback->stamps().size();
  ASSERT_GE(before, 3u);
  const int last = static_cast<int>(before) - 1;
  // clang-format off
  EXPECT_EQ(window.m_monitor.joinedText(evtRX_DISPLAY), "#T:1\n" + aircraftLine(0x123456, 5, 6) + "\n" +
                                                             timeRecords(2, last) + "Playback stopped.\n");
  // clang-format on
  EXPECT_EQ(window.m_tab.entries().size(), 0u);

  // Start again: the clock is back at zero, and nothing of the first pass that the
  // framer still held comes before the file's first record.
  playback->setPlaybackSpeed(1000);
  playback->setState(tState::running);
  ASSERT_TRUE(playback->waitStops(2));
  ASSERT_TRUE(window.m_tab.waitFor(1, 5s));
  auto stamps = playback->stamps();
  ASSERT_EQ(stamps.size() - before, 201u);
  EXPECT_EQ(stamps[before].kind, tProtoFrame::kindTime);
  EXPECT_EQ(stamps[before].time, 1);
  EXPECT_EQ(stamps[before].stamp.count(), 1);
  EXPECT_EQ(stamps[before + 1].id, "123456");
  EXPECT_EQ(stamps[before + 1].stamp.count(), 1);
  for (int t = 2; t <= 200; ++t) EXPECT_EQ(stamps[before + t].time, t);
  EXPECT_EQ(window.m_tab.entries().size(), 1u);
  window.setDataSource(nullptr);
}

// A recording whose writer was killed ends inside a line. That cut line is still
// waiting for its end when the file is exhausted; playing again must begin with the
// first record all the same.
TEST(PlaybackSource, PlayAgainAfterACutLastLineBeginsWithTheFirstRecord) {
  nTest::tFakeMainWindow window;
  nTest::tTempDir dir;
  nTest::writeFile(dir.file("r.vxl"), "#T:1\n#T:2\n#T:3");
  tObservedPlayback playback(dir.file("r.vxl"), 1000);
  for (size_t pass = 1; pass <= 2; ++pass) {
    playback.setState(tState::running);
    ASSERT_TRUE(playback.waitStops(pass));
    ASSERT_TRUE(window.m_tab.waitFor(pass, 5s));
  }
  std::vector<int32_t> times;
  for (const auto& s : playback.stamps()) times.push_back(s.time);
  EXPECT_EQ(times, (std::vector<int32_t>{1, 2, 1, 2}));
}

TEST(PlaybackSource, DestructionWhileRunningOrPausedDoesNotHang) {
  nTest::tFakeMainWindow window;
  nTest::tTempDir dir;
  nTest::writeFile(dir.file("r.vxl"), timeRecords(1, 100));
  for (tState state : {tState::running, tState::paused}) {
    auto playback = std::make_unique<tObservedPlayback>(dir.file("r.vxl"), 1);
    playback->setState(tState::running);
    ASSERT_TRUE(nTest::waitUntil([&] { return !playback->stamps().empty(); }, 5s));
    playback->setState(state);
    auto start = std::chrono::steady_clock::now();
    playback.reset();  // inside a one-second pacing sleep
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  }
}

// A live-like stream is recorded by the writer while a source decodes it; the
// recording played back gives the same aircraft at the same positions.
TEST(PlaybackSource, RecordingPlayedBackGivesEveryAircraft) {
  nTest::tTempDir dir;
  const std::string path = dir.file("round.vxl");
  std::mt19937 rng(7);
  std::map<std::string, std::pair<double, double>> sent;  // id -> newest position

  auto liveRun = [&](uint32_t firstId, int seconds) {
    std::string stream;
    for (int s = 0; s < seconds; ++s) {
      stream += "#T:" + std::to_string(1000 + s) + "\r\n";
      if (s % 3 == 1) stream += "AT+OK\r\n\x07";
      for (uint32_t i = 0; i < 40; ++i) {
        const uint32_t id = firstId + i;
        const double lat = 45 + i * 0.01 + s * 0.001, lon = 7 + i * 0.02 - s * 0.001;
        stream += aircraftLine(id, lat, lon) + "\r\n";
        char key[8];
        snprintf(key, sizeof(key), "%06X", id);
        sent[key] = {std::round(lat * 1e5) / 1e5, std::round(lon * 1e5) / 1e5};
      }
    }
    nTest::tFakeMainWindow window;
    window.setFileLog(std::make_shared<tFileLog>(path));
    tScriptedSource live(&window.m_monitor);
    for (size_t at = 0; at < stream.size();) {
      size_t n = 1 + rng() % 64;
      live.feed(stream.substr(at, n));
      at += n;
    }
    live.setState(tState::running);
    ASSERT_TRUE(nTest::waitUntil([&] { return live.inputUsed() && live.countHook("need") > 0; }, 10s));
    live.setState(tState::stopped);
    ASSERT_TRUE(nTest::waitUntil([&] { return live.countHook("stop:") > 0; }, 5s));
  };
  // Two recordings into the same file: markers stand before, between and after them.
  g_cPlaneDataManager.clear();
  liveRun(0x400000, 5);
  liveRun(0x4000A0, 4);
  std::map<std::string, std::pair<double, double>> live;
  for (const auto& [id, pos] : sent) {
    tPlaneDataPoint p = g_cPlaneDataManager.getLatestPlaneData(id);
    ASSERT_TRUE(p.isValid()) << id;
    live[id] = {p.m_frame.m_position.m_lat, p.m_frame.m_position.m_lon};
  }
  g_cPlaneDataManager.clear();
  EXPECT_EQ(live.size(), 80u);

  nTest::tFakeMainWindow window;
  tObservedPlayback playback(path, 1000);
  playback.setState(tState::running);
  ASSERT_TRUE(playback.waitStops(1, 20s));
  ASSERT_TRUE(window.m_tab.waitFor(1, 5s));
  std::map<std::string, std::pair<double, double>> played;
  for (const auto& [id, p] : playback.storeAtLastStop())
    played[id] = {p.m_frame.m_position.m_lat, p.m_frame.m_position.m_lon};
  EXPECT_EQ(played, live);
  for (const auto& [id, pos] : sent) {
    EXPECT_NEAR(played[id].first, pos.first, 1e-9) << id;
    EXPECT_NEAR(played[id].second, pos.second, 1e-9) << id;
  }
  // The markers show in the terminal as text and decode to nothing.
  std::string shown = window.m_monitor.joinedText(evtRX_DISPLAY);
  EXPECT_NE(shown.find("L --------------------- Log started: "), std::string::npos);
  EXPECT_NE(shown.find("L --------------------- Log stopped: "), std::string::npos);
}
