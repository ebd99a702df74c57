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

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "data_sources/data_source_serial.h"
#include "dialog/firmware_job.h"
#include "fake_main_window.h"
#include "kbf_fixture.h"
#include "sim_bootloader.h"
#include "sim_bootloader_bridge.h"
#include "sim_receiver.h"
#include "stream_reports.h"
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
  std::function<void(const std::string&)> onLog;

  void log(const std::string& text) override {
    if (onLog) onLog(text);
    std::lock_guard<std::mutex> lock(mutex);
    logs.push_back(text);
  }
  std::function<void()> onPulse;
  void pulse() override {
    ++pulses;
    if (onPulse) onPulse();
  }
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

// A receiver strict about its line speed, running at rate(), with a running serial
// source on it; a test puts the bootloader behind the receiver once it has set the
// bootloader up.
struct tFirmwareRig : ::testing::Test {
  nTest::tFakeMainWindow window;
  tSimReceiver receiver;
  nTest::tSimBootloader boot{[] { return (uint64_t)0; }};
  std::shared_ptr<tDataSourceSerial> source;
  tReport report;
  tFirmwareWorker worker{report};

  virtual uint32_t rate() const { return 115200; }
  void SetUp() override {
    nTest::ensureWx();
    receiver.setStrictBaud(true);
    receiver.setValue("BAUDRATE", rate() == 921600 ? "1" : rate() == 3000000 ? "2" : "0");
    source = std::make_shared<tDataSourceSerial>(receiver.path(), rate());
    ASSERT_TRUE(nTest::waitUntil([&] { return source->isReady(); }, 15s));
    receiver.clearLog();
  }
  // Lines the receiver got after SetUp, without the source's own.
  size_t lines() { return receiver.lines().size(); }
  // The receiver is out of its bootloader, the port at the receiver's rate, the source
  // running, and a traffic line the receiver sends from now on reaches the terminal
  // whole. Only the time lines tell one sending from another (they carry the second);
  // a line sent before now, still on its way, proves nothing.
  void expectLiveAgain() {
    EXPECT_EQ(receiver.mode(), tSimReceiver::tMode::run);
    EXPECT_EQ(receiver.portBaud(), rate());
    EXPECT_EQ(source->getState(), tState::running);
    std::string protocol = "0";
    receiver.getValue("PROTOCOL", protocol);
    if (protocol == "1" || protocol == "2") {
      const int64_t from = receiver.clockMs();
      EXPECT_TRUE(nTest::waitUntil([&] { return nTest::storeHoldsReportSince(receiver, from); }, 15s))
          << "the live stream reads again";
      return;
    }
    if (protocol == "3") return;  // nothing in it to know again
    const size_t mark = window.m_monitor.entries().size(), sentMark = receiver.trafficSent().size();
    EXPECT_TRUE(nTest::waitUntil(
        [&] {
          const auto sent = receiver.trafficSent();
          const auto all = window.m_monitor.entries();
          std::string text;
          for (size_t i = mark; i < all.size(); ++i) text += all[i].text;
          for (size_t i = sentMark; i < sent.size(); ++i)
            if (sent[i].rfind("#T:", 0) == 0 && text.find(sent[i]) != std::string::npos) return true;
          return false;
        },
        15s))
        << "the live stream reads again";
  }
  // Hands a packet the receiver got to the bootloader and sends its answers back, as
  // the bridge does.
  void forward(tSimReceiver& rx, const tSimReceiver::tPacket& packet) {
    boot.setInBootloader(rx.mode() == tSimReceiver::tMode::boot);
    const auto wire = nTest::tSimBootloader::frame(packet.dir, packet.cmd, packet.payload, !packet.checksumOk);
    boot.receive(wire.data(), wire.size());
    std::vector<uint8_t> out;
    uint8_t b;
    while (boot.popOutput(b)) out.push_back(b);
    if (!out.empty()) rx.sendRaw(out);
  }
  std::string lastErr() {
    std::lock_guard<std::mutex> lock(report.mutex);
    for (auto it = report.logs.rbegin(); it != report.logs.rend(); ++it)
      if (it->find("ERR:") != std::string::npos) return *it;
    return "";
  }
};

}  // namespace

TEST_F(tFirmwareRig, LoanPausesTheSourceAndGivesBackOnce) {
  {
    auto loan = tBorrowedSerial::obtain(source);
    ASSERT_TRUE(loan);
    EXPECT_EQ(source->getState(), tState::paused);
    // A read that waits the source's 200 ms would hold a cancel that long.
    EXPECT_EQ(loan->get()->readTimeout(), tBorrowedSerial::kLoanReadTimeoutMs);
    loan->get()->changeBaud(921600);  // as an update may leave it
    tBorrowedSerial moved(std::move(*loan));
    EXPECT_EQ(loan->get(), nullptr);
  }
  EXPECT_EQ(source->getState(), tState::running);
  EXPECT_TRUE(receiver.waitForLine("AT+LOCK=0", 2000));
  EXPECT_EQ(receiver.countLine("AT+LOCK=0"), 1u) << "the moved-from loan gave nothing back";
  EXPECT_EQ(receiver.portBaud(), 115200u) << "the rate of the borrow is restored";
  tSerial* own = source->borrow();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->readTimeout(), tDataSourceSerial::kReadTimeoutMs) << "the source reads as before";
  source->release();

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
  // The damaged part is the one the generator damaged: the DEVICE block's second.
  int damaged = -1;
  for (const auto& b : badPart.m_manifest["blocks"])
    if (b["type"] == 7) damaged = b["index"];
  std::string why;
  EXPECT_FALSE(checkFirmwareImage(badPart.m_bytes, why));
  EXPECT_EQ(why, "ERR: KBF file damaged at block " + std::to_string(damaged) + ", part 1");
  EXPECT_EQ(lines(), 0u);
}

// Containers that would program nothing, part of themselves, or fail half way are
// refused with their reason before the port is borrowed: the receiver hears nothing.
TEST_F(tFirmwareRig, ContainersRefusedWhole) {
  const struct {
    int version;
    const char* variant;
    std::string err;
    std::string note = "";
  } cases[] = {
      {3, "no-blocks", "ERR: the firmware file holds no blocks: nothing to update"},
      {3, "device-uc-only,two-device-uc", "ERR: KBF file holds 2 blocks of type 7; its component takes one"},
      {3, "two-ti", "ERR: KBF file holds 2 blocks of type 9; its component takes one"},
      {3, "device-uc-only,unknown-type", "ERR: KBF file holds 1 block(s) the update would leave out",
       "Block 1 of type 12 is not programmed: no component of the receiver takes it"},
      {3, "count-short", "ERR: KBF file holds 3169 bytes after its 1 declared blocks"},
      {3, "trailing", "ERR: KBF file holds 5 bytes after its 10 declared blocks"},
      {3, "zero-version", "ERR: No version of block type 7"},
      {1, "zero-version", "ERR: No version of block type 7"},
      {2, "zero-version", "ERR: No version of block type 7"},
      {3, "big-usercode", "ERR: block 9: user code of 16385 bytes, more than 16384"},
      {3, "device-uc-only,unfit-part", "ERR: block 0, part 0 does not fit one packet once escaped"},
      {3, "device-uc-only,unfit-tunnelled-part", "ERR: block 0, part 0 does not fit one packet once escaped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.variant);
    auto fx = nTest::makeKbf(c.version, c.variant);
    report.logs.clear();
    EXPECT_FALSE(worker.workerKbf(fx.m_path, source));
    ASSERT_GE(report.logs.size(), 3u);
    EXPECT_EQ(report.logs[report.logs.size() - 2], c.err);
    if (!c.note.empty()) {
      EXPECT_TRUE(report.logged(c.note));
    }
    EXPECT_EQ(report.logs.back(), "Errors occured. Reconnect device and try again.");
    EXPECT_FALSE(report.logged("Initiating update..."));
  }
  EXPECT_EQ(lines(), 0u);
  EXPECT_EQ(source->getState(), tState::running) << "never borrowed";
}

// Files that are not plain containers of a sane size are refused without waiting on
// them: a FIFO with no writer would otherwise hold the worker in its read for ever.
TEST_F(tFirmwareRig, OnlyRegularFilesOfASaneSizeAreRead) {
  nTest::tTempDir dir;
  const std::string fifo = dir.file("pipe.kbf"), folder = dir.file("folder.kbf"), huge = dir.file("huge.kbf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  nTest::writeFile(huge, "");
  ASSERT_EQ(truncate(huge.c_str(), (off_t)kMaxFirmwareFileBytes + 1), 0);  // sparse
  const struct {
    std::string path, err;
  } cases[] = {
      {fifo, "ERR: not a regular file"},
      {folder, "ERR: not a regular file"},
      {huge, "ERR: file of 67108865 bytes, larger than a firmware file can be (64 MB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    report.logs.clear();
    auto run = std::async(std::launch::async, [&] { return worker.workerKbf(c.path, source); });
    if (run.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the worker waits on the file";
      // Lets a reader blocked on the FIFO go.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_FALSE(run.get());
    ASSERT_GE(report.logs.size(), 2u);
    EXPECT_EQ(report.logs[report.logs.size() - 2], c.err);
  }
  EXPECT_EQ(lines(), 0u);

  // A cancel is seen between the pieces of a read, and while it reads the worker
  // holds no share of the source: a file that never ends cannot keep the source alive.
  auto fx = nTest::makeKbf(3, "device-uc-only");
  report.logs.clear();
  const long owners = source.use_count();
  long ownersWhileReading = -1;
  report.onPulse = [&] { ownersWhileReading = source.use_count(); };
  report.cancelWhen = [](tReport& r) { return r.pulses > 0; };
  EXPECT_FALSE(worker.workerKbf(fx.m_path, source));
  EXPECT_TRUE(report.logged("Firmware update interrupted by user."));
  EXPECT_FALSE(report.logged("Initiating update..."));
  EXPECT_EQ(ownersWhileReading, owners);
}

// A regular file whose size reads 0 and whose reads go on (the kernel's page map of
// this process) is cut at the bound as it is read. The cancel after somewhat more
// than the bound's pieces only keeps a missing bound from reading until memory runs out.
TEST_F(tFirmwareRig, AFileThatNeverEndsIsCutAtTheBound) {
  nTest::tTempDir dir;
  const std::string path = dir.file("endless.kbf");
  ASSERT_EQ(symlink("/proc/self/pagemap", path.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  ASSERT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(st.st_size, 0);
  int asked = 0;
  const int pieces = (int)(kMaxFirmwareFileBytes / (64 * 1024));
  report.cancelWhen = [&asked, pieces](tReport&) { return ++asked > pieces + 64; };
  EXPECT_FALSE(worker.workerKbf(path, source));
  ASSERT_GE(report.logs.size(), 2u);
  EXPECT_EQ(report.logs[report.logs.size() - 2], "ERR: file larger than a firmware file can be (64 MB)");
  EXPECT_FALSE(report.logged("Initiating update..."));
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

namespace {

struct tFirmwareRates : tFirmwareRig, ::testing::WithParamInterface<uint32_t> {
  using tClock = std::chrono::steady_clock;
  struct tSession {
    const char* name;
    std::function<void(nTest::tSimFaults&)> faults;
    std::function<void(tSimReceiver&)> receiver;  // before the run
    std::function<bool(tReport&)> cancel;         // under the report's lock
    bool ok;
    std::string line;                                    // logged by the run
    std::function<void(tSimReceiver&)> after = nullptr;  // once the run ended
  };

  uint32_t rate() const override { return GetParam(); }

  // Set once the run logged line; the cancel comes after later: a wait with no end.
  tClock::time_point m_waitFrom{};
  std::function<bool(tReport&)> cancelAfter(const char* line, tClock::duration after = 1500ms) {
    return [this, line, after](tReport& r) {
      if (m_waitFrom == tClock::time_point{} && r.logged(line)) m_waitFrom = tClock::now();
      return m_waitFrom != tClock::time_point{} && tClock::now() - m_waitFrom > after;
    };
  }
  static bool started(tReport& r) { return !r.percents.empty() && r.percents.back() > 0; }
  static std::function<bool(tReport&)> logged(const char* line) {
    return [line](tReport& r) { return r.logged(line); };
  }

  // Each session ends with the whole container delivered, part for part as the
  // generator lists it, or with its line in the log; the receiver is always back in
  // run mode, the port at the receiver's rate and the stream reads again.
  void runSessions(const std::vector<tSession>& cases) {
    auto fx = nTest::makeKbf(3, "device-uc-only", "--scale 10");
    nTest::matchContainer(boot, fx, false);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      boot.configure([&](nTest::tSimBootloader& b) {
        b.faults() = nTest::tSimFaults{};
        c.faults(b.faults());
      });
      receiver.setBootQueryInRun(true);
      nTest::attachBootloader(receiver, boot);
      if (c.receiver) c.receiver(receiver);
      report.logs.clear();
      report.percents.clear();
      m_waitFrom = {};
      report.cancelWhen = [&c](tReport& r) {
        std::lock_guard<std::mutex> lock(r.mutex);
        return c.cancel && c.cancel(r);
      };
      const size_t before = boot.requests().size();
      EXPECT_EQ(worker.workerKbf(fx.m_path, source), c.ok);
      EXPECT_TRUE(report.logged(c.line)) << lastErr();
      if (c.after) c.after(receiver);
      const auto all = boot.requests();
      const std::vector<nTest::tSimRequest> got(all.begin() + (long)before, all.end());
      const auto& expected = fx.m_manifest["transcriptPlain"];
      if (c.ok) {
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].m_cmd, expected[i]["cmd"].get<int>()) << i;
          EXPECT_EQ(got[i].m_payload, nTest::fromHex(expected[i]["payload"])) << i;
        }
        EXPECT_EQ(report.percents.back(), 100);
      } else {
        EXPECT_FALSE(report.logged("Update has been done successfully."));
        EXPECT_LT(got.size(), expected.size());
      }
      for (const auto& e : boot.errors()) ADD_FAILURE() << "bootloader: " << e;
      expectLiveAgain();
    }
  }
};

void noFaults(nTest::tSimFaults&) {}
void noBootQueryInRun(tSimReceiver& rx) { rx.setBootQueryInRun(false); }

}  // namespace

// From a receiver at each of its line speeds: a whole update, a part the bootloader
// refuses, a cancelled run, and runs that end in configuration mode (where a receiver
// that does not answer the boot query in run mode is put): no answer there, or a
// cancel while it settles.
TEST_P(tFirmwareRates, EverySessionEndsUnlockedAtTheRate) {
  runSessions({
      {"whole update", noFaults, nullptr, nullptr, true, "Update has been done successfully."},
      {"refused part", [](nTest::tSimFaults& f) { f.m_statusReplies = 1, f.m_statusCmd = 49, f.m_status = 2; }, nullptr,
       nullptr, false, "\tUB ERROR: 31 - 00000002"},
      {"cancelled", noFaults, nullptr, started, false, "Firmware update interrupted by user."},
      {"no answer from configuration mode", noFaults,
       [](tSimReceiver& rx) {
         rx.setBootQueryInRun(false);
         rx.setLineHandler([](tSimReceiver&, const std::string& line) { return line == "AT+CONFIG?"; });
       },
       nullptr, false, "\tERR: No response from CONFIG mode"},
      {"cancelled while configuration mode settles", noFaults, noBootQueryInRun,
       logged("\tPutting device into CONFIG mode..."), false, "Firmware update interrupted by user."},
  });
}

// The same from the other endings: a whole update through configuration mode, a lock
// the bootloader never answers, and a bootloader gone silent that the user cancels.
TEST_P(tFirmwareRates, UnansweredSessionsEndUnlockedAtTheRate) {
  runSessions({
      {"whole update through configuration mode", noFaults, noBootQueryInRun, nullptr, true,
       "Update has been done successfully."},
      {"lock unanswered", noFaults,
       [](tSimReceiver& rx) {
         rx.setLineHandler([](tSimReceiver&, const std::string& line) { return line == "AT+LOCK=1"; });
       },
       nullptr, false, "\tERR: No response from BOOT mode"},
      {"bootloader silent, then cancelled", [](nTest::tSimFaults& f) { f.m_answerSlipRequests = 0; }, nullptr,
       cancelAfter("\tRequesting bootloader information"), false, "Firmware update interrupted by user."},
      // Unplugged while it takes a part: the run says so; plugged in again, the
      // receiver starts in run mode.
      {"unplugged", noFaults,
       [this](tSimReceiver& rx) {
         rx.setPacketHandler([this, parts = 0](tSimReceiver& r, const tSimReceiver::tPacket& packet) mutable {
           if (packet.cmd == 49 && ++parts == 2) return r.unplug();
           forward(r, packet);
         });
       },
       // Only a run that waits on a lost port for ever meets this cancel.
       cancelAfter("\tUploading DEVICE uC firmware", 30s), false,
       "\tERR: The receiver was lost: its port closed and did not open again",
       [this](tSimReceiver& rx) {
         rx.setMode(tSimReceiver::tMode::run);
         rx.replug();
         // The source finds the port again by itself, at its own rate.
         EXPECT_TRUE(nTest::waitUntil([&] { return rx.portBaud() == rate(); }, 15s));
       }},
  });
}

// A cancel while the receiver resets into its bootloader, away from its port as a USB
// receiver is: the unlock waits until it can be heard.
TEST_P(tFirmwareRates, CancelDuringTheResetEndsUnlockedAtTheRate) {
  runSessions({
      {"cancelled while it resets into its bootloader", noFaults,
       [](tSimReceiver& rx) { rx.setReplugOnReset(true); }, cancelAfter("\tEntering bootloader...", 100ms), false,
       "Firmware update interrupted by user.",
       [this](tSimReceiver& rx) {
         rx.setReplugOnReset(false);
         // The unlock's own reset takes the port away once more.
         EXPECT_TRUE(nTest::waitUntil([&] { return rx.portBaud() == rate(); }, 15s));
       }},
  });
}

// A receiver whose PROTOCOL is MAVLink, ASTERIX or bytes without line ends streams in run
// mode without line ends, its replies behind the stream bytes. Its update goes as one over
// text does: the first checks take no longer and ask "AT+BOOT?" as often, and the whole
// container is delivered.
TEST_P(tFirmwareRates, AStreamingReceiverIsUpdatedAsATextOneIs) {
  std::mutex mutex;
  tClock::time_point checking{}, entering{};
  report.onLog = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    if (line == "\tChecking if device is in BOOT mode..." && checking == tClock::time_point{}) checking = tClock::now();
    if (line == "\tEntering bootloader..." && entering == tClock::time_point{}) entering = tClock::now();
  };
  const struct {
    const char* name;
    const char* protocol;
    unsigned pace;  // bytes per ms; 0 the simulator's moderate pace
  } cases[] = {
      {"text", "0", 0},
      {"MAVLink at full pace", "1", 12},
      {"ASTERIX at full pace", "2", 12},
      {"bytes without line ends at full pace", "3", 12},
      {"MAVLink at a moderate pace", "1", 0},
  };
  std::chrono::milliseconds textChecks{};
  size_t textQueries = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    receiver.setValue("PROTOCOL", c.protocol);
    receiver.setStreamPace(c.pace);
    const bool text = std::string(c.protocol) == "0";
    const uint64_t streamed = receiver.streamBytesSent();
    ASSERT_TRUE(nTest::waitUntil([&] { return text || receiver.streamBytesSent() > streamed + 1000; }, 5s));
    {
      std::lock_guard<std::mutex> lock(mutex);
      checking = entering = {};
    }
    receiver.clearLog();
    runSessions({{c.name, noFaults, nullptr, nullptr, true, "Update has been done successfully."}});
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_NE(entering, tClock::time_point{});
    const auto checks = std::chrono::duration_cast<std::chrono::milliseconds>(entering - checking);
    const size_t queries = receiver.countLine("AT+BOOT?");
    if (text) {
      textChecks = checks;
      textQueries = queries;
      continue;
    }
    EXPECT_LT(checks, textChecks + 500ms) << checks.count() << " ms against " << textChecks.count();
    // A busy machine may hold an answer past the retry time once, and three go out again.
    EXPECT_LE(queries, textQueries + 3) << "no storm of boot queries: " << queries << " against " << textQueries;
  }
  report.onLog = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Rates, tFirmwareRates, ::testing::Values(115200u, 921600u, 3000000u));

// A cancel after the unlock at the end, while the run waits 4 s for the receiver to
// come back: every part is written and the unlock sent, so the update is done;
// nothing is left to wait for, and the run ends at once, told as a success.
TEST_F(tFirmwareRig, CancelAfterTheFinalUnlockEndsAtOnce) {
  auto fx = nTest::makeKbf(3, "device-uc-only");
  nTest::attachBootloaderFor(receiver, boot, fx, false);
  using tClock = std::chrono::steady_clock;
  tClock::time_point unlocked{}, ended{};
  const auto deadline = tClock::now() + 60s;
  // The user cancels 0.5 s after the unlock, whether or not the run asks then (both
  // callbacks come on the worker's thread).
  report.cancelWhen = [&](tReport&) {
    return tClock::now() > deadline || (unlocked != tClock::time_point{} && tClock::now() - unlocked >= 500ms);
  };
  report.onLog = [&](const std::string& text) {
    if (text == "\tLeaving BOOT mode...") unlocked = tClock::now();
    if (text == "Update has been done successfully.") ended = tClock::now();
  };
  EXPECT_TRUE(worker.workerKbf(fx.m_path, source));
  EXPECT_FALSE(report.logged("Firmware update interrupted by user."));
  ASSERT_NE(unlocked, tClock::time_point{});
  ASSERT_NE(ended, tClock::time_point{});
  // The rest of the wait would be 3.5 s.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - (unlocked + 500ms)).count(), 2000)
      << "the cancel was heard in the wait";
  EXPECT_EQ(boot.requests().size(), fx.m_manifest["transcriptPlain"].size());
  expectLiveAgain();
  if (HasFailure())
    for (const auto& l : report.logs) std::printf("log: %s\n", l.c_str());
}

// A write the port does not take whole (here: the receiver stops reading once it
// answered the begin, and the one part that follows is a packet larger than the line
// holds, so that the cut always lands inside it) ends the run with its "ERR:" line
// instead of going on behind a cut packet; the receiver, left inside that packet, is
// still let out of its bootloader.
TEST_F(tFirmwareRig, CutWriteFailsTheRun) {
  auto fx = nTest::makeKbf(3, "host-only,big-host-part");
  nTest::matchContainer(boot, fx, true);
  nTest::attachBootloader(receiver, boot);
  receiver.setPacketHandler([this](tSimReceiver& rx, const tSimReceiver::tPacket& packet) {
    forward(rx, packet);
    if (packet.cmd == 48) rx.setReading(false);
  });
  report.onLog = [&](const std::string& text) {
    if (text.find("ERR: Write of ") != std::string::npos) receiver.setReading(true);
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  report.cancelWhen = [deadline](tReport&) { return std::chrono::steady_clock::now() > deadline; };
  EXPECT_FALSE(worker.workerKbf(fx.m_path, source));
  EXPECT_EQ(lastErr().rfind("\tERR: Write of ", 0), 0u) << lastErr();
  EXPECT_TRUE(report.logged("Firmware update has not been done correctly. Errors occured."));
  EXPECT_FALSE(report.logged("Update has been done successfully."));
  expectLiveAgain();
  if (HasFailure()) {
    for (const auto& l : report.logs) std::printf("log: %s\n", l.c_str());
    for (const auto& l : receiver.lines()) std::printf("receiver: %s\n", l.c_str());
    std::printf("packets %zu\n", receiver.packets().size());
  }
}

// After a part resent for a damaged answer, the receiver falls back to its traffic
// stream (a line every 100 ms) and never sends the answer it owes to the first copy:
// a cancel while the run waits for that answer ends the run at once, not when the
// wait's bound runs out.
TEST_F(tFirmwareRig, CancelIsHeardWhileALateAnswerIsAwaited) {
  auto fx = nTest::makeKbf(3, "device-uc-only");
  nTest::attachBootloaderFor(receiver, boot, fx, false);
  // The bootloader's clock stands still here: the late answer never comes.
  boot.configure([](nTest::tSimBootloader& b) { b.faults().m_duplicateCmd = 49, b.faults().m_duplicateAt = 1; });
  receiver.setPacketHandler([this, parts = 0](tSimReceiver& rx, const tSimReceiver::tPacket& packet) mutable {
    forward(rx, packet);
    // The resent part answered: back to the traffic stream.
    if (packet.cmd == 49 && ++parts == 3) rx.setMode(tSimReceiver::tMode::run);
  });
  using tClock = std::chrono::steady_clock;
  // The user cancels 1 s after the resend, whether or not the run asks then.
  tClock::time_point resent{}, ended{};
  const auto deadline = tClock::now() + 60s;
  report.cancelWhen = [&](tReport& r) {
    if (resent == tClock::time_point{} && r.logged("\tResending last packet")) resent = tClock::now();
    return tClock::now() > deadline || (resent != tClock::time_point{} && tClock::now() - resent >= 1s);
  };
  report.onLog = [&](const std::string& text) {
    if (text == "Firmware update interrupted by user.") ended = tClock::now();
  };
  EXPECT_FALSE(worker.workerKbf(fx.m_path, source));
  ASSERT_NE(resent, tClock::time_point{});
  ASSERT_NE(ended, tClock::time_point{});
  // The wait's own bound would end it 4 s after the cancel.
  EXPECT_LT(ended - (resent + 1s), 2s) << "the cancel was heard in the wait";
  EXPECT_LT(boot.requests().size(), fx.m_manifest["transcriptPlain"].size());
  expectLiveAgain();
  if (HasFailure())
    for (const auto& l : report.logs) std::printf("log: %s\n", l.c_str());
}
