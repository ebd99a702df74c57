#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device/serial_detector.h"
#include "device/vexa.h"
#include "src/serial.h"
#include "sim_boot_hwparams.h"
#include "sim_receiver.h"
#include "wx_test.h"

using tDef = tSerialDetector::tSerialDef;
using tSim = nTest::tSimReceiver;
using tBoot = nTest::tSimBootHwParams;
using namespace std::chrono_literals;

TEST(SerialDetectorPorts, MergeAddsUnlistedNamesOnceAndDropsManagementPort) {
  const std::vector<tSerialDetector::tPortEntry> listed = {
      {"/dev/ttyS0", "ttyS0", "PNP0501"},
      {"/dev/ttyS4", "Serial over LAN (Active Management Technology)", "PCI\\VEN_0000"},
      {"/dev/ttyUSB0", "Vexa USB", "USB VID:PID=0000:0001"},
  };
  struct tCase {
    const char* name;
    std::vector<std::string> extra;
    std::vector<std::string> expected;
  };
  const tCase cases[] = {
      {"no extra", {}, {"/dev/ttyS0", "/dev/ttyUSB0"}},
      {"extra after the library's", {"/dev/ttyACM0"}, {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0"}},
      {"listed by both", {"/dev/ttyUSB0", "/dev/ttyS0"}, {"/dev/ttyS0", "/dev/ttyUSB0"}},
      {"empty and repeated", {"", "/dev/ttyACM0", "/dev/ttyACM0"}, {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0"}},
      {"management port only hidden by description", {"/dev/ttyS4"}, {"/dev/ttyS0", "/dev/ttyUSB0"}},
  };
  for (const tCase& c : cases) EXPECT_EQ(tSerialDetector::mergePortNames(listed, c.extra), c.expected) << c.name;
}

// A made-up /sys/class/tty, /dev and /dev/serial/by-id.
TEST(SerialDetectorPorts, SystemListFromTtyClassAndById) {
  char tmpl[] = "/tmp/norvik-ports-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  char real[PATH_MAX];
  ASSERT_NE(realpath(tmpl, real), nullptr);
  const std::string root = real, sys = root + "/sys", dev = root + "/dev", byId = root + "/by-id";
  for (const std::string& d : {sys, dev, byId}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  auto touch = [](const std::string& p) { std::ofstream(p).put('x'); };
  for (const char* tty : {"ttyUSB0", "ttyS0", "ttyACM0", "tty0"}) ASSERT_EQ(mkdir((sys + "/" + tty).c_str(), 0700), 0);
  // clang-format off
  for (const char* tty : {"ttyUSB0", "ttyS0", "ttyACM0"}) ASSERT_EQ(mkdir((sys + "/" + tty + "/device").c_str(), 0700), 0);
  // clang-format on
  for (const char* node : {"ttyUSB0", "ttyS0", "tty0", "ttyACM1"}) touch(dev + "/" + node);  // no node for ttyACM0
  ASSERT_EQ(symlink("../dev/ttyUSB0", (byId + "/usb-Quel_Vexa_A-if00").c_str()), 0);
  ASSERT_EQ(symlink("../dev/ttyACM1", (byId + "/usb-Other-if00").c_str()), 0);
  ASSERT_EQ(symlink("../dev/gone", (byId + "/usb-Gone-if00").c_str()), 0);

  EXPECT_EQ(tSerialDetector::systemPortNames(sys, dev, byId),
            (std::vector<std::string>{dev + "/ttyS0", dev + "/ttyUSB0", dev + "/ttyACM1"}));
  EXPECT_TRUE(tSerialDetector::systemPortNames(root + "/none", dev, root + "/none").empty());

  std::vector<std::string> names = tSerialDetector::queryPortNames();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  std::filesystem::remove_all(root);
}

namespace {

struct tScenario {
  const char* name;
  std::function<void(tSim&, tBoot&)> setup;
  bool detected;
  bool inBootloader;
  uint32_t baud;
  const char* serialNumber;
  const char* device;
  std::chrono::seconds bound;  // the probe must end within this
};

void bootMode(tSim& sim, tBoot&) { sim.setMode(tSim::tMode::boot); }

// Input record: old texts and a set inBootloader, so that what the probe keeps shows.
tDef inputFor(const std::string& port) {
  tDef def(port);
  def.serialNumber = "old serial";
  def.device = "old device";
  def.inBootloader = true;
  def.baud = 3000000;
  def.lastCheck = std::chrono::system_clock::now() - 2s;
  return def;
}

const tScenario s_aScenarios[] = {
    {"Baudrate0", [](tSim&, tBoot&) {}, true, true, 115200, "0312345678", "Vexa Sim", 10s},
    {"Baudrate1AtItsRate",
     [](tSim& s, tBoot&) {
       s.setValue("BAUDRATE", "1");
       s.setStrictBaud(true);
     },
     true, true, 921600, "0312345678", "Vexa Sim", 15s},
    {"Baudrate2AtItsRate",
     [](tSim& s, tBoot&) {
       s.setValue("BAUDRATE", "2");
       s.setStrictBaud(true);
     },
     true, true, 3000000, "0312345678", "Vexa Sim", 25s},
    {"BaudrateUnanswered", [](tSim& s, tBoot&) { s.eraseValue("BAUDRATE"); }, true, true, 115200, "0312345678",
     "Vexa Sim", 10s},
    {"DeviceUnanswered", [](tSim& s, tBoot&) { s.eraseValue("DEVICE"); }, true, true, 115200, "0312345678", "", 10s},
    {"BaudrateIndexTooLarge", [](tSim& s, tBoot&) { s.setValue("BAUDRATE", "5"); }, false, false, 115200, "", "", 15s},
    {"BaudrateNotANumber", [](tSim& s, tBoot&) { s.setValue("BAUDRATE", "abc"); }, false, false, 115200, "", "", 10s},
    {"SilentPort", [](tSim& s, tBoot&) { s.setBehaviour(tSim::tBehaviour::silent); }, false, false, 115200, "", "",
     25s},
    {"BootloaderHelloIds", bootMode, true, true, 115200, "0503xxxxxx", "old device", 10s},
    {"BootloaderHelloWideIds",
     [](tSim& s, tBoot& b) {
       bootMode(s, b);
       b.setHello(0x1A2, 0xB, 76);
     },
     true, true, 115200, "1A20Bxxxxxx", "old device", 10s},
    {"BootloaderSerialNumber",
     [](tSim& s, tBoot& b) {
       bootMode(s, b);
       s.setSerialNumberInBoot(true);
     },
     true, true, 115200, "0312345678", "old device", 10s},
    {"BootloaderBadHelloCrc",
     [](tSim& s, tBoot& b) {
       bootMode(s, b);
       b.setFault(tBoot::tFault::badCrc);
     },
     true, true, 115200, "xxxxxxxxxx", "old device", 10s},
    {"BootloaderFullHello",  // the checksum covers 104 bytes, the probe checks 80
     [](tSim& s, tBoot& b) {
       bootMode(s, b);
       b.setHello(5, 3, 100);
     },
     true, true, 115200, "xxxxxxxxxx", "old device", 10s},
    // A status word only, with the checksum of 80 zero bytes: stale buffer contents must not count.
    {"BootloaderShortHello",
     [](tSim& s, tBoot& b) {
       bootMode(s, b);
       s.setPacketHandler([](tSim& sim, const tSim::tPacket& p) {
         const std::vector<uint8_t> zeros(80, 0);
         sim.sendRaw(tSim::encodePacket(1, p.cmd, {0, 0, 0, 0}, tSim::crc16(zeros.data(), zeros.size())));
       });
     },
     true, true, 115200, "xxxxxxxxxx", "old device", 10s},
    {"BootloaderNoHello",
     [](tSim& s, tBoot& b) {
       bootMode(s, b);
       b.setFault(tBoot::tFault::noReply);
     },
     false, false, 115200, "", "", 10s},
    {"BootloaderStreamWithoutFrame",
     [](tSim& s, tBoot& b) {
       bootMode(s, b);
       b.setFault(tBoot::tFault::floodBeforeFrame);
     },
     false, false, 115200, "", "", 10s},
    {"BootloaderFrameWithoutEnd",
     [](tSim& s, tBoot& b) {
       bootMode(s, b);
       b.setFault(tBoot::tFault::floodInsideFrame);
     },
     false, false, 115200, "", "", 10s},
};

void PrintTo(const tScenario& sc, std::ostream* os) { *os << sc.name; }

class tDetectPort : public ::testing::TestWithParam<tScenario> {};

}  // namespace

TEST_P(tDetectPort, GivesTheProbedRecord) {
  const tScenario& sc = GetParam();
  tSim sim;
  tBoot boot(sim);
  sc.setup(sim, boot);
  const tDef input = inputFor(sim.path());

  const auto start = std::chrono::system_clock::now();
  tDef out = tSerialDetector().detectPort(input);
  const auto took = std::chrono::system_clock::now() - start;

  EXPECT_EQ(out.detected, sc.detected);
  EXPECT_EQ(out.inBootloader, sc.inBootloader);
  EXPECT_EQ(out.baud, sc.baud);
  EXPECT_EQ(out.serialNumber, sc.serialNumber);
  EXPECT_EQ(out.device, sc.device);
  EXPECT_EQ(out.port, input.port);
  EXPECT_GE(out.lastCheck, start);
  EXPECT_LT(took, sc.bound);
  // The argument is a copy; the probe leaves it alone.
  EXPECT_EQ(input.serialNumber, "old serial");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, tDetectPort, ::testing::ValuesIn(s_aScenarios),
                         [](const ::testing::TestParamInfo<tScenario>& info) { return info.param.name; });

TEST(DetectPort, FreshRecordIsNotProbed) {
  tSim sim;
  tDef input(sim.path());
  input.serialNumber = "kept";
  input.detected = true;
  input.lastCheck = std::chrono::system_clock::now() - 1000ms;
  tDef out = tSerialDetector().detectPort(input);
  EXPECT_EQ(out.serialNumber, "kept");
  EXPECT_TRUE(out.detected);
  EXPECT_EQ(out.lastCheck, input.lastCheck);
  EXPECT_FALSE(sim.waitFor([](const std::vector<std::string>& l) { return !l.empty(); }, 200));

  // Just made: also within the guard.
  const tDef made(sim.path());
  EXPECT_EQ(tSerialDetector().detectPort(made).lastCheck, made.lastCheck);
  EXPECT_TRUE(sim.lines().empty());
}

TEST(DetectPort, DetectionTalksToTheReceiverInOrder) {
  tSim sim;
  tDef out = tSerialDetector().detectPort(inputFor(sim.path()));
  ASSERT_TRUE(out.detected);
  // clang-format off
  const std::vector<std::string> expected = {
      "AT+CONFIG=1",        "AT+CONFIG=1",   "AT+CONFIG=1", "AT+CONFIG?",  "AT+SERIAL_NUMBER?",
      "AT+BAUDRATE?",       "AT+DEVICE?",    "AT+CONFIG?",  "AT+CONFIG=0", "AT+CONFIG=0",
      "AT+CONFIG=0",        "AT+CONFIG?"};
  // clang-format on
  EXPECT_EQ(sim.lines(), expected);
  EXPECT_EQ(sim.mode(), tSim::tMode::run);
}

TEST(DetectPort, PortThatCannotBeOpenedIsUndetected) {
  tSim sim;
  tSerial holder(sim.path(), 115200, 200);  // held open elsewhere
  ASSERT_TRUE(holder.isOpen());
  for (const std::string& port : {sim.path(), std::string("/nonexistent/tty-norvik"), std::string()}) {
    tDef out = tSerialDetector().detectPort(inputFor(port));
    EXPECT_FALSE(out.detected) << port;
    EXPECT_FALSE(out.inBootloader) << port;
    EXPECT_EQ(out.serialNumber, "") << port;
    EXPECT_EQ(out.device, "") << port;
    EXPECT_EQ(out.baud, 115200u) << port;
  }
}

namespace {

struct tStopCase {
  const char* name;
  std::function<void(tSim&, tBoot&)> setup;
  // The moment the stop is raised; null: before the probe begins.
  std::function<bool(const tSim&)> cutWhen;
  bool switchedToConfig;  // the receiver went into configuration mode before the stop
  bool asksBack;          // cut in the configuration probe: "AT+CONFIG=0" goes out, three times
  // The probe's stoppable waits stretched to this, so that one deaf to the stop shows as seconds.
  std::chrono::milliseconds leastWait = 0ms;
};

void silentPort(tSim& s, tBoot&) { s.setBehaviour(tSim::tBehaviour::silent); }
void talkingPort(tSim& s, tBoot&) { s.setBehaviour(tSim::tBehaviour::talking); }

const tStopCase s_aStopCases[] = {
    {"BeforeItBegins", silentPort, nullptr, false, false},
    {"BetweenTheSwitchRequests", silentPort, [](const tSim& s) { return s.countLine("AT+CONFIG=1") >= 1; }, false, true,
     3s},
    {"WhileASilentPortIsQueried", silentPort, [](const tSim& s) { return s.countLine("AT+CONFIG?") >= 2; }, false,
     true},
    {"WhileATalkingPortIsQueried", talkingPort, [](const tSim& s) { return s.countLine("AT+CONFIG?") >= 2; }, false,
     true},
    {"WhileAReceiverInConfigurationModeKeepsAnAnswer",
     [](tSim& s, tBoot&) {
       s.setLineHandler([](tSim&, const std::string& line) { return line == "AT+SERIAL_NUMBER?"; });
     },
     [](const tSim& s) { return s.countLine("AT+SERIAL_NUMBER?") >= 1; }, true, true},
    {"WhileTheBootloaderHelloIsAwaited",
     [](tSim& s, tBoot& b) {
       bootMode(s, b);
       b.setFault(tBoot::tFault::floodBeforeFrame);
     },
     [](const tSim& s) { return !s.packets().empty(); }, false, false},
};

struct tLeastWait {
  explicit tLeastWait(std::chrono::milliseconds least) { tVexa::setLeastStoppableWait(least); }
  ~tLeastWait() { tVexa::setLeastStoppableWait(0ms); }
};

}  // namespace

// A probe told to stop ends within a short read whatever it is doing, with its port
// closed and a receiver it switched sent back to run mode; what it found is not given.
TEST(DetectPort, StopEndsTheProbeAtOnce) {
  for (const tStopCase& c : s_aStopCases) {
    SCOPED_TRACE(c.name);
    tSim sim;
    tBoot boot(sim);
    c.setup(sim, boot);
    const tLeastWait least(c.leastWait);
    tStopSignal stop;
    if (!c.cutWhen) stop.raise();
    std::atomic<bool> ended{false};
    tDef out;
    std::thread probe([&] {
      out = tSerialDetector().detectPort(inputFor(sim.path()), &stop);
      ended = true;
    });
    if (c.cutWhen) {
      EXPECT_TRUE(nTest::waitUntil([&] { return c.cutWhen(sim); }, 20s));
      EXPECT_FALSE(ended.load());
    }
    const size_t sentBefore = sim.lines().size();
    const auto raised = std::chrono::steady_clock::now();
    stop.raise();
    // The old probe went on for seconds here.
    EXPECT_TRUE(nTest::waitUntil([&] { return ended.load(); }, 20s));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - raised);
    probe.join();
    // One read call of the probe (25 ms) and the way back, with room for a loaded machine.
    EXPECT_LT(took, 100ms) << took.count() << " ms";
    EXPECT_FALSE(out.detected);
    EXPECT_EQ(out.serialNumber, "");
    // The port is free as soon as the probe returned.
    EXPECT_NO_THROW(tSerial(sim.path(), 115200, 200));
    // Nothing goes out after the stop but the way back to run mode.
    if (c.asksBack) {
      EXPECT_TRUE(sim.waitForLine("AT+CONFIG=0", 2000, 3));
    }
    const std::vector<std::string> lines = sim.lines();
    for (size_t i = sentBefore; i < lines.size(); i++) EXPECT_EQ(lines[i], "AT+CONFIG=0") << "line " << i;
    if (!c.cutWhen) {
      EXPECT_TRUE(lines.empty());
    }
    if (c.switchedToConfig) {
      EXPECT_TRUE(nTest::waitUntil([&] { return sim.mode() == tSim::tMode::run; }, 2s));
    }
  }
}

// A port that sends bytes without line ends (another device, another rate, line noise)
// costs the probe no more than a silent one: the two are probed side by side, and the
// talking one is asked the same lines.
TEST(DetectPort, ATalkingPortTakesNoLongerThanASilentOne) {
  // Both probes log at once. Without a target the toolkit makes one on the first
  // log call, unlocked, and two threads at once may each make one: one is leaked.
  nTest::tLogCapture log;
  struct tRun {
    tSim sim;
    tStopSignal stop;
    std::atomic<bool> ended{false};
    tDef out;
    std::thread thread;
  };
  tRun silent, talking;
  silent.sim.setBehaviour(tSim::tBehaviour::silent);
  talking.sim.setBehaviour(tSim::tBehaviour::talking);
  for (tRun* run : {&silent, &talking}) {
    run->thread = std::thread([run] {
      run->out = tSerialDetector().detectPort(inputFor(run->sim.path()), &run->stop);
      run->ended = true;
    });
  }
  EXPECT_TRUE(nTest::waitUntil([&] { return silent.ended.load(); }, 60s));
  // The old probe read each window's bytes in calls of up to 64 KiB: seconds per query.
  EXPECT_TRUE(nTest::waitUntil([&] { return talking.ended.load(); }, 2s));
  for (tRun* run : {&silent, &talking}) {
    run->stop.raise();
    run->thread.join();
    EXPECT_FALSE(run->out.detected);
  }
  EXPECT_EQ(talking.sim.lines(), silent.sim.lines());
}

// A receiver whose PROTOCOL is MAVLink, ASTERIX or bytes without line ends streams in run
// mode without line ends, its replies behind the stream bytes. Probed side by side with the
// same receiver streaming text, it is found as soon, with the same record, asked the same lines.
TEST(DetectPort, AStreamingReceiverIsFoundAsSoonAsATextOne) {
  nTest::tLogCapture log;
  const struct {
    const char* name;
    const char* protocol;
    unsigned pace;  // bytes per ms; 0 the simulator's moderate pace
    const char* baudSetting;
    uint32_t baud;
  } cases[] = {
      {"MAVLink at full pace", "1", 12, "0", 115200},
      {"ASTERIX at a moderate pace", "2", 0, "0", 115200},
      {"bytes without line ends at full pace", "3", 12, "0", 115200},
      {"ASTERIX at full pace at 921600", "2", 12, "1", 921600},
      {"MAVLink at full pace at 3000000", "1", 12, "2", 3000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct tRun {
      tSim sim;
      std::chrono::steady_clock::duration took{};
      std::atomic<bool> ended{false};
      tDef out;
      std::thread thread;
    };
    tRun text, streaming;
    streaming.sim.setValue("PROTOCOL", c.protocol);
    streaming.sim.setStreamPace(c.pace);
    for (tRun* run : {&text, &streaming}) {
      run->sim.setStrictBaud(true);
      run->sim.setValue("BAUDRATE", c.baudSetting);
      run->thread = std::thread([run] {
        const auto t0 = std::chrono::steady_clock::now();
        run->out = tSerialDetector().detectPort(inputFor(run->sim.path()));
        run->took = std::chrono::steady_clock::now() - t0;
        run->ended = true;
      });
    }
    for (tRun* run : {&text, &streaming}) {
      EXPECT_TRUE(nTest::waitUntil([&] { return run->ended.load(); }, 60s));
      run->thread.join();
    }
    EXPECT_TRUE(streaming.out.detected);
    EXPECT_EQ(streaming.out.baud, c.baud);
    EXPECT_EQ(streaming.out.serialNumber, text.out.serialNumber);
    EXPECT_EQ(streaming.out.device, text.out.device);
    EXPECT_LT(streaming.took, text.took + 500ms)
        << std::chrono::duration_cast<std::chrono::milliseconds>(streaming.took).count() << " ms against "
        << std::chrono::duration_cast<std::chrono::milliseconds>(text.took).count();
    EXPECT_EQ(nTest::collapseRepeats(streaming.sim.lines()), nTest::collapseRepeats(text.sim.lines()));
    EXPECT_EQ(nTest::queriesOf(streaming.sim.lines()), nTest::queriesOf(text.sim.lines())) << "each query asked once";
    EXPECT_EQ(streaming.sim.mode(), tSim::tMode::run);
  }
}
