#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "src/serial.h"
#include "sim_receiver.h"
#include "device/vexa.h"
// clang-format off

using nTest::tSimReceiver;
using nTest::collapseRepeats;
// clang-format on
using tMode = tSimReceiver::tMode;
using namespace std::chrono;

namespace {

struct tLink {
  tSimReceiver sim{false};
  std::unique_ptr<tSerial> port;
  explicit tLink(unsigned baud = 115200, bool strict = false) {
    sim.setStrictBaud(strict);
    if (baud == 921600) sim.setValue("BAUDRATE", "1");
    if (baud == 3000000) sim.setValue("BAUDRATE", "2");
    port = std::make_unique<tSerial>(sim.path(), (int)baud, 200);
  }
};

// clang-format off
long msSince(steady_clock::time_point t0) { return (long)duration_cast<milliseconds>(steady_clock::now() - t0).count(); }
// clang-format on

}  // namespace

TEST(Vexa, QuerySkipsTrafficAndReadsValue) {
  tLink l;
  l.sim.setStreaming(true);
  l.sim.setTrafficBeforeReply(true);
  l.sim.setValue("BAUDRATE", "2");
  tVexa v(*l.port);
  std::string value = "old";
  EXPECT_TRUE(v.queryCmd("BAUDRATE", value));
  EXPECT_EQ(value, "2");
  EXPECT_FALSE(v.queryCmd("NO_SUCH_SETTING", value));
  EXPECT_EQ(value, "2");
}

TEST(Vexa, ErrorRepliesEndEachAttemptAtOnce) {
  tLink l;
  l.sim.setBehaviour(tSimReceiver::tBehaviour::errorAlways);
  tVexa v(*l.port);
  std::string value;
  auto t0 = steady_clock::now();
  EXPECT_FALSE(v.queryCmd("SERIAL_NUMBER", value));
  EXPECT_LT(msSince(t0), 2000);  // five quick refusals, not five 500 ms windows
  EXPECT_EQ(l.sim.countLine("AT+SERIAL_NUMBER?"), 5u);
}

// Slow: five full 500 ms windows.
TEST(Vexa, SilenceFailsAfterFiveWindows) {
  tLink l;
  l.sim.setBehaviour(tSimReceiver::tBehaviour::silent);
  tVexa v(*l.port);
  std::string value;
  auto t0 = steady_clock::now();
  EXPECT_FALSE(v.isInRun());
  EXPECT_GE(msSince(t0), 2400);
  EXPECT_EQ(l.sim.countLine("AT+CONFIG?"), 5u);
}

TEST(Vexa, FlagQueries) {
  tLink l;
  std::mutex mutex;  // the answer is read on the simulator's thread
  std::string config = "0";
  auto answer = [&](const std::string& a) {
    std::lock_guard<std::mutex> lock(mutex);
    config = a;
  };
  l.sim.setLineHandler([&](tSimReceiver& s, const std::string& line) {
    if (line != "AT+CONFIG?") return false;
    std::lock_guard<std::mutex> lock(mutex);
    s.sendLine("AT+CONFIG=" + config);
    return true;
  });
  tVexa v(*l.port);
  struct {
    std::string answer;
    bool inRun, inConfig;
  } cases[] = {{"0", true, false}, {"1", false, true}, {"2", false, false}, {"", false, false}};
  for (auto& c : cases) {
    answer(c.answer);
    EXPECT_EQ(v.isInRun(), c.inRun) << c.answer;
    EXPECT_EQ(v.isInConfig(), c.inConfig) << c.answer;
  }
  bool flag = true;
  answer("yes");
  EXPECT_FALSE(v.queryCmd("CONFIG", flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(v.isInRun() == false && v.isInBoot() == false);
}

// Configuration mode speaks 115200 whatever the run-mode rate: a strict receiver drops
// everything sent at any other speed.
TEST(Vexa, ConfigRoundTripAtEveryRunRate) {
  for (unsigned baud : {115200u, 921600u, 3000000u}) {
    tLink l(baud, true);
    tVexa v(*l.port);
    ASSERT_TRUE(v.runToConfig()) << baud;
    EXPECT_EQ(l.sim.mode(), tMode::config);
    EXPECT_EQ(l.port->getBaud(), 115200u);
    std::string sn;
    EXPECT_TRUE(v.queryCmd("SERIAL_NUMBER", sn));
    EXPECT_TRUE(v.configToRun());
    EXPECT_EQ(l.sim.mode(), tMode::run);
    EXPECT_EQ(l.port->getBaud(), baud);
    // Once switched, the receiver no longer hears the rest of a burst sent at the old rate.
    EXPECT_EQ(collapseRepeats(l.sim.lines()),
              (std::vector<std::string>{"AT+CONFIG?", "AT+CONFIG=1", "AT+CONFIG?", "AT+SERIAL_NUMBER?", "AT+CONFIG?",
                                        "AT+CONFIG=0", "AT+CONFIG?"}))
        << baud;
  }
}

TEST(Vexa, ModeChangeEdges) {
  {
    // Already in configuration mode: nothing sent but the query, and no rate noted.
    tLink l(921600);
    l.sim.setMode(tMode::config);
    tVexa v(*l.port);
    EXPECT_TRUE(v.runToConfig());
    EXPECT_EQ(l.sim.lines(), std::vector<std::string>{"AT+CONFIG?"});
    EXPECT_TRUE(v.configToRun());
    EXPECT_EQ(l.port->getBaud(), 921600u);  // savedBaud 0: rate left alone
  }
  {
    // A receiver that ignores the switch: false, and the port back at its run rate.
    tLink l(921600, true);
    l.sim.setLineHandler([](tSimReceiver&, const std::string& line) { return line == "AT+CONFIG=1"; });
    tVexa v(*l.port);
    EXPECT_FALSE(v.runToConfig());
    EXPECT_EQ(l.port->getBaud(), 921600u);
    EXPECT_TRUE(v.isInRun());
  }
  {
    // Leaving configuration mode after the receiver already left on its own still restores the rate.
    tLink l(3000000, true);
    tVexa v(*l.port);
    ASSERT_TRUE(v.runToConfig());
    l.sim.setMode(tMode::run);
    EXPECT_TRUE(v.configToRun());
    EXPECT_EQ(l.port->getBaud(), 3000000u);
    EXPECT_TRUE(v.isInRun());
  }
}

// Slow: the resets wait 2 s and 4 s as a real receiver needs.
TEST(Vexa, BootloaderRoundTripWithReenumeration) {
  tLink l;
  l.sim.setReplugOnReset(true);
  tVexa v(*l.port);
  EXPECT_TRUE(v.toBoot());
  EXPECT_EQ(l.sim.mode(), tMode::boot);
  EXPECT_TRUE(l.port->isOpen());  // reopened on the new device
  EXPECT_TRUE(v.isInBoot());
  EXPECT_FALSE(v.isInRun());  // the bootloader knows no CONFIG
  EXPECT_TRUE(v.bootToRun());
  EXPECT_EQ(l.sim.mode(), tMode::run);
  EXPECT_GE(l.sim.countLine("AT+REBOOT_BOOTLOADER"), 1u);  // the reset may cut the burst short
  EXPECT_GE(l.sim.countLine("AT+LOCK=0"), 1u);
}

TEST(Vexa, SetAndExecCommands) {
  tLink l;
  tVexa v(*l.port);
  EXPECT_TRUE(v.setCmd("GNSS", "0"));
  std::string value;
  EXPECT_TRUE(l.sim.getValue("GNSS", value));
  EXPECT_EQ(value, "0");
  EXPECT_TRUE(v.execCmd("SETTINGS_DEFAULT", {}));
  EXPECT_TRUE(v.execCmd("SETTINGS_DEFAULT", {"A", "B"}));
  EXPECT_FALSE(v.execCmd("NOT_A_COMMAND", {}));
  auto lines = l.sim.lines();
  EXPECT_EQ(lines, (std::vector<std::string>{"AT+GNSS=0", "AT+SETTINGS_DEFAULT", "AT+SETTINGS_DEFAULT,A,B",
                                             "AT+NOT_A_COMMAND"}));
  l.sim.setMode(tMode::boot);
  EXPECT_FALSE(v.setCmd("GNSS", "1"));
}

TEST(Vexa, FirmwareVersion) {
  struct {
    std::string value;
    bool ok;
    uint32_t number;
    std::string text;  // up to 11 characters, the rest must be zero
  } cases[] = {
      {"1234567 (beta)", true, 1234567, "beta"},
      {"1234567", true, 1234567, ""},
      {"10203 (ABCDEFGHIJKLMNOP)", true, 10203, "ABCDEFGHIJK"},
      {"10203 (ABCDEFGHIJK)", true, 10203, "ABCDEFGHIJK"},
      {"7 )x(", true, 7, ""},  // closing before opening: no text
      {"7 (open", true, 7, ""},
      {"x1", false, 0, ""},
      {"-5", false, 0, ""},
      {" 5", false, 0, ""},
      {"99999999999", false, 0, ""},
  };
  tLink l;
  tVexa v(*l.port);
  for (auto& c : cases) {
    l.sim.setValue("FIRMWARE_VERSION", c.value);
    _tVersion ver;
    std::memset(&ver, 0x55, sizeof ver);
    ASSERT_EQ(v.getFirmwareVersion(ver), c.ok) << c.value;
    if (!c.ok) continue;
    EXPECT_EQ(ver.number, c.number);
    std::string text(ver.text, sizeof ver.text);
    EXPECT_EQ(text, c.text + std::string(sizeof ver.text - c.text.size(), '\0')) << c.value;
  }
}

TEST(Vexa, SettingDescriptionsFromHelp) {
  tLink l;
  // clang-format off
  l.sim.setHelpLines({"Vexa Sim", "AT+IGNORED=1 [before the settings]", "SETTINGS:",
                      "AT+GNSS=<0..1> [GNSS receiver on]", "  AT+SQUAWK=<0..7777> [...] [Squawk code] more",
                      "no command here [x]", "AT+OPEN=1 [runs to the end", "AT+PLAIN=1 text] tail", "AT+BARE",
                      "COMMANDS:", "AT+SETTINGS_DEFAULT [Restore defaults]"});
  // clang-format on
  tVexa v(*l.port);
  auto list = v.getSettingDescriptions();
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& d : list) got.push_back({d.name, d.description});
  // clang-format off
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"GNSS", "GNSS receiver on"},
                                                                    {"SQUAWK", "Squawk code"},
                                                                    {"OPEN", "runs to the end"},
                                                                    {"PLAIN", "AT+PLAIN=1 text"},
                                                                    {"BARE", "AT+BARE"}}));
  // clang-format on
  // An empty line ends the listing early.
  l.sim.setHelpLines({"SETTINGS:", "AT+A=1 [a]", "", "AT+B=1 [b]", "COMMANDS:"});
  list = v.getSettingDescriptions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "A");
}

// A receiver that streams on and never answers the help request: the listing still ends.
TEST(Vexa, SettingDescriptionsEndUnderEndlessTraffic) {
  tLink l;
  l.sim.setStreaming(true);
  l.sim.setLineHandler([](tSimReceiver&, const std::string& line) { return line == "AT+HELP"; });
  tVexa v(*l.port);
  auto t0 = steady_clock::now();
  EXPECT_TRUE(v.getSettingDescriptions().empty());
  EXPECT_LT(msSince(t0), 15000);
}

// A receiver streaming binary frames in run mode sends each reply whole behind the stream
// bytes it had on the line: every reply is taken from there, at its first attempt.
TEST(Vexa, RepliesBehindStreamBytesAreTaken) {
  std::string mavlinkLike = "\xFE\x26\x07\x01\xC8\xF6";
  for (int i = 0; i < 38; i++) mavlinkLike += (char)(i * 37 + 0x41);  // 'A', 'L', 0xC0 and the like
  mavlinkLike += "\r\x0A\xC0" "AT";  // a line end by chance, and a stray "AT"
  const struct {
    const char* name;
    std::string stream;
    const char* onlyBefore;  // the reply to this line alone; null: every reply
  } cases[] = {
      {"binary frames", mavlinkLike, nullptr},
      {"bytes without line ends", std::string(300, 'q') + "AT+Q", nullptr},
      // 70 kB are read a byte at a time: on a busy machine that is much of a 100 ms window, so
      // only the query's reply gets them.
      {"a line longer than a line read takes", std::string(70000, '\x15'), "AT+SERIAL_NUMBER?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tLink l;
    const std::string stream = c.stream;
    const std::string onlyBefore = c.onlyBefore ? c.onlyBefore : "";
    l.sim.setLineHandler([stream, onlyBefore](tSimReceiver& s, const std::string& line) {
      if (onlyBefore.empty() || line == onlyBefore) s.sendRaw(stream);
      return false;  // the reply itself as usual
    });
    tVexa v(*l.port);
    std::string value;
    const auto t0 = steady_clock::now();
    EXPECT_TRUE(v.queryCmd("SERIAL_NUMBER", value));
    EXPECT_EQ(value, "0312345678");
    EXPECT_TRUE(v.isInRun());
    EXPECT_FALSE(v.queryCmd("NO_SUCH_SETTING", value)) << "the error reply ends each attempt";
    EXPECT_TRUE(v.setCmd("GNSS", "0"));
    EXPECT_TRUE(v.execCmd("SETTINGS_DEFAULT", {}));
    EXPECT_LT(msSince(t0), 2000) << "no attempt waited out its window";
    EXPECT_EQ(l.sim.countLine("AT+SERIAL_NUMBER?"), 1u);
    EXPECT_EQ(l.sim.countLine("AT+CONFIG?"), 1u);
    EXPECT_EQ(l.sim.countLine("AT+NO_SUCH_SETTING?"), 5u);
  }
}
