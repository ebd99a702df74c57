// The firmware update worker against the simulated receiver with its bootloader,
// through a live serial source on a pseudo-terminal: the loan, the checks made
// before anything is sent, quick and full updates, and cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "data_sources/data_source_serial.h"
#include "dialog/firmware_job.h"
#include "kbf_fixture.h"
#include "sim_bootloader.h"
#include "sim_bootloader_bridge.h"
#include "sim_receiver.h"
#include "wx_test.h"

using namespace nDialog;
using namespace std::chrono_literals;
using nTest::tSimReceiver;
using tState = tDataSourceBase::tWorkerState;

static_assert(!std::is_copy_constructible_v<tBorrowedSerial> && !std::is_copy_assignable_v<tBorrowedSerial>,
              "a copied loan would give the port back twice");
static_assert(std::is_nothrow_move_constructible_v<tBorrowedSerial>);

namespace {

// What the window would show, recorded.
struct tReport : aFirmwareReport {
  std::mutex mutex;
  std::vector<std::string> logs;
  std::vector<uint8_t> percents;
  int pulses = 0;
  std::function<bool(tReport&)> cancelWhen;

  void log(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    logs.push_back(text);
  }
  void pulse() override { ++pulses; }
  void progress(uint8_t percent) override {
    std::lock_guard<std::mutex> lock(mutex);
    percents.push_back(percent);
  }
  bool cancelRequested() override { return cancelWhen && cancelWhen(*this); }
  bool logged(const std::string& text) {
    for (const auto& l : logs)
      if (l == text) return true;
    return false;
  }
};

// A receiver with a running serial source on it; a test puts the bootloader behind
// the receiver once it has set the bootloader up.
struct tFirmwareRig : ::testing::Test {
  tSimReceiver receiver;
  nTest::tSimBootloader boot{[] { return (uint64_t)0; }};
  std::shared_ptr<tDataSourceSerial> source;
  tReport report;
  tFirmwareWorker worker{report};

  void SetUp() override {
    nTest::ensureWx();
    source = std::make_shared<tDataSourceSerial>(receiver.path(), 115200);
    ASSERT_TRUE(nTest::waitUntil([&] { return source->isReady(); }, 15s));
    receiver.clearLog();
  }
  // Lines the receiver got after SetUp, without the source's own.
  size_t lines() { return receiver.lines().size(); }
};

}  // namespace

TEST_F(tFirmwareRig, LoanPausesTheSourceAndGivesBackOnce) {
  {
    auto loan = tBorrowedSerial::obtain(source);
    ASSERT_TRUE(loan);
    EXPECT_EQ(source->getState(), tState::paused);
    loan->get()->changeBaud(921600);  // as an update may leave it
    tBorrowedSerial moved(std::move(*loan));
    EXPECT_EQ(loan->get(), nullptr);
  }
  EXPECT_EQ(source->getState(), tState::running);
  EXPECT_TRUE(receiver.waitForLine("AT+LOCK=0", 2000));
  EXPECT_EQ(receiver.countLine("AT+LOCK=0"), 1u) << "the moved-from loan gave nothing back";
  EXPECT_EQ(receiver.portBaud(), 115200u) << "the rate of the borrow is restored";

  EXPECT_FALSE(tBorrowedSerial::obtain(nullptr));
  try {
    tBorrowedSerial none(nullptr);
    ADD_FAILURE() << "no source must throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Device is offline");
  }
}

// Files the worker refuses before it borrows the port: the receiver hears nothing.
TEST_F(tFirmwareRig, RefusedFilesSendNothing) {
  nTest::tTempDir dir;
  auto good = nTest::makeKbf(3, "device-uc-only");
  auto truncated = nTest::makeKbf(3, "truncated");
  auto badPart = nTest::makeKbf(3, "bad-part-crc");
  std::vector<uint8_t> badHeader = good.m_bytes;
  badHeader[100] ^= 1;
  std::vector<uint8_t> cut(good.m_bytes.begin(), good.m_bytes.end() - 10);
  auto file = [&](const char* name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.file(name);
    nTest::writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
  };
  struct tCase {
    std::string path;
    std::vector<std::string> logs;
  } cases[] = {
      {dir.file("missing.kbf"),
       {"Reading firmware file:", "\t" + dir.file("missing.kbf"),
        "Could not open selected file, please check specified path:", "\t'" + dir.file("missing.kbf") + "'"}},
      {file("upper.KBF", good.m_bytes),
       {"Reading firmware file:", "\t" + dir.file("upper.KBF"), "ERR: wrong file specified"}},
      {"", {"Reading firmware file:", "\t", "ERR: wrong file specified"}},
      {file("header.kbf", badHeader),
       {"Reading firmware file:", "\t" + dir.file("header.kbf"),
        "ERR: not a KBF firmware file or its header is damaged"}},
      {file("cut.kbf", cut),
       {"Reading firmware file:", "\t" + dir.file("cut.kbf"), "ERR: KBF file damaged or cut at block 0"}},
      {truncated.m_path, {"Reading firmware file:", "\t" + truncated.m_path}},
      {badPart.m_path, {"Reading firmware file:", "\t" + badPart.m_path}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    report.logs.clear();
    EXPECT_FALSE(worker.workerKbf(c.path, source));
    ASSERT_GE(report.logs.size(), 3u);
    EXPECT_EQ(report.logs.back(), "Errors occured. Reconnect device and try again.");
    report.logs.pop_back();
    if (c.logs.size() == 2) {  // a generated damage: its own line, starting "ERR: KBF file damaged"
      ASSERT_EQ(report.logs.size(), 3u);
      EXPECT_EQ(report.logs[2].rfind("ERR: KBF file damaged", 0), 0u) << report.logs[2];
      report.logs.pop_back();
    }
    EXPECT_EQ(report.logs, c.logs);
    EXPECT_EQ(source->getState(), tState::running) << "never borrowed";
  }
  EXPECT_TRUE(badPart.m_manifest.is_object());
  std::string why;
  EXPECT_FALSE(checkFirmwareImage(badPart.m_bytes, why));
  EXPECT_NE(why.find(", part "), std::string::npos) << why;
  EXPECT_EQ(lines(), 0u);
}

TEST_F(tFirmwareRig, NoSerialSourceSendsNothing) {
  auto fx = nTest::makeKbf(3, "device-uc-only");
  EXPECT_FALSE(worker.workerKbf(fx.m_path, {}));
  EXPECT_EQ(report.pulses, 1) << "the file was read";
  EXPECT_TRUE(report.logged("ERR: Couldn't access the device"));
  EXPECT_EQ(report.logs.back(), "Errors occured. Reconnect device and try again.");
  EXPECT_EQ(lines(), 0u);
}

// Full and quick updates from the receiver's run mode: the bootloader gets exactly
// the generator's requests (a quick update skips a component of the same version),
// progress reaches 100, the receiver is unlocked and the source reads again.
TEST_F(tFirmwareRig, FullAndQuickUpdate) {
  auto fx = nTest::makeKbf(3, "device-uc-only");
  nTest::matchContainer(boot, fx, false);
  const uint32_t fileVersion = fx.m_manifest["blocks"][0]["versionNumber"];
  boot.info(nTest::tSimNode::host).m_ucVersion = fileVersion;  // nothing to do for a quick update
  nTest::attachBootloader(receiver, boot);

  for (uint32_t op : {7u, 6u}) {
    SCOPED_TRACE(op == 7 ? "full" : "quick");
    report.logs.clear();
    report.percents.clear();
    receiver.clearLog();
    const size_t before = boot.requests().size();
    worker.setOp(op);
    ASSERT_TRUE(worker.workerKbf(fx.m_path, source));
    for (const auto& e : boot.errors()) ADD_FAILURE() << "bootloader: " << e;

    const auto all = boot.requests();
    std::vector<nTest::tSimRequest> got(all.begin() + (long)before, all.end());
    const auto& expected = fx.m_manifest["transcriptPlain"];
    if (op == 7) {
      ASSERT_EQ(got.size(), expected.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].m_cmd, expected[i]["cmd"].get<int>()) << i;
        EXPECT_EQ(got[i].m_payload, nTest::fromHex(expected[i]["payload"])) << i;
      }
    } else {
      ASSERT_EQ(got.size(), 2u) << "hello and IV only";
      EXPECT_EQ(got[1].m_cmd, 1);
    }
    ASSERT_FALSE(report.percents.empty());
    EXPECT_EQ(report.percents.back(), 100);
    for (size_t i = 1; i < report.percents.size(); ++i) EXPECT_NE(report.percents[i], report.percents[i - 1]);
    EXPECT_EQ(report.logs.front(), "Reading firmware file:");
    EXPECT_TRUE(report.logged("Initiating update..."));
    EXPECT_EQ(report.logs.back(), "Update has been done successfully.");
    for (size_t i = 3; i + 1 < report.logs.size(); ++i)
      EXPECT_EQ(report.logs[i][0], '\t') << "engine lines are indented: " << report.logs[i];
    // The engine's unlock and the loan's.
    EXPECT_EQ(receiver.countLine("AT+LOCK=0"), 2u);
    EXPECT_EQ(receiver.mode(), tSimReceiver::tMode::run);
    EXPECT_EQ(source->getState(), tState::running);
  }
}

TEST_F(tFirmwareRig, CancelMidUpdateStillUnlocks) {
  auto fx = nTest::makeKbf(3, "device-uc-only", "--scale 20");
  nTest::attachBootloaderFor(receiver, boot, fx, false);
  report.cancelWhen = [](tReport& r) {
    std::lock_guard<std::mutex> lock(r.mutex);
    return !r.percents.empty() && r.percents.back() > 0;
  };
  EXPECT_FALSE(worker.workerKbf(fx.m_path, source));
  const auto got = boot.requests();
  EXPECT_LT(got.size(), fx.m_manifest["transcriptPlain"].size()) << "stopped before the end";
  ASSERT_GE(report.logs.size(), 2u);
  EXPECT_EQ(report.logs[report.logs.size() - 2], "Firmware update interrupted by user.");
  EXPECT_EQ(report.logs.back(), "Errors occured. Reconnect device and try again.");
  EXPECT_TRUE(receiver.waitForLine("AT+LOCK=0", 2000));
  EXPECT_EQ(source->getState(), tState::running);
}

// A run the engine fails (here: the DEVICE behind the host cannot be reached without a
// HOST block) is reported as the engine reports it, never as a success; the receiver
// is still unlocked and the source reads again.
TEST_F(tFirmwareRig, EngineFailureIsReportedAsSuch) {
  auto fx = nTest::makeKbf(3, "no-host");
  nTest::attachBootloaderFor(receiver, boot, fx, true);
  EXPECT_FALSE(worker.workerKbf(fx.m_path, source));
  EXPECT_TRUE(report.logged("\tERR: Nothing was updated"));
  EXPECT_FALSE(report.logged("Update has been done successfully."));
  ASSERT_GE(report.logs.size(), 2u);
  EXPECT_EQ(report.logs[report.logs.size() - 2], "Firmware update has not been done correctly. Errors occured.");
  EXPECT_EQ(report.logs.back(), "Errors occured. Reconnect device and try again.");
  EXPECT_GE(receiver.countLine("AT+LOCK=0"), 1u);
  EXPECT_EQ(receiver.mode(), tSimReceiver::tMode::run);
  EXPECT_EQ(source->getState(), tState::running);
}
