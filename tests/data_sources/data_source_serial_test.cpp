#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_events.h"
#include "data_sources/data_source_serial.h"
#include "device/file_log.h"
#include "device/vexa.h"
#include "fake_main_window.h"
#include "plane_data.h"
#include "sim_receiver.h"
#include "stream_reports.h"
#include "wx_test.h"
// clang-format off

using nTest::tSimReceiver;
using nTest::collapseRepeats;
// clang-format on
using tState = tDataSourceBase::tWorkerState;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> s_cStartup = {"AT+CONFIG?", "AT+CONFIG=1", "AT+CONFIG?", "AT+INFO",
                                             "AT+CONFIG?", "AT+CONFIG=0", "AT+CONFIG?"};

struct tSerialSourceTest : ::testing::Test {
  nTest::tFakeMainWindow window;
  tSimReceiver sim;
  void SetUp() override { g_cPlaneDataManager.clear(); }
  std::string terminal() { return window.m_monitor.joinedText(evtRX_DISPLAY); }
  // clang-format off
  bool waitReady(tDataSourceSerial& s) { return nTest::waitUntil([&] { return s.isReady(); }, 15s); }
  // clang-format on
  bool heard(const std::string& id) { return g_cPlaneDataManager.getLatestPlaneData(id).isValid(); }
};

}  // namespace

class tSerialSourceRates : public tSerialSourceTest, public ::testing::WithParamInterface<unsigned> {};

// A strict receiver: configuration mode at 115200, run mode at its BAUDRATE rate.
TEST_P(tSerialSourceRates, StartupExchangeThenTrafficReachesTheStore) {
  unsigned baud = GetParam();
  sim.setStrictBaud(true);
  sim.setValue("BAUDRATE", baud == 921600 ? "1" : baud == 3000000 ? "2" : "0");
  tDataSourceSerial source(sim.path(), baud);
  EXPECT_EQ(source.getState(), tState::running);
  ASSERT_TRUE(waitReady(source));
  EXPECT_EQ(collapseRepeats(sim.lines()), s_cStartup);
  EXPECT_EQ(sim.mode(), tSimReceiver::tMode::run);
  EXPECT_EQ(sim.portBaud(), baud);

  ASSERT_TRUE(nTest::waitUntil([&] { return heard("4CA1B2") && heard("3C6DD5"); }, 5s));
  ASSERT_TRUE(nTest::waitUntil([&] { return terminal().find("#A:3C6DD5,") != std::string::npos; }, 3s));
  std::string text = terminal();
  // The receiver's information lines, each with its own line end, before the traffic.
  size_t info = text.find("Device: Vexa Sim\nSerial number: 0312345678\nFirmware: 1.2.3 (sim)\n");
  ASSERT_NE(info, std::string::npos) << text;
  EXPECT_LT(info, text.find("#A:"));
}

INSTANTIATE_TEST_SUITE_P(Rates, tSerialSourceRates, ::testing::Values(115200u, 921600u, 3000000u));

// A receiver whose PROTOCOL is MAVLink, ASTERIX or bytes without line ends streams in run
// mode without line ends, its replies behind the stream bytes on their lines. Beside the
// same receiver streaming text, its start-up exchange asks the same lines, each once, is
// ready as soon, and its first aircraft come as soon after.
struct tStreamCase {
  const char* name;
  const char* protocol;
  unsigned pace;  // bytes per ms; 0 the simulator's moderate pace
  unsigned baud;
};

class tSerialSourceStreams : public tSerialSourceTest, public ::testing::WithParamInterface<tStreamCase> {};

TEST_P(tSerialSourceStreams, ExchangeAndFirstTrafficCostNoMoreThanOverText) {
  const tStreamCase& c = GetParam();
  tSimReceiver text;
  for (tSimReceiver* s : {&sim, &text}) {
    s->setStrictBaud(true);
    s->setValue("BAUDRATE", c.baud == 921600 ? "1" : c.baud == 3000000 ? "2" : "0");
  }
  sim.setValue("PROTOCOL", c.protocol);
  sim.setStreamPace(c.pace);

  struct tRun {
    tSimReceiver& sim;
    std::unique_ptr<tDataSourceSerial> source;
    steady_clock::time_point ready{}, traffic{};
    int64_t readyMs = 0;   // the receiver's clock when the source was ready
    size_t readyLine = 0;  // text: traffic lines sent by then
  } bin{sim, nullptr}, txt{text, nullptr};
  const bool decoded = std::string(c.protocol) != "3";
  bin.source = std::make_unique<tDataSourceSerial>(sim.path(), (long)c.baud);
  txt.source = std::make_unique<tDataSourceSerial>(text.path(), (long)c.baud);
  const auto arrived = [&](tRun& r) {
    if (&r == &bin) return nTest::storeHoldsReportSince(sim, r.readyMs);
    const auto sent = text.trafficSent();
    return sent.size() > r.readyLine && terminal().find(sent[r.readyLine]) != std::string::npos;
  };
  ASSERT_TRUE(nTest::waitUntil(
      [&] {
        for (tRun* r : {&bin, &txt}) {
          if (r->ready == steady_clock::time_point{} && r->source->isReady()) {
            r->ready = steady_clock::now();
            r->readyMs = r->sim.clockMs();
            r->readyLine = r->sim.trafficSent().size();
          }
          if (r->ready != steady_clock::time_point{} && r->traffic == steady_clock::time_point{} &&
              (r != &bin || decoded) && arrived(*r))
            r->traffic = steady_clock::now();
        }
        return txt.traffic != steady_clock::time_point{} &&
               (!decoded || bin.traffic != steady_clock::time_point{});
      },
      60s));
  // What the stream costs over text; it may well be sooner, as text lines come only so often.
  const auto over = [](steady_clock::time_point streamed, steady_clock::time_point overText) {
    return duration_cast<milliseconds>(streamed - overText);
  };
  EXPECT_LT(over(bin.ready, txt.ready), 500ms) << "start-up exchange";
  if (decoded) {
    EXPECT_LT(over(bin.traffic, txt.traffic), 500ms) << "first aircraft";
  }
  EXPECT_EQ(collapseRepeats(sim.lines()), collapseRepeats(text.lines()));
  EXPECT_EQ(nTest::queriesOf(sim.lines()), nTest::queriesOf(text.lines())) << "each query asked once";
  EXPECT_EQ(sim.mode(), tSimReceiver::tMode::run);
  EXPECT_EQ(sim.portBaud(), c.baud);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, tSerialSourceStreams,
    ::testing::Values(tStreamCase{"MavlinkAtFullPace", "1", 12, 115200},
                      tStreamCase{"MavlinkAtAModeratePace", "1", 0, 115200},
                      tStreamCase{"AsterixAtFullPace", "2", 12, 115200},
                      tStreamCase{"AsterixAtAModeratePace", "2", 0, 115200},
                      tStreamCase{"BytesWithoutLineEndsAtFullPace", "3", 12, 115200},
                      tStreamCase{"BytesWithoutLineEndsAtAModeratePace", "3", 0, 115200},
                      tStreamCase{"AsterixAtFullPaceAt921600", "2", 12, 921600},
                      tStreamCase{"MavlinkAtFullPaceAt3000000", "1", 12, 3000000}),
    [](const ::testing::TestParamInfo<tStreamCase>& info) { return std::string(info.param.name); });

TEST_F(tSerialSourceTest, ReceiverStuckInRunModeStillStreams) {
  sim.setLineHandler([](tSimReceiver&, const std::string& line) { return line == "AT+CONFIG=1"; });
  tDataSourceSerial source(sim.path(), 115200);
  ASSERT_TRUE(waitReady(source));
  EXPECT_EQ(sim.countLine("AT+INFO"), 0u);
  EXPECT_TRUE(nTest::waitUntil([&] { return heard("A0B1C2"); }, 5s));
}

// A receiver that claims configuration mode but streams on: the exchange's reading of the
// information lines must still end, or the source never reads and its destruction hangs.
TEST_F(tSerialSourceTest, EndlessTalkStillEndsTheExchange) {
  sim.setLineHandler([](tSimReceiver& s, const std::string& line) {
    if (line != "AT+CONFIG?") return false;
    s.sendLine("AT+CONFIG=1");
    return true;
  });
  auto t0 = steady_clock::now();
  {
    tDataSourceSerial source(sim.path(), 115200);
    ASSERT_TRUE(waitReady(source));
    EXPECT_EQ(sim.countLine("AT+INFO"), 1u);
  }
  EXPECT_LT(steady_clock::now() - t0, 20s);
}

// Disconnect, Open and closing the window destroy the source: at any moment of the
// start-up exchange that returns at once (the exchange's waits end on quit), also
// with a receiver that never answers, and a receiver switched to configuration mode is
// sent back to run mode. Every such wait is made to last seconds here, so that one
// that missed quit shows far above the bound, where what is left of a prompt end is at
// most one read of the port.
TEST_F(tSerialSourceTest, DestructionDuringTheStartupExchangeDoesNotWaitForIt) {
  using tBehaviour = tSimReceiver::tBehaviour;
  using tMode = tSimReceiver::tMode;
  struct tLongWaits {
    tLongWaits() { tVexa::setLeastStoppableWait(3s); }
    ~tLongWaits() { tVexa::setLeastStoppableWait(0ms); }
  } longWaits;
  const struct {
    const char* wait;  // where the destruction lands
    tBehaviour behaviour;
    tMode mode;        // the receiver's mode at the start
    const char* line;  // destroyed once the receiver got this line count times; null: at once
    size_t count;
    bool switched;  // the exchange had put the receiver into configuration mode
    const char* protocol = "0";  // what the receiver streams in run mode, at 115200's full pace
  } cases[] = {
      {"first query window", tBehaviour::silent, tMode::run, nullptr, 0, false},
      {"a later query window", tBehaviour::silent, tMode::run, "AT+CONFIG?", 2, false},
      // A port that sends without line ends, as a receiver streaming binary frames does.
      {"a query window on a port talking without line ends", tBehaviour::talking, tMode::run, "AT+CONFIG?", 1,
       false},
      {"the first query, a receiver streaming MAVLink", tBehaviour::normal, tMode::run, nullptr, 0, false, "1"},
      {"the pause after the switch request, a receiver streaming ASTERIX", tBehaviour::normal, tMode::run,
       "AT+CONFIG=1", 3, true, "2"},
      {"pause after the switch request", tBehaviour::normal, tMode::run, "AT+CONFIG=1", 3, true},
      {"sleep before the information request", tBehaviour::normal, tMode::run, "AT+CONFIG?", 2, true},
      {"sleep after the information request", tBehaviour::normal, tMode::config, "AT+INFO", 1, true},
      {"pause after the switch back", tBehaviour::normal, tMode::config, "AT+CONFIG=0", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait);
    sim.setBehaviour(c.behaviour);
    sim.setMode(c.mode);
    sim.setValue("PROTOCOL", c.protocol);
    sim.setStreamPace(12);
    sim.clearLog();
    auto source = std::make_unique<tDataSourceSerial>(sim.path(), 115200);
    if (c.line) {
      ASSERT_TRUE(sim.waitForLine(c.line, 20000, c.count));
    }
    const auto t0 = steady_clock::now();
    source.reset();
    const auto took = duration_cast<milliseconds>(steady_clock::now() - t0);
    EXPECT_LT(took, 500ms) << took.count() << " ms";
    if (c.switched) {
      EXPECT_TRUE(nTest::waitUntil([&] { return sim.mode() == tMode::run; }, 3s));
    }
  }
}

TEST_F(tSerialSourceTest, ConstructionFailures) {
  EXPECT_ANY_THROW(tDataSourceSerial("/nonexistent/norvik-port", 115200));
  nTest::tLogCapture log;
  tDataSourceSerial source("", 921600);
  auto errors = log.texts(wxLOG_Error);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Couldn't open serial port @921600");
  EXPECT_EQ(errors[1], "Couldn't open serial: @921600");
  EXPECT_EQ(source.getState(), tState::stopped);
}

TEST_F(tSerialSourceTest, StopStartRerunsExchangeAndDropsQueuedLines) {
  tDataSourceSerial source(sim.path(), 115200);
  ASSERT_TRUE(waitReady(source));
  source.setState(tState::stopped);
  std::this_thread::sleep_for(400ms);  // longer than a read: the worker has seen the stop
  source.sendMessage("QUEUED-WHILE-STOPPED");
  sim.clearLog();
  source.setState(tState::running);
  ASSERT_TRUE(sim.waitForLine("AT+CONFIG=0", 15000)) << ::testing::PrintToString(sim.lines());
  ASSERT_TRUE(waitReady(source));
  source.sendMessage("AFTER-START");
  ASSERT_TRUE(sim.waitForLine("AFTER-START", 3000));
  auto lines = sim.lines();
  lines.pop_back();
  EXPECT_EQ(collapseRepeats(lines), s_cStartup);
  EXPECT_EQ(sim.countLine("QUEUED-WHILE-STOPPED"), 0u);
}

TEST_F(tSerialSourceTest, UnplugReconnectsAndRecordingGoesOn) {
  nTest::tTempDir dir;
  auto log = std::make_shared<tFileLog>(wxString(dir.file("rec.vxl")));
  ASSERT_TRUE(log->isOk());
  window.setFileLog(log);
  tDataSourceSerial source(sim.path(), 115200);
  ASSERT_TRUE(waitReady(source));
  ASSERT_TRUE(nTest::waitUntil([&] { return sim.trafficSent().size() >= 3; }, 5s));
  std::this_thread::sleep_for(300ms);

  sim.unplug();
  std::string before = sim.trafficSent().back();
  ASSERT_TRUE(nTest::waitUntil([&] { return terminal().find("Reconnecting...") != std::string::npos; }, 3s));
  EXPECT_TRUE(source.isReconnecting());
  EXPECT_EQ(source.borrow(), nullptr);  // offline: refused, worker untouched
  EXPECT_EQ(source.getState(), tState::running);
  std::this_thread::sleep_for(2200ms);
  size_t configs = sim.countLine("AT+CONFIG=1");
  const size_t linesBefore = sim.lines().size();

  sim.replug();
  ASSERT_TRUE(nTest::waitUntil([&] { return terminal().find("Reconnected.\n") != std::string::npos; }, 3s));
  EXPECT_FALSE(source.isReconnecting());
  size_t sentAtReplug = sim.trafficSent().size();
  ASSERT_TRUE(nTest::waitUntil([&] { return sim.trafficSent().size() >= sentAtReplug + 5; }, 5s));
  std::string after = sim.trafficSent()[sentAtReplug + 2];
  ASSERT_TRUE(nTest::waitUntil([&] { return terminal().find(after) != std::string::npos; }, 3s));

  std::string text = terminal();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("Reconnecting\\.\\.\\.(\\.*)Reconnected\\.\n"))) << text;
  EXPECT_GE(m[1].length(), 2);  // about one dot per second
  EXPECT_LE(m[1].length(), 4);
  EXPECT_EQ(sim.countLine("AT+CONFIG=1"), configs);  // no new start-up exchange
  EXPECT_EQ(sim.lines().size(), linesBefore) << "a plain unplug: nothing is said on the way back";

  window.setFileLog(nullptr);
  source.setState(tState::stopped);
  log.reset();
  std::string recorded = nTest::readFile(dir.file("rec.vxl"));
  EXPECT_NE(recorded.find(before + "\n"), std::string::npos);
  EXPECT_NE(recorded.find(after + "\n"), std::string::npos);
}

// The worker is parked in a 200 ms read when the borrow comes; the borrower's reply must
// reach the borrower, every time.
TEST_F(tSerialSourceTest, BorrowGetsEveryReplyAndQueuedLinesFollowInOrder) {
  sim.setStreaming(false);
  tDataSourceSerial source(sim.path(), 115200);
  ASSERT_TRUE(waitReady(source));
  for (int i = 0; i < 8; i++) {
    std::this_thread::sleep_for(milliseconds(30 + 17 * i));  // land at different points of the worker's read
    tSerial* port = source.borrow();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(source.getState(), tState::paused);
    if (i == 0) {
      source.sendMessage("LINE-1");
      source.sendMessage("LINE-2");
    }
    ASSERT_TRUE(port->writeLine("AT+SERIAL_NUMBER?"));
    std::string line;
    EXPECT_GT(port->readLine(line, 500), 0) << i;
    EXPECT_EQ(line, "AT+SERIAL_NUMBER=0312345678") << i;
    source.release();
    EXPECT_EQ(source.getState(), tState::running);
  }
  ASSERT_TRUE(sim.waitForLine("LINE-2", 3000));
  std::vector<std::string> queued;
  for (auto& l : sim.lines())
    if (l.rfind("LINE-", 0) == 0) queued.push_back(l);
  EXPECT_EQ(queued, (std::vector<std::string>{"LINE-1", "LINE-2"}));
  EXPECT_EQ(source.getMessage(), "");  // nothing left, and no harm asking
}

TEST_F(tSerialSourceTest, BorrowDuringStartupWaitsForTheExchange) {
  tDataSourceSerial source(sim.path(), 115200);
  tSerial* port = source.borrow();
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(source.isReady());
  EXPECT_EQ(sim.countLine("AT+CONFIG=0"), 3u);  // the exchange was over before the loan began
  tVexa vexa(*port);
  ASSERT_TRUE(vexa.runToConfig());
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sim.mode(), tSimReceiver::tMode::config);  // nobody undid the borrower's mode
  port->writeLine("AT+CONFIG=0");
  source.release();
}

// A restart while the previous exchange still runs: the worker waits for it, then starts the
// next one. A borrow in that gap must wait for the next exchange too, not share the port with it.
TEST_F(tSerialSourceTest, BorrowDuringRestartWaitsForTheNextExchange) {
  sim.setStreaming(false);  // the borrower's reply is the only line to come
  tDataSourceSerial source(sim.path(), 115200);
  ASSERT_TRUE(sim.waitForLine("AT+CONFIG=1", 3000));
  source.setState(tState::stopped);
  std::this_thread::sleep_for(200ms);  // the worker naps in 5 ms steps while the exchange runs
  source.setState(tState::running);
  // The next exchange finds the receiver unwilling: it gives up after one query.
  sim.setLineHandler([](tSimReceiver&, const std::string& line) { return line == "AT+CONFIG=1"; });
  tSerial* port = source.borrow();
  ASSERT_NE(port, nullptr);
  size_t before = sim.lines().size();
  ASSERT_TRUE(port->writeLine("AT+SERIAL_NUMBER?"));
  std::string line;
  EXPECT_GT(port->readLine(line, 500), 0);
  EXPECT_EQ(line, "AT+SERIAL_NUMBER=0312345678");
  std::this_thread::sleep_for(300ms);
  auto lines = sim.lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + (long)before, lines.end()),
            std::vector<std::string>{"AT+SERIAL_NUMBER?"});
  EXPECT_EQ(sim.countLine("AT+CONFIG=0"), 3u);  // the first exchange ran to its end
  source.release();
}

TEST_F(tSerialSourceTest, QueueIsFirstInFirstOut) {
  tDataSourceSerial source("", 115200);
  EXPECT_EQ(source.getMessage(), "");
  source.sendMessage("a");
  source.sendMessage("b");
  EXPECT_EQ(source.getMessage(), "a");
  EXPECT_EQ(source.getMessage(), "b");
  EXPECT_EQ(source.getMessage(), "");
}

// Destroyed while the receiver switches to configuration mode: the exchange is cut
// short, but the receiver is asked back to run mode before the port closes.
TEST_F(tSerialSourceTest, DestructionSendsTheReceiverBackToRunMode) {
  {
    tDataSourceSerial source(sim.path(), 115200);
    ASSERT_TRUE(sim.waitForLine("AT+CONFIG=1", 3000));
  }
  EXPECT_TRUE(sim.waitForLine("AT+CONFIG=0", 3000));
  EXPECT_TRUE(nTest::waitUntil([&] { return sim.mode() == tSimReceiver::tMode::run; }, 3s));
}
