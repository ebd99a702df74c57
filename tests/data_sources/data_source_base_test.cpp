#include "data_sources/data_source_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>
#include <time.h>

#include <wx/app.h>

#include "backtracer.h"
#include "core/app_events.h"
#include "device/file_log.h"
#include "fake_main_window.h"
#include "scripted_source.h"
#include "wx_test.h"

using namespace std::chrono_literals;
using tState = tDataSourceBase::tWorkerState;

namespace {

bool waitHook(tScriptedSource& s, const std::string& name, size_t n = 1) {
  return nTest::waitUntil([&] { return s.countHook(name) >= n; }, 5s);
}

}  // namespace

TEST(DataSourceBase, NewSourceStaysSilentUntilItsStateIsSet) {
  nTest::tLogCapture log;
  nTest::tFakeMainWindow window;
  {
    tScriptedSource source(&window.m_monitor);
    source.feed("AT+OK\r\n");
    wxMilliSleep(50);
    EXPECT_EQ(source.getState(), tState::stopped);
    EXPECT_TRUE(source.hooks().empty());
    EXPECT_FALSE(source.inputUsed());
  }
  EXPECT_TRUE(window.m_monitor.entries().empty());
  EXPECT_EQ(log.count("RTFC"), 0u);
}

TEST(DataSourceBase, HookOrderAcrossStartPauseResumeAndStop) {
  nTest::tFakeMainWindow window;
  tScriptedSource source(&window.m_monitor);

  source.setState(tState::running);
  ASSERT_TRUE(waitHook(source, "need"));
  source.setState(tState::paused);
  wxMilliSleep(30);
  source.setState(tState::running);
  wxMilliSleep(30);
  // Text that arrives just before the stop reaches the terminal before onStop runs.
  source.feed("AT+OK\r\n");
  ASSERT_TRUE(nTest::waitUntil([&] { return source.inputUsed(); }, 5s));
  source.setState(tState::stopped);
  ASSERT_TRUE(waitHook(source, "stop:"));
  EXPECT_EQ(source.countHook("start"), 1u);
  auto hooks = source.hooks();
  EXPECT_EQ(hooks.front(), "start");
  EXPECT_EQ(hooks.back(), "stop:AT+OK\n");

  // Running again starts afresh; paused -> stopped also stops.
  source.setState(tState::running);
  ASSERT_TRUE(waitHook(source, "start", 2));
  source.setState(tState::paused);
  wxMilliSleep(30);
  source.setState(tState::stopped);
  ASSERT_TRUE(waitHook(source, "stop:", 2));
  EXPECT_EQ(source.countHook("start"), 2u);
}

TEST(DataSourceBase, TerminalTextOfBinaryDroppedAndTextPieces) {
  nTest::tFakeMainWindow window;
  struct tCase {
    uint8_t flags;
    std::string piece;
    std::string shown;
  } cases[] = {
      {2, std::string("\x7E\x0A", 2), "7E 0A \n"},
      {3, std::string("\xFE", 1), "FE \n"},
      {2, std::string("\x00\xFF", 2), "00 FF \n"},
      {1, std::string("\x07", 1), "07 "},
      {1, "x", "x"},
      {1, "\t\r\n", "\t\r\n"},
      {1, std::string("\x7F\x80", 2), "7F 80 "},
      {5, "AT+OK\n", "AT+OK\n"},
      {4, std::string("#T:1\xE9\n", 6), std::string("#T:1\xE9\n", 6)},
  };
  tScriptedSource source(&window.m_monitor);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    size_t before = window.m_monitor.entries().size();
    source.addPendingToRx(c.piece, flags::flags<tProcessFlags>(c.flags));
    source.sendPendingToRx();
    auto events = window.m_monitor.entries();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().type, evtRX_DISPLAY);
    EXPECT_EQ(events.back().id, 7000);
    EXPECT_EQ(events.back().text, c.shown);
  }
  // Pieces are batched into one event; an empty batch queues nothing.
  size_t before = window.m_monitor.entries().size();
  source.addPendingToRx("a", flags::flags<tProcessFlags>(1));
  source.addPendingToRx("b\n", flags::flags<tProcessFlags>(5));
  source.sendPendingToRx();
  source.sendPendingToRx();
  auto events = window.m_monitor.entries();
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back().text, "ab\n");
}

// Bytes without line feeds (line noise, a BREAK, a file of zeros) still reach the
// terminal as lines, also when they come one piece at a time; a flood between two
// flushes keeps only its newest text, from a line start.
TEST(DataSourceBase, TerminalTextWithoutLineFeedsComesInBoundedLines) {
  nTest::tFakeMainWindow window;
  tScriptedSource source(&window.m_monitor);
  const flags::flags<tProcessFlags> dropped(1), binary(2);
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(text.substr(at, end - at));
    out.push_back(text.substr(at));
    return out;
  };
  for (unsigned chunk : {1u, 7u, 400u}) {
    SCOPED_TRACE(chunk);
    for (int i = 0; i < 1000; ++i) source.addPendingToRx(std::string(chunk, '\0'), dropped);
    source.sendPendingToRx();
    const std::string text = window.m_monitor.entries().back().text;
    const std::vector<std::string> shown = lines(text);
    size_t bytes = 0;
    for (const std::string& line : shown) {
      ASSERT_LE(line.size(), 96u);
      bytes += line.size() / 3;
    }
    if (chunk < 400) {  // less than the flood limit: nothing is dropped
      EXPECT_EQ(bytes, 1000u * chunk);
    }
    EXPECT_LE(text.size(), 64u * 1024);
  }
  // A flood: the newest bytes are the ones that stay, and the kept text begins a line.
  for (int i = 0; i < 4000; ++i) source.addPendingToRx(std::string(100, '\0'), dropped);
  source.addPendingToRx("\x01\x02", dropped);
  source.sendPendingToRx();
  std::string text = window.m_monitor.entries().back().text;
  EXPECT_LE(text.size(), 64u * 1024);
  EXPECT_GE(text.size(), 32u * 1024);
  EXPECT_EQ(text.substr(text.size() - 3), "02 ");
  EXPECT_NE(text.find("01 "), std::string::npos);
  EXPECT_EQ(lines(text).front().size(), 96u);
  // A long binary frame is broken as well; printable text only at a much longer line.
  source.addPendingToRx("\n", flags::flags<tProcessFlags>(4));
  source.addPendingToRx(std::string(100, '\x55'), binary);
  source.addPendingToRx(std::string(3000, 'x'), dropped);
  source.sendPendingToRx();
  const std::vector<std::string> shown = lines(window.m_monitor.entries().back().text);
  ASSERT_GE(shown.size(), 8u);
  EXPECT_EQ(shown[1].size(), 96u);
  EXPECT_EQ(shown[4], "55 55 55 55 ");
  EXPECT_EQ(shown[5].size(), 1024u);
  EXPECT_EQ(shown[7].size(), 3000u - 2048u);
}

// Through the real framer: every piece is recorded and shown, valid frames are
// stamped and stored, and jumps in the time records are logged.
TEST(DataSourceBase, PiecesAreRecordedShownAndStored) {
  nTest::tLogCapture log;
  nTest::tTempDir dir;
  nTest::tFakeMainWindow window;
  g_cPlaneDataManager.clear();
  const std::string path = dir.file("live.vxl");
  window.setFileLog(std::make_shared<tFileLog>(path));

  const std::string aircraft = "#A:4B1A2C,0,CALL1,1000,47.5,8.5,3000,90,250,0,-80,10,20,FFF,3100,1,AB";
  // clang-format off
  const std::string stream = "#T:98\r\n#T:100\r\n#T:101\r\n#T:2147483647\r\n#T:-2147483648\r\n" + aircraft +
                             "\r\n\x07" "AT+OK\r\n" + aircraft + "\r\n";
  // clang-format on
  tScriptedSource source(&window.m_monitor);
  const tPlaneTime stamp = tPlaneTime() + 1000s;
  source.setStamp(stamp);
  // Cut the stream into uneven chunks, as a port delivers it.
  for (size_t at = 0; at < stream.size(); at += 7) source.feed(stream.substr(at, 7));
  source.setState(tState::running);
  // clang-format off
  ASSERT_TRUE(nTest::waitUntil([&] { return source.inputUsed() && source.countHook("need") > 0; }, 5s)) << ::testing::PrintToString(log.texts());
  // clang-format on
  wxMilliSleep(20);
  source.setState(tState::stopped);
  ASSERT_TRUE(waitHook(source, "stop:"));
  window.setFileLog(nullptr);

  // Only valid decoded frames are stamped: five time marks and two aircraft reports.
  EXPECT_EQ(source.validFrames().size(), 7u);
  tPlaneDataPoint point = g_cPlaneDataManager.getLatestPlaneData("4B1A2C");
  ASSERT_TRUE(point.isValid());
  EXPECT_EQ(point.m_time, stamp);
  EXPECT_DOUBLE_EQ(point.m_frame.m_position.m_lat, 47.5);

  // clang-format off
  const std::string pieces = "#T:98\n#T:100\n#T:101\n#T:2147483647\n#T:-2147483648\n" + aircraft +
                             "\n\x07" "AT+OK\n" + aircraft + "\n";
  // clang-format on
  EXPECT_EQ(window.m_monitor.joinedText(evtRX_DISPLAY),
            "#T:98\n#T:100\n#T:101\n#T:2147483647\n#T:-2147483648\n" + aircraft + "\n07 AT+OK\n" + aircraft + "\n");
  std::string content = nTest::readFile(path);
  EXPECT_NE(content.find("\r\n\r\n" + pieces + "\r\n\r\nL "), std::string::npos) << content;

  auto debug = log.texts(wxLOG_Debug);
  auto has = [&](const std::string& line) { return std::find(debug.begin(), debug.end(), line) != debug.end(); };
  EXPECT_TRUE(has("Skipped time from 98 to 100"));
  EXPECT_FALSE(has("Skipped time from 100 to 101"));
  // The step across the 32-bit wrap is one second.
  EXPECT_FALSE(has("Skipped time from 2147483647 to -2147483648"));
}

TEST(DataSourceBase, WithoutMainWindowNothingIsRecordedOrQueued) {
  nTest::ensureWx();
  nApp::setMainWindow(nullptr);
  g_cPlaneDataManager.clear();
  tScriptedSource source;
  source.feed("AT+OK\r\n#A:00ABCD,0,X,1,1.5,2.5,3,4,5,6,7,8,9,FFF,3,1,AB\r\n");
  source.setState(tState::running);
  ASSERT_TRUE(nTest::waitUntil([&] { return g_cPlaneDataManager.getLatestPlaneData("00ABCD").isValid(); }, 5s));
  source.setState(tState::stopped);
  ASSERT_TRUE(waitHook(source, "stop:"));
}

TEST(DataSourceBase, ExceptionInAHookEndsTheWorker) {
  nTest::tLogCapture log;
  nTest::tFakeMainWindow window;
  backtracerInit("test_data_sources", [](const char* line) { wxLogError("%s", line); });
  auto source = std::make_unique<tScriptedSource>(&window.m_monitor);
  source->throwOnNeedMoreData();
  source->setState(tState::running);
  ASSERT_TRUE(nTest::waitUntil([&] { return log.count("input gone") > 0; }, 5s));
  EXPECT_EQ(source->getState(), tState::running);
  auto start = std::chrono::steady_clock::now();
  source.reset();
  // No hang on the ended worker; the join waits for its report, slow under a sanitizer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  auto errors = log.texts(wxLOG_Error);
  ASSERT_GE(errors.size(), 2u);
  EXPECT_TRUE(std::regex_match(errors[0], std::regex(R"(data_source_base:\d+\(Entry\): exception: input gone)")))
      << errors[0];
  EXPECT_EQ(errors[1].rfind("[BACKTRACE] ", 0), 0u);
}

namespace {
// Forgets to quit in its destructor.
class tCarelessSource : public tDataSourceBase {
 protected:
  void onNeedMoreData() override { wxMilliSleep(1); }
};
}  // namespace

TEST(DataSourceBase, DestroyingWithoutQuitIsReported) {
  nTest::tLogCapture log;
  nTest::tFakeMainWindow window;
  // Never set running: with a worker inside a hook this would be a crash, not a report.
  { tCarelessSource source; }
  EXPECT_EQ(log.count("RTFC"), 1u);
}

namespace {
// Stops itself, as a playback at the end of its file does, just as it is told to quit.
class tSelfStoppingSource : public tDataSourceBase {
 public:
  ~tSelfStoppingSource() override { quit(); }
  std::atomic<bool> m_inHook{false};

 protected:
  void onNeedMoreData() override {
    m_inHook = true;
    nTest::waitUntil([&] { return getState() == tState::quit; }, 5s);
    setState(tState::stopped);
  }
};
}  // namespace

TEST(DataSourceBase, QuitIsNotUndoneByASourceStoppingItself) {
  nTest::ensureWx();
  tSelfStoppingSource source;
  source.setState(tState::running);
  ASSERT_TRUE(nTest::waitUntil([&] { return source.m_inHook.load(); }, 5s));
  std::atomic<bool> joined{false};
  std::thread quitter([&] {
    source.quit();
    joined = true;
  });
  const bool ended = nTest::waitUntil([&] { return joined.load(); }, 3s);
  if (!ended) source.setState(tState::quit);  // lets the stuck worker go, so that the test ends
  quitter.join();
  EXPECT_TRUE(ended) << "quit() waited for a worker that was left stopped";
  EXPECT_EQ(source.getState(), tState::quit);
}

namespace {
// Hands out a real toolkit event handler as the terminal monitor.
class tHandlerMainWindow : public tMainWindowAccess {
 public:
  void resetTitle() override {}
  wxEvtHandler* findEventTarget(int id) override { return id == ID_AT_MONITOR ? &m_handler : nullptr; }
  wxEvtHandler m_handler;
};

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}
}  // namespace

// Queued from the worker thread, handled on this one by the toolkit's own dispatch.
TEST(DataSourceBase, TerminalTextReachesABoundHandler) {
  nTest::ensureWx();
  tHandlerMainWindow window;
  nApp::setMainWindow(&window);
  std::string received;
  int ids = 0;
  window.m_handler.Bind(evtRX_DISPLAY, [&](wxCommandEvent& e) {
    received += e.GetString().ToStdString();
    ids += e.GetId() == ID_AT_MONITOR;
  });
  {
    tScriptedSource source;
    source.feed("AT+OK\r\n+READY\r\n");
    source.setState(tState::running);
    ASSERT_TRUE(nTest::waitUntil(
        [&] {
          wxAppConsole::GetInstance()->ProcessPendingEvents();
          return received.size() >= 13;
        },
        5s));
  }
  nApp::setMainWindow(nullptr);
  EXPECT_EQ(received, "AT+OK\n+READY\n");
  EXPECT_GE(ids, 1);
}

TEST(DataSourceBase, StoppedSourceDoesNotSpin) {
  nTest::tFakeMainWindow window;
  tScriptedSource source(&window.m_monitor);
  source.setState(tState::running);
  ASSERT_TRUE(nTest::waitUntil([&] { return source.countHook("need") > 0; }, 5s));
  source.setState(tState::stopped);
  ASSERT_TRUE(nTest::waitUntil([&] { return source.countHook("stop:") > 0; }, 5s));
  const double before = processCpuSeconds();
  std::this_thread::sleep_for(400ms);
  // A worker that re-reads the state without pause burns the whole 400 ms.
  EXPECT_LT(processCpuSeconds() - before, 0.15);
}
