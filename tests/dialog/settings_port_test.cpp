// The settings dialog's loan of the serial source's port, against the simulated
// receiver: a borrow that never blocks its caller, and the give-back.
#include <gtest/gtest.h>

#include <chrono>

#include "data_sources/data_source_serial.h"
#include "device/vexa.h"
#include "dialog/settings_port.h"
#include "sim_receiver.h"
#include "src/serial.h"
#include "wx_test.h"

using namespace nDialog;
using namespace std::chrono_literals;
using nTest::tSimReceiver;
using tPortState = tSettingsPort::tState;
using tWorker = tDataSourceBase::tWorkerState;

namespace {

struct tSettingsPortTest : ::testing::Test {
  tSimReceiver sim;
  void SetUp() override {
    nTest::ensureWx();
    // A port at any other rate than the receiver's loses every byte.
    sim.setStrictBaud(true);
  }
};

}  // namespace

// Started while the source's start-up exchange runs: the caller gets control back at
// once and sees the wait; the port comes once the exchange is over.
TEST_F(tSettingsPortTest, BorrowDuringStartupDoesNotBlock) {
  auto source = std::make_shared<tDataSourceSerial>(sim.path(), 115200);
  tSettingsPort port;
  port.start(source);
  EXPECT_EQ(port.poll(), tPortState::waiting);
  EXPECT_FALSE(source->isReady()) << "start returned before the exchange ended";
  EXPECT_EQ(port.port(), nullptr);
  ASSERT_TRUE(nTest::waitUntil([&] { return port.poll() != tPortState::waiting; }, 15s));
  EXPECT_EQ(port.poll(), tPortState::borrowed);
  EXPECT_TRUE(source->isReady()) << "the exchange ended first";
  EXPECT_EQ(source->getState(), tWorker::paused);
  ASSERT_NE(port.port(), nullptr);
}

// The port follows the rate the receiver runs at after the loan: a new rate given back,
// else the one the port had when lent, which an earlier loan may have changed. The
// source keeps that rate for reconnecting.
TEST_F(tSettingsPortTest, GiveBackMovesThePortToTheNewRate) {
  sim.setStreaming(false);
  auto source = std::make_shared<tDataSourceSerial>(sim.path(), 115200);
  ASSERT_TRUE(nTest::waitUntil([&] { return source->isReady(); }, 15s));
  struct tCase {
    const char* setting;  // BAUDRATE saved during the loan, or null
    uint32_t newBaud, baud;
  } cases[] = {{"2", 3000000, 3000000}, {nullptr, 0, 3000000}, {"1", 921600, 921600}, {nullptr, 0, 921600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.newBaud);
    tSettingsPort port;
    port.start(source);
    ASSERT_EQ(port.wait(), tPortState::borrowed);
    // As the settings page does: configuration mode at its own rate, then the save.
    tVexa link(*port.port());
    ASSERT_TRUE(link.runToConfig());
    if (c.setting) {
      ASSERT_TRUE(link.setCmd("BAUDRATE", c.setting));
    }
    sim.clearLog();
    port.giveBack(c.newBaud);
    EXPECT_EQ(port.poll(), tPortState::returned);
    EXPECT_EQ(port.port(), nullptr);
    EXPECT_EQ(sim.lines(), std::vector<std::string>{"AT+CONFIG=0"});
    EXPECT_EQ(sim.mode(), tSimReceiver::tMode::run);
    EXPECT_EQ(sim.portBaud(), c.baud);
    EXPECT_EQ(sim.runBaud(), c.baud);
    EXPECT_EQ(source->getBaudRate(), (long)c.baud);
    EXPECT_EQ(source->getState(), tWorker::running);
    port.giveBack(c.newBaud);
    EXPECT_EQ(sim.countLine("AT+CONFIG=0"), 1u) << "given back once";
  }
}

TEST_F(tSettingsPortTest, OfflineAndDestroyedWhileWaiting) {
  {
    tSettingsPort port;
    port.start(nullptr);
    EXPECT_EQ(port.poll(), tPortState::offline);
    EXPECT_EQ(port.wait(), tPortState::offline);
  }
  auto source = std::make_shared<tDataSourceSerial>(sim.path(), 115200);
  {
    SCOPED_TRACE("gone before the borrow ended: the port still goes back");
    tSettingsPort port;
    port.start(source);
  }
  EXPECT_EQ(source->getState(), tWorker::running);
  EXPECT_TRUE(sim.waitForLine("AT+CONFIG=0", 1000, 2)) << "the exchange's and the give-back's";
  {
    SCOPED_TRACE("unplugged: offline, not busy");
    sim.unplug();
    ASSERT_TRUE(nTest::waitUntil([&] { return source->isReconnecting(); }, 5s));
    tSettingsPort port;
    port.start(source);
    EXPECT_EQ(port.wait(), tPortState::offline);
  }
}

TEST_F(tSettingsPortTest, DoWithSlave) {
  sim.setStreaming(false);
  auto source = std::make_shared<tDataSourceSerial>(sim.path(), 115200);
  ASSERT_TRUE(nTest::waitUntil([&] { return source->isReady(); }, 15s));
  tSettingsPort port;
  port.start(source);
  ASSERT_EQ(port.wait(), tPortState::borrowed);
  int runs = 0;
  auto action = [&](tSerial* serial) {
    ++runs;
    serial->writeLine("AT+INSIDE");
  };
  sim.clearLog();
  EXPECT_FALSE(port.doWithSlave(action)) << "no AT+OK";
  EXPECT_EQ(runs, 0);
  sim.setLineHandler([](tSimReceiver& s, const std::string& line) {
    if (line != "AT+VEXA_TRANSPARENT_CONFIG") return false;
    s.sendLine("AT+OK");
    return true;
  });
  EXPECT_TRUE(port.doWithSlave(action));
  EXPECT_EQ(runs, 1);
  ASSERT_TRUE(sim.waitForLine("AT+EXIT_TRANSPARENT", 1000));
  EXPECT_EQ(sim.lines(), (std::vector<std::string>{"AT+VEXA_TRANSPARENT_CONFIG", "AT+VEXA_TRANSPARENT_CONFIG",
                                                   "AT+INSIDE", "AT+EXIT_TRANSPARENT"}));
}
