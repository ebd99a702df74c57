#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kbf_fixture.h"
#include "sim_link.h"
#include "updater_lib.h"

using nTest::fromHex;
using nTest::makeKbf;
using nTest::tKbfFixture;
using nTest::tSimLink;
using nTest::tSimNode;

namespace {

// A receiver whose ids match the container; host with a DEVICE behind when tunnel.
void setUp(tSimLink& link, const tKbfFixture& fx, bool tunnel) { nTest::matchContainer(link.m_sim, fx, tunnel); }

// Requests (all that arrived, or only those the receiver took) against the
// generator's expected list.
void expectRequests(const std::vector<nTest::tSimRequest>& got, const nlohmann::json& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_EQ(got[i].m_node == tSimNode::host ? "host" : "device", expected[i]["to"].get<std::string>());
    EXPECT_EQ(got[i].m_cmd, expected[i]["cmd"].get<int>());
    EXPECT_EQ(got[i].m_payload, fromHex(expected[i]["payload"]));
  }
}

void expectTranscript(const tSimLink& link, const nlohmann::json& expected) {
  expectRequests(link.m_sim.requests(), expected);
}

bool wrote(const tSimLink& l, const std::string& text) {
  return std::search(l.m_written.begin(), l.m_written.end(), text.begin(), text.end()) != l.m_written.end();
}

void dumpOnFailure(const tSimLink& link) {
  if (!::testing::Test::HasFailure()) return;
  for (const auto& l : link.m_log) printf("log: %s\n", l.c_str());
  for (const auto& e : link.m_sim.errors()) printf("sim error: %s\n", e.c_str());
}

}  // namespace

TEST(UpdaterRun, FullUpdateThroughTunnel) {
  auto fx = makeKbf(3);
  tSimLink link;
  setUp(link, fx, true);
  ASSERT_TRUE(link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes));
  EXPECT_TRUE(link.m_sim.errors().empty());
  expectTranscript(link, fx.m_manifest["transcriptTunnel"]);
  ASSERT_FALSE(link.m_progress.empty());
  EXPECT_EQ(link.m_progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(link.m_progress.begin(), link.m_progress.end()));
  dumpOnFailure(link);
}

// Plain receivers (no DEVICE behind the host) in every container format.
class UpdaterRunFormats : public ::testing::TestWithParam<int> {};

TEST_P(UpdaterRunFormats, FullUpdateOfPlainReceiver) {
  auto fx = makeKbf(GetParam());
  tSimLink link;
  setUp(link, fx, false);
  ASSERT_TRUE(link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes));
  EXPECT_TRUE(link.m_sim.errors().empty());
  expectTranscript(link, fx.m_manifest["transcriptPlain"]);
  // The container's HOST block does not apply here and takes no share.
  EXPECT_TRUE(link.hasLog("HOST uC block not used: the receiver has no DEVICE behind its host"));
  ASSERT_FALSE(link.m_progress.empty());
  EXPECT_EQ(link.m_progress.back(), 100);
  dumpOnFailure(link);
}

INSTANTIATE_TEST_SUITE_P(Formats, UpdaterRunFormats, ::testing::Values(1, 2, 3));

// Which request sequences each container shape produces, as the generator expects them.
TEST(UpdaterRun, ContainerShapes) {
  const struct {
    const char* variant;
    bool tunnel;
  } cases[] = {
      {"host-only", true},       // the DEVICE bootloader is never entered
      {"nvcm1-empty", false},    // NVCM1 passes skipped, end follows the NVCM0 verify
      {"wifi-only", false},      // the three stages of the Wi-Fi module alone
      {"no-whole-part", false},  // one block shorter than a part: one short part
      {"remainders", false},     // every block ends in a shorter part, sent last
      {"remainders", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    auto fx = makeKbf(3, c.variant);
    tSimLink link;
    setUp(link, fx, c.tunnel);
    EXPECT_TRUE(link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes));
    EXPECT_TRUE(link.m_sim.errors().empty());
    expectTranscript(link, fx.m_manifest[c.tunnel ? "transcriptTunnel" : "transcriptPlain"]);
    EXPECT_EQ(link.m_sim.atLines().back(), "AT+LOCK=0");
    dumpOnFailure(link);
  }
}

// A quick update skips components whose versions already match, and still
// counts them done.
TEST(UpdaterRun, QuickUpdateSkipsEqualVersions) {
  auto fx = makeKbf(3, "no-host");
  tSimLink link;
  setUp(link, fx, false);
  auto& dev = link.m_sim.info(tSimNode::host);
  for (const auto& b : fx.m_manifest["blocks"]) {
    const uint32_t v = b["versionNumber"];
    switch (b["type"].get<int>()) {
      case 7:
        dev.m_ucVersion = v;
        break;
      case 9:
        dev.m_tiVersion = v;
        break;
      case 4:
        dev.m_fpgaVersion = v;
        break;
      case 3:
        if (dev.m_wifiVersion == 1) dev.m_wifiVersion = v;
        break;
    }
  }
  dev.m_tiVersion += 1;  // only the TI chip differs
  ASSERT_TRUE(link.run(UPDATER_OP_QUICK_UPDATE, fx.m_bytes));
  std::vector<int> cmds;
  for (const auto& r : link.m_sim.requests()) cmds.push_back(r.m_cmd);
  EXPECT_EQ(cmds, (std::vector<int>{0, 1, 64, 65, 65, 65, 66}));
  EXPECT_EQ(link.m_progress.back(), 100);
  EXPECT_TRUE(link.hasLog("\tuC: 0.0.80.7 (uc)")) << "equal version: no arrow";
  dumpOnFailure(link);
}

// The short operations end where they should.
TEST(UpdaterRun, ShortOperations) {
  struct tCase {
    const char* name;
    uint32_t op;
    bool startInBoot;
    bool silentBoot;
    std::vector<std::string> atLines;
    size_t requests;
    int closes;
  } cases[] = {
      {"lock", UPDATER_OP_LOCK, true, false, {"AT+LOCK=1"}, 0, 0},
      {"leave boot", UPDATER_OP_LEAVE_BOOT, true, false, {"AT+LOCK=0"}, 0, 1},
      {"info", UPDATER_OP_INFO, true, false, {"AT+BOOT?", "AT+BOOT?", "AT+LOCK=1"}, 1, 0},
      {"enter boot from application",
       UPDATER_OP_ENTER_BOOT,
       false,
       false,
       {"AT+BOOT?", "AT+BOOT?", "AT+REBOOT_BOOTLOADER", "AT+BOOT?", "AT+BOOT?"},
       0,
       1},
      {"configuration mode", UPDATER_OP_CONFIG, false, true, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tSimLink link;
    link.m_sim.setInBootloader(c.startInBoot);
    link.m_sim.faults().m_silentBoot = c.silentBoot;
    EXPECT_TRUE(link.run(c.op, {}));
    EXPECT_EQ(link.m_sim.requests().size(), c.requests);
    EXPECT_EQ(link.m_closes, c.closes);
    if (c.op == UPDATER_OP_CONFIG) {
      // Silence for 2 s, then the configuration burst at 115200 baud.
      const auto lines = link.m_sim.atLines();
      ASSERT_GE(lines.size(), 5u);
      EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
                (std::vector<std::string>{"AT+CONFIG=1", "AT+CONFIG=1", "AT+CONFIG=1", "AT+CONFIG?"}));
      EXPECT_EQ(link.m_bauds, std::vector<uint32_t>{115200});
      EXPECT_TRUE(link.hasLog("Putting device into CONFIG mode..."));
    } else {
      EXPECT_EQ(link.m_sim.atLines(), c.atLines);
    }
    dumpOnFailure(link);
  }
}

// A configuration answer of "AT+CONFIG=0" starts the run over from the boot query.
TEST(UpdaterRun, ConfigModeRefusedStartsOver) {
  tSimLink link;
  link.m_sim.faults().m_silentBoot = true;
  int configQueries = 0;
  link.m_sim.setAtHandler([&](nTest::tSimBootloader& sim, const std::string& line, std::vector<std::string>& reply) {
    if (line != "AT+CONFIG?") return false;
    // First time: refused; then the receiver answers its boot query.
    reply.push_back(++configQueries == 1 ? "AT+CONFIG=0" : "AT+CONFIG=1");
    if (configQueries == 1) sim.faults().m_silentBoot = false;
    return true;
  });
  link.m_sim.setInBootloader(true);
  ASSERT_TRUE(link.run(UPDATER_OP_ENTER_BOOT, {}));
  EXPECT_EQ(configQueries, 1);
  EXPECT_EQ(link.m_sim.atLines().back(), "AT+BOOT?");
  dumpOnFailure(link);
}

// Runs that must end with false and the reason in the log, without hanging.
TEST(UpdaterRun, FaultRunsEndCleanly) {
  struct tCase {
    const char* name;
    const char* variant;
    std::function<void(tSimLink&)> arrange;
    std::string logLine;  // expected exactly
    size_t maxRequests;   // nothing is sent after the failure
  } cases[] = {
      {"retries used up", "full",
       [](tSimLink& l) {
         l.m_sim.faults().m_corruptReplies = -1;
         l.m_sim.faults().m_corruptCmd = 49;
       },
       "ERR: Maximum number of retries reached", 7 + 20},
      {"fatal status", "full",
       [](tSimLink& l) {
         l.m_sim.faults().m_statusReplies = 1;
         l.m_sim.faults().m_statusCmd = 48;
         l.m_sim.faults().m_status = 2;
       },
       "UB ERROR: 30 - 00000002", 3},
      {"wrong hardware id", "wrong-hw", [](tSimLink&) {}, "Product/hardware ID mismatch!\nKBF: 7 / 598\nDev: 7 / 515",
       1},
      {"bad part CRC", "bad-part-crc", [](tSimLink&) {}, "ERR: DEVICE uC PRG", 12},
      {"part CRC with a high half", "part-crc-high", [](tSimLink&) {}, "ERR: DEVICE uC PRG BEGIN", 11},
      {"block without data", "empty-block", [](tSimLink&) {}, "ERR: Block 1 holds no data", 10},
      {"NVCM0 without pages", "nvcm0-tiny", [](tSimLink&) {}, "ERR: FPGA BEGIN", 100},
      {"protocol too new", "full", [](tSimLink& l) { l.m_sim.info(tSimNode::host).m_protocolId = 7; },
       "ERR: Unsupported protocol id: 7, expected max: 6", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fx = makeKbf(3, c.variant);
    tSimLink link;
    setUp(link, fx, true);
    link.m_sim.info(tSimNode::host).m_hardwareId = 515;
    link.m_sim.info(tSimNode::device).m_hardwareId = 515;
    link.m_sim.setInBootloader(true);
    c.arrange(link);
    EXPECT_FALSE(link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes, true, [](tSimLink& l) { return l.m_steps > 200000; }));
    EXPECT_LT(link.m_steps, 200000u) << "ended by itself, not by the cancel bound";
    EXPECT_TRUE(link.hasLog(c.logLine));
    EXPECT_LE(link.m_sim.requests().size(), c.maxRequests);
    EXPECT_EQ(link.m_sim.atLines().back(), "AT+LOCK=1") << "nothing more after a failure";
    dumpOnFailure(link);
  }
}

// Twenty bad replies to one packet are survived with identical resends at
// least 500 ms apart; the twenty-first ends the run.
TEST(UpdaterRun, ResendLimit) {
  for (int bad : {20, 21}) {
    SCOPED_TRACE(bad);
    auto fx = makeKbf(3, "device-uc-only");
    tSimLink link;
    setUp(link, fx, false);
    link.m_sim.faults().m_corruptReplies = bad;
    link.m_sim.faults().m_corruptCmd = 49;
    EXPECT_EQ(link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes), bad == 20);
    EXPECT_EQ(link.hasLog("ERR: Maximum number of retries reached"), bad == 21);
    const auto reqs = link.m_sim.requests();
    ASSERT_GE(reqs.size(), 3u + bad);
    // Requests 3..: part 0 and its resends.
    for (int i = 1; i <= bad && i < 21; ++i) {
      EXPECT_EQ(reqs[3 + i].m_payload, reqs[3].m_payload) << i;
      EXPECT_GE(reqs[3 + i].m_timeMs - reqs[2 + i].m_timeMs, 500u) << i;
    }
    if (bad == 21) {
      EXPECT_EQ(reqs.size(), 3u + 21u);
    }
    dumpOnFailure(link);
  }
}

// A cancel stops the run after the step under way; nothing follows it.
TEST(UpdaterRun, CancelDuringHostProgramming) {
  auto fx = makeKbf(3);
  tSimLink link;
  setUp(link, fx, true);
  size_t atCancel = 0;
  const bool ok = link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes, true, [&](tSimLink& l) {
    const auto reqs = l.m_sim.requests();
    if (reqs.size() < 5 || atCancel) return atCancel != 0;
    atCancel = reqs.size();
    return true;
  });
  EXPECT_FALSE(ok);
  ASSERT_EQ(atCancel, 5u);
  EXPECT_EQ(link.m_sim.requests().size(), atCancel);
  EXPECT_EQ(link.m_sim.requests().back().m_cmd, 49);
  EXPECT_EQ(link.m_sim.atLines().back(), "AT+LOCK=1") << "no unlock after a cancel";
}

// A receiver that falls silent leaves the run waiting; the cancel ends it.
TEST(UpdaterRun, SilenceIsEndedByCancel) {
  auto fx = makeKbf(3);
  tSimLink link;
  setUp(link, fx, false);
  link.m_sim.faults().m_answerSlipRequests = 4;
  EXPECT_FALSE(link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes, false, [](tSimLink& l) { return l.m_steps >= 3000; }));
  EXPECT_EQ(link.m_steps, 3000u);
  EXPECT_EQ(link.m_sim.requests().size(), 5u) << "the unanswered part is not resent";
}

// Receiver chatter and refused lines do not disturb a run.
TEST(UpdaterRun, LogLinesAndAtErrors) {
  auto fx = makeKbf(3, "device-uc-only");
  tSimLink link;
  setUp(link, fx, false);
  link.m_sim.faults().m_logLine = "booting fine";
  link.m_sim.faults().m_atErrors = 1;  // the first AT+BOOT? is refused and resent
  ASSERT_TRUE(link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes));
  EXPECT_TRUE(link.hasLog("\tuC log:booting fine"));
  EXPECT_TRUE(link.hasLog("Resending last packet"));
  EXPECT_TRUE(link.hasLog("uC error: AT+ERROR (Command not found)"));
  expectTranscript(link, fx.m_manifest["transcriptPlain"]);
}

// Hello answers that are short or from an older protocol.
TEST(UpdaterRun, HelloVariants) {
  {
    // Ids present, versions cut off: zero-filled, so the quick update programs.
    auto fx = makeKbf(3, "device-uc-only");
    tSimLink link;
    setUp(link, fx, false);
    link.m_sim.info(tSimNode::host).m_helloLength = 28;
    ASSERT_TRUE(link.run(UPDATER_OP_QUICK_UPDATE, fx.m_bytes));
    EXPECT_TRUE(link.hasLogStartingWith("\tuC: 0.0.0.0 () -> "));
    expectTranscript(link, fx.m_manifest["transcriptPlain"]);
  }
  {
    // Not even the ids: a mismatch, never a read past the answer.
    auto fx = makeKbf(3, "device-uc-only");
    tSimLink link;
    setUp(link, fx, false);
    link.m_sim.info(tSimNode::host).m_helloLength = 10;
    EXPECT_FALSE(link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes));
    EXPECT_TRUE(link.hasLog("Product/hardware ID mismatch!\nKBF: 7 / 515\nDev: 0 / 0"));
  }
  {
    // Protocol 3 ignores the device-behind word: a plain receiver.
    auto fx = makeKbf(3);
    tSimLink link;
    setUp(link, fx, true);
    link.m_sim.info(tSimNode::host).m_protocolId = 3;
    ASSERT_TRUE(link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes));
    expectTranscript(link, fx.m_manifest["transcriptPlain"]);
  }
}

TEST(UpdaterRun, RefusedBeforeSending) {
  auto fx = makeKbf(3);
  tSimLink link;
  _tUpdaterCallbacks cb = *link.callbacks();
  cb.cbClose = nullptr;
  EXPECT_FALSE(
      updater(UPDATER_OP_FULL_UPDATE, fx.m_bytes.data(), (uint32_t)fx.m_bytes.size(), false, false, &cb, nullptr));
  EXPECT_TRUE(link.hasLog("cbGetMs, cbWrite, cbRead, cbReopen, cbClose can't be NULL"));
  EXPECT_FALSE(link.run(UPDATER_OP_NONE, fx.m_bytes));
  EXPECT_TRUE(link.hasLog("No op selected!\n"));
  EXPECT_FALSE(link.run(UPDATER_OP_FULL_UPDATE, {}));  // no container at all
  EXPECT_TRUE(link.m_written.empty());
}

// A container whose block chain is damaged is refused before a byte goes out:
// otherwise the blocks behind the damage would just look absent.
TEST(UpdaterRun, DamagedContainersAreRefusedBeforeSending) {
  const struct {
    const char* variant;
    const char* log;
  } cases[] = {
      {"header-crc-high", "ERR: KBF file damaged at block -1"},
      {"block-crc-high", "ERR: KBF file damaged at block 0"},
      {"zero-part-size", "ERR: KBF file damaged at block 0"},
      {"truncated", "ERR: KBF file damaged at block 8"},
      // Containers that would end with less than themselves programmed.
      {"no-blocks", "ERR: the firmware file holds no blocks: nothing to update"},
      {"two-ti", "ERR: KBF file holds more than one block of type 9"},
      {"device-uc-only,two-device-uc", "ERR: KBF file holds more than one block of type 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    auto fx = makeKbf(3, c.variant);
    tSimLink link;
    setUp(link, fx, true);
    EXPECT_FALSE(link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes));
    EXPECT_TRUE(link.hasLog(c.log));
    EXPECT_TRUE(link.m_written.empty());
  }
}

// The hello listing of the bootloader information: the component lines in
// their order, each file version taken from the block the listing names
// (first flash block for the Wi-Fi module, user code for the FPGA).
TEST(UpdaterRun, InfoListsTheComponents) {
  const struct {
    bool tunnel;
    std::vector<std::string> lines;
  } cases[] = {
      {false,
       {"Components:", "\tWIFI: 0.0.1 (wifi) -> 4.5.7 (v3.5-f)", "\tFPGA: 0.0.1 (fpga) -> 7.9.7 (v6.9-j)",
        "\tuC: 0.0.0.1 (uc) -> 0.0.80.107 (v7.1-b)", "\tTi: 0.0.0.1 (ti) -> 0.1.0.207 (v9.2-c)"}},
      {true, {"Components:", "\tHOST: 0.0.0.1 (uc) -> 0.0.90.7 (v8.0-a)"}},
  };
  auto fx = makeKbf(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tunnel ? "host with a DEVICE behind" : "plain receiver");
    tSimLink link;
    setUp(link, fx, c.tunnel);
    link.m_sim.setInBootloader(true);
    ASSERT_TRUE(link.run(UPDATER_OP_INFO, fx.m_bytes, false));
    EXPECT_TRUE(link.hasLog("Bootloader version: 10203 (boot-1.2.3), product id: 7, hw id: 515"));
    const auto at = std::find(link.m_log.begin(), link.m_log.end(), "Components:");
    ASSERT_NE(at, link.m_log.end());
    EXPECT_EQ(std::vector<std::string>(at, link.m_log.end()), c.lines);
    EXPECT_EQ(link.m_sim.requests().size(), 1u) << "the hello only";
    dumpOnFailure(link);
  }
}

// The AT states that wait for an answer give up on their own.
TEST(UpdaterRun, UnansweredAtStatesAreFatal) {
  const struct {
    uint32_t op;
    const char* swallowed;
    bool inBoot;
    const char* log;
  } cases[] = {
      {UPDATER_OP_LOCK, "AT+LOCK=1", true, "ERR: No response from BOOT mode"},
      {UPDATER_OP_CONFIG, "AT+CONFIG?", false, "ERR: No response from CONFIG mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swallowed);
    tSimLink link;
    link.m_sim.setInBootloader(c.inBoot);
    link.m_sim.faults().m_silentBoot = !c.inBoot;
    const std::string swallowed = c.swallowed;
    link.m_sim.setAtHandler([swallowed](nTest::tSimBootloader&, const std::string& line, std::vector<std::string>&) {
      return line == swallowed;
    });
    EXPECT_FALSE(link.run(c.op, {}, false, [](tSimLink& l) { return l.m_steps > 100000; }));
    EXPECT_LT(link.m_steps, 100000u) << "ended by itself";
    EXPECT_TRUE(link.hasLog(c.log));
    EXPECT_EQ(link.m_sim.atLines().back(), c.swallowed) << "nothing sent after it";
  }
}

// Replies that do not answer the packet sent last: stray replies of another
// command, two answers to one packet (its late answer and the answer to its
// resend), and a resend request right after that. Each run either delivers
// every part, in the generator's order, or ends with its error line; never
// success with less.
TEST(UpdaterRun, UnmatchedRepliesNeverPassForProgress) {
  using nTest::tSimFaults;
  struct tCase {
    const char* name;
    const char* variant;
    bool tunnel;
    std::function<void(tSimFaults&)> arrange;
    bool ok;
    std::string logLine;     // logged in either case
    std::string extra = "";  // generator arguments
    // Never logged: an answer to the last part that comes while the end's is awaited
    // shows the run went a part ahead of its answers.
    std::string never = "";
  } cases[] = {
      // The FPGA first: a stray pass or data reply before the begin reply.
      {"stray 33 before 32", "fpga-only", false,
       [](tSimFaults& f) { f.m_strayBeforeCmd = 32, f.m_strayCmd = 33, f.m_strayReplies = 1; }, true,
       "Ignoring reply 21: waiting for 20"},
      {"stray 34 before 32", "fpga-only", false,
       [](tSimFaults& f) { f.m_strayBeforeCmd = 32, f.m_strayCmd = 34, f.m_strayReplies = 1; }, true,
       "Ignoring reply 22: waiting for 20"},
      // After the other components: the Wi-Fi's last block stays current.
      {"stray 34 after Wi-Fi", "full", false,
       [](tSimFaults& f) { f.m_strayBeforeCmd = 32, f.m_strayCmd = 34, f.m_strayReplies = 1; }, true,
       "Ignoring reply 22: waiting for 20"},
      {"stray end before 32", "full", true,
       [](tSimFaults& f) { f.m_strayBeforeCmd = 32, f.m_strayCmd = 36, f.m_strayReplies = 1; }, true,
       "Ignoring reply 24: waiting for 20"},
      {"stray reply before every part's", "device-uc-only", false,
       [](tSimFaults& f) { f.m_strayBeforeCmd = 49, f.m_strayCmd = 18, f.m_strayReplies = -1; }, true,
       "Ignoring reply 12: waiting for 31"},
      {"too many strays", "device-uc-only", false,
       [](tSimFaults& f) { f.m_strayBeforeCmd = 49, f.m_strayCmd = 48, f.m_strayReplies = 1, f.m_strayBurst = 21; },
       false, "ERR: No matching reply to the last packet"},
      // Replies that name their part: the second answer is waited out and
      // dropped as well, since a part's number holds within its block only.
      {"two answers, parts named", "device-uc-only", false,
       [](tSimFaults& f) {
         f.m_echoPart = true, f.m_answerDelayMs = 10, f.m_lateMs = 520, f.m_duplicateCmd = 49, f.m_duplicateAt = 1;
       },
       true, "Dropping late answers to the resent part"},
      {"two answers then a resend request, parts named", "device-uc-only", false,
       [](tSimFaults& f) {
         f.m_echoPart = true, f.m_answerDelayMs = 10, f.m_lateMs = 520, f.m_duplicateCmd = 49, f.m_duplicateAt = 1,
         f.m_resendAfterDuplicate = true;
       },
       true, "Dropping late answers to the resent part"},
      {"FPGA, through the tunnel", "full", true,
       [](tSimFaults& f) {
         f.m_echoPart = true, f.m_answerDelayMs = 10, f.m_lateMs = 520, f.m_duplicateCmd = 34, f.m_duplicateAt = 2,
         f.m_resendAfterDuplicate = true;
       },
       true, "Dropping late answers to the resent part"},
      {"Wi-Fi", "wifi-only", false,
       [](tSimFaults& f) {
         f.m_echoPart = true, f.m_answerDelayMs = 10, f.m_lateMs = 520, f.m_duplicateCmd = 18, f.m_duplicateAt = 3,
         f.m_resendAfterDuplicate = true;
       },
       true, "Dropping late answers to the resent part"},
      // Plain status replies: the second answer is waited out after a resend.
      {"two answers, plain replies", "device-uc-only", false,
       [](tSimFaults& f) { f.m_answerDelayMs = 10, f.m_lateMs = 520, f.m_duplicateCmd = 49, f.m_duplicateAt = 1; },
       true, "Dropping late answers to the resent part"},
      {"two answers then a resend request, plain replies", "device-uc-only", false,
       [](tSimFaults& f) {
         f.m_answerDelayMs = 10, f.m_lateMs = 520, f.m_duplicateCmd = 49, f.m_duplicateAt = 1,
         f.m_resendAfterDuplicate = true;
       },
       true, "Dropping late answers to the resent part"},
      // A late answer long after the one to the resend: still owed, still dropped.
      {"two answers 1500 ms apart, plain replies", "device-uc-only", false,
       [](tSimFaults& f) { f.m_answerDelayMs = 10, f.m_lateMs = 1500, f.m_duplicateCmd = 49, f.m_duplicateAt = 1; },
       true, "Dropping late answers to the resent part", "--scale 40", "Ignoring reply 31: waiting for 32"},
      {"TI through the tunnel, 1500 ms late, plain replies", "full", true,
       [](tSimFaults& f) {
         f.m_answerDelayMs = 10, f.m_lateMs = 1500, f.m_duplicateCmd = 65, f.m_duplicateAt = 1,
         f.m_resendAfterDuplicate = true;
       },
       true, "Dropping late answers to the resent part", "--scale 40", "Ignoring reply 41: waiting for 42"},
      {"TI through the tunnel, plain replies", "full", true,
       [](tSimFaults& f) {
         f.m_answerDelayMs = 10, f.m_lateMs = 520, f.m_duplicateCmd = 65, f.m_duplicateAt = 0,
         f.m_resendAfterDuplicate = true;
       },
       true, "Dropping late answers to the resent part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fx = makeKbf(3, c.variant, c.extra);
    tSimLink link;
    setUp(link, fx, c.tunnel);
    c.arrange(link.m_sim.faults());
    const bool ok = link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes, true, [](tSimLink& l) { return l.m_steps > 300000; });
    EXPECT_LT(link.m_steps, 300000u) << "ended by itself";
    EXPECT_EQ(ok, c.ok);
    EXPECT_TRUE(link.hasLog(c.logLine));
    if (!c.never.empty()) {
      EXPECT_FALSE(link.hasLog(c.never));
    }
    if (ok) {
      expectRequests(link.m_sim.takenOnce(), fx.m_manifest[c.tunnel ? "transcriptTunnel" : "transcriptPlain"]);
      EXPECT_EQ(link.m_progress.back(), 100);
    }
    EXPECT_TRUE(link.m_sim.errors().empty());
    dumpOnFailure(link);
  }
}

// A Wi-Fi block head resent after a damaged answer, whose first answer comes
// late, and the next head refused once: the late answer, at whatever time it
// comes, never passes for the next head's, so that head is sent again.
TEST(UpdaterRun, LateAnswerToAResentHeadNeverStandsForTheNextHead) {
  auto fx = makeKbf(3, "full");
  // Every few milliseconds: the answer lands in each gap between the exchanges.
  for (uint32_t lateMs = 500; lateMs <= 1500; lateMs += 3) {
    SCOPED_TRACE("late by " + std::to_string(lateMs) + " ms");
    tSimLink link;
    setUp(link, fx, false);
    link.m_sim.faults().m_answerDelayMs = 10;
    int heads = 0;
    link.m_sim.setReplyHook(
        [&heads, lateMs](nTest::tSimBootloader& s, nTest::tSimNode, uint8_t cmd, nTest::tSimReply& reply) {
          if (cmd != 17) return;
          if (heads == 1) {
            s.faults().m_lateNext = true;
            s.faults().m_lateMs = lateMs;
          }
          // The head after that copy's resend.
          if (heads == 3) reply.m_status = 1;
          ++heads;
        });
    const bool ok = link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes, true, [](tSimLink& l) { return l.m_steps > 300000; });
    ASSERT_TRUE(ok);
    expectRequests(link.m_sim.takenOnce(), fx.m_manifest["transcriptPlain"]);
    if (HasFailure()) {
      dumpOnFailure(link);
      break;
    }
  }
}

namespace {

// The receiver falls back to its traffic stream once the run waits for the answer
// it owes to a resent part: a line every 100 ms, read ahead of the bootloader's
// bytes, until the clock reaches m_untilUs.
struct tChatter {
  static constexpr uint64_t kEveryUs = 100000;
  static tChatter* s_on;
  tSimLink* m_link = nullptr;
  bool (*m_read)(uint8_t*, void*) = nullptr;
  uint64_t m_fromUs = 0, m_nextUs = 0, m_untilUs = 0;
  std::string m_pending;

  explicit tChatter(tSimLink& link, uint64_t forUs) : m_link(&link), m_untilUs(forUs) {
    m_read = link.editCallbacks().cbRead;
    link.editCallbacks().cbRead = read;
    s_on = this;
  }
  ~tChatter() { s_on = nullptr; }
  static bool read(uint8_t* byte, void* user) {
    tChatter& c = *s_on;
    tSimLink& l = *c.m_link;
    if (!c.m_fromUs && !l.m_log.empty() && l.m_log.back() == "Dropping late answers to the resent part") {
      c.m_fromUs = c.m_nextUs = l.m_us;
      c.m_untilUs += l.m_us;
    }
    if (c.m_fromUs && l.m_us >= c.m_nextUs && l.m_us < c.m_untilUs) {
      c.m_pending += "#A:4CA1B2,0,SIM4CA1,1000,48.35391,11.78609,32025,353,404,-1088,567,542,60,FFF,32025,3,CAFE\r\n";
      c.m_nextUs += kEveryUs;
    }
    if (!c.m_pending.empty()) {
      *byte = (uint8_t)c.m_pending.front();
      c.m_pending.erase(0, 1);
      l.m_us += 10;
      return true;
    }
    return c.m_read(byte, user);
  }
};
tChatter* tChatter::s_on = nullptr;

}  // namespace

// A part resent after a damaged answer whose first answer never comes, and the
// receiver back in its traffic stream (a line every 100 ms) from then on: the wait
// for that answer ends at its bound and the run goes on to its end, and a cancel
// during the wait ends the run at once.
TEST(UpdaterRun, ChattyLineAfterAResendNeitherHoldsTheRunNorDeafensCancel) {
  auto fx = makeKbf(3, "device-uc-only");
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "left to run");
    tSimLink link;
    setUp(link, fx, false);
    auto& f = link.m_sim.faults();
    f.m_answerDelayMs = 10, f.m_duplicateCmd = 49, f.m_duplicateAt = 1, f.m_lateMs = 1000000;
    // The stream ends long after any bound, so that a deaf wait still ends.
    tChatter chatter(link, 60000000);
    const uint64_t cancelAfterUs = 300000;
    const bool ok = link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes, true, [&](tSimLink& l) {
      return (cancel && chatter.m_fromUs && l.m_us >= chatter.m_fromUs + cancelAfterUs) || l.m_steps > 300000;
    });
    ASSERT_NE(chatter.m_fromUs, 0u) << "the run waited for the late answer";
    if (cancel) {
      EXPECT_FALSE(ok);
      EXPECT_LT(link.m_us, chatter.m_fromUs + cancelAfterUs + 200000) << "the run ended within 200 ms of the cancel";
      EXPECT_EQ(link.m_sim.requests().back().m_cmd, 49) << "nothing went out after the cancel";
    } else {
      EXPECT_TRUE(ok);
      expectRequests(link.m_sim.takenOnce(), fx.m_manifest["transcriptPlain"]);
      // The next request went out within the wait's bound, not once the stream ended.
      const auto reqs = link.m_sim.requests();
      auto next = std::find_if(reqs.begin(), reqs.end(),
                               [&](const nTest::tSimRequest& r) { return r.m_timeMs * 1000 > chatter.m_fromUs; });
      ASSERT_NE(next, reqs.end());
      EXPECT_LE(next->m_timeMs * 1000, chatter.m_fromUs + UPDATER_LATE_ANSWER_WAIT_MS * 1000 + 100000);
    }
    dumpOnFailure(link);
  }
}

// Components of the container that the run cannot reach or that lack blocks
// are named, the receiver still leaves its bootloader, and the run fails, also
// when a cancel ends the wait after the final unlock.
TEST(UpdaterRun, LeftOutComponentsFailTheRun) {
  const struct {
    const char* variant;
    bool tunnel;
    std::vector<std::string> lines;
  } cases[] = {
      {"no-host",
       true,
       {"ERR: DEVICE uC not updated: the DEVICE behind the host is reached only after a HOST block",
        "ERR: DEVICE Ti not updated: the DEVICE behind the host is reached only after a HOST block",
        "ERR: WIFI not updated: the DEVICE behind the host is reached only after a HOST block",
        "ERR: FPGA not updated: the DEVICE behind the host is reached only after a HOST block",
        "ERR: Nothing was updated"}},
      {"no-esp-flash", false, {"ERR: WIFI not updated: the container lacks its block of type 3"}},
      {"no-nvcm1", true, {"ERR: FPGA not updated: the container lacks its block of type 5"}},
  };
  for (const auto& c : cases) {
    for (const bool cancelAtTheEnd : {false, true}) {
      SCOPED_TRACE(std::string(c.variant) + (cancelAtTheEnd ? ", cancelled after the unlock" : ""));
      auto fx = makeKbf(3, c.variant);
      tSimLink link;
      setUp(link, fx, c.tunnel);
      EXPECT_FALSE(link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes, true,
                            [&](tSimLink& l) { return cancelAtTheEnd && wrote(l, "AT+LOCK=0\r\n"); }));
      for (const auto& l : c.lines) EXPECT_TRUE(link.hasLog(l)) << l;
      // Everything that could be programmed was, and the receiver was let go.
      expectTranscript(link, fx.m_manifest[c.tunnel ? "transcriptTunnel" : "transcriptPlain"]);
      EXPECT_EQ(link.m_sim.atLines().back(), "AT+LOCK=0");
      EXPECT_TRUE(link.m_sim.errors().empty());
      dumpOnFailure(link);
    }
  }
}

namespace {

// Bytes handed to the engine ahead of the receiver's, once armed; the reopens'
// times on the virtual clock; a watcher called every millisecond of it, also
// inside waits that never ask the cancel.
struct tInjector {
  static tInjector* s_on;
  tSimLink* m_link = nullptr;
  bool (*m_read)(uint8_t*, void*) = nullptr;
  void (*m_reopen)(void*) = nullptr;
  uint64_t (*m_getMs)(void*) = nullptr;
  std::function<void()> m_watch;
  uint64_t m_watchedUs = 0;
  std::string m_pending;
  bool m_armed = false;
  std::vector<uint64_t> m_reopenUs;

  // Hands bytes over once; true when they were all read.
  bool once(const std::string& bytes) {
    if (!m_armed) m_pending = bytes;
    m_armed = true;
    return m_pending.empty();
  }

  explicit tInjector(tSimLink& link) : m_link(&link) {
    m_read = link.editCallbacks().cbRead;
    m_reopen = link.editCallbacks().cbReopen;
    link.editCallbacks().cbRead = read;
    link.editCallbacks().cbReopen = reopen;
    m_getMs = link.editCallbacks().cbGetMs;
    link.editCallbacks().cbGetMs = getMs;
    s_on = this;
  }
  ~tInjector() { s_on = nullptr; }
  void tick() {
    if (m_watch && m_link->m_us >= m_watchedUs + 1000) {
      m_watchedUs = m_link->m_us;
      m_watch();
    }
  }
  static bool read(uint8_t* byte, void* user) {
    tInjector& i = *s_on;
    i.tick();
    if (i.m_pending.empty()) return i.m_read(byte, user);
    *byte = (uint8_t)i.m_pending.front();
    i.m_pending.erase(0, 1);
    i.m_link->m_us += 10;
    return true;
  }
  static uint64_t getMs(void* user) {
    s_on->tick();
    return s_on->m_getMs(user);
  }
  static void reopen(void* user) {
    s_on->m_reopenUs.push_back(s_on->m_link->m_us);
    s_on->m_reopen(user);
  }
};
tInjector* tInjector::s_on = nullptr;

}  // namespace

// A cancel that lands in any of the run's waits ends the run at once, with
// nothing sent after it; the run fails, but for the wait after the final unlock,
// where the update is done. Only where the receiver cannot hear yet (switching to
// configuration mode, resetting into its bootloader) does the run end when that
// is over, so that the caller's unlock reaches it; the port is open then.
TEST(UpdaterRun, CancelInAnyWaitEndsTheRunAtOnce) {
  struct tCase {
    const char* where;
    bool tunnel;
    std::function<void(tSimLink&)> arrange;
    // The wait has begun; may arm the injector.
    std::function<bool(tSimLink&, tInjector&)> began;
    uint64_t receiverNeedsMs;  // from the wait's start
    // Every part written and the unlock sent: the update is done, the cancel only
    // ends the wait.
    bool finished = false;
  } cases[] = {
      {"configuration mode settling", false, [](tSimLink& l) { l.m_sim.faults().m_silentBoot = true; },
       [](tSimLink& l, tInjector&) { return wrote(l, "AT+CONFIG=1\r\n"); }, 300},
      {"reset into the bootloader", false, [](tSimLink&) {}, [](tSimLink& l, tInjector&) { return l.m_closes >= 1; },
       2000},
      {"DEVICE entering its bootloader", true, [](tSimLink&) {},
       [](tSimLink& l, tInjector&) { return l.hasLog("Entering DEVICE bootloader"); }, 0},
      {"leaving the bootloader", false, [](tSimLink&) {}, [](tSimLink& l, tInjector&) { return l.m_closes >= 2; }, 0,
       true},
      {"before a resend", false,
       [](tSimLink& l) {
         l.m_sim.faults().m_corruptReplies = 1;
         l.m_sim.faults().m_corruptCmd = 0;
       },
       [](tSimLink& l, tInjector&) { return l.hasLog("Malformed SLIP packet"); }, 0},
      // The boot query is refused once its own 500 ms have passed: the run, back from
      // the resend's wait, would send the query again.
      {"before resending a refused AT line", false,
       [](tSimLink& l) {
         l.m_sim.setAtHandler([queries = 0](nTest::tSimBootloader&, const std::string& line,
                                            std::vector<std::string>& reply) mutable {
           if (line != "AT+BOOT?" || ++queries > 3) return false;
           if (queries == 3) reply.push_back("AT+ERROR (Command not found)");
           return true;
         });
       },
       [](tSimLink& l, tInjector&) { return l.hasLog("uC error: AT+ERROR (Command not found)"); }, 0},
      {"an AT line without its end", false, [](tSimLink& l) { l.m_sim.faults().m_answerSlipRequests = 0; },
       [](tSimLink& l, tInjector& i) {
         return l.hasLog("Requesting bootloader information") && i.once("AT+BOO");
       },
       0},
      {"a packet without its end", false, [](tSimLink& l) { l.m_sim.faults().m_answerSlipRequests = 0; },
       [](tSimLink& l, tInjector& i) {
         return l.hasLog("Requesting bootloader information") && i.once(std::string("\xC0\x01\x00\x04", 4));
       },
       0},
  };
  auto fx = makeKbf(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    tSimLink link;
    setUp(link, fx, c.tunnel);
    c.arrange(link);
    tInjector inject(link);
    uint64_t startUs = 0, cancelUs = 0;
    size_t writtenAtCancel = 0;
    inject.m_watch = [&] {
      if (cancelUs) return;
      if (!startUs && c.began(link, inject)) startUs = link.m_us;
      if (startUs && link.m_us >= startUs + 100000) {
        cancelUs = link.m_us;
        writtenAtCancel = link.m_written.size();
      }
    };
    const bool ok = link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes, true,
                             [&](tSimLink& l) { return cancelUs != 0 || l.m_steps > 300000; });
    EXPECT_EQ(ok, c.finished);
    if (cancelUs == 0) {
      ADD_FAILURE() << "the wait was not reached";
      dumpOnFailure(link);
      continue;
    }
    EXPECT_EQ(link.m_written.size(), writtenAtCancel) << "nothing went out after the cancel";
    EXPECT_FALSE(link.hasLog("Resending last packet"));
    EXPECT_TRUE(link.m_open) << "the port is open for the unlock";
    const uint64_t readyUs = startUs + c.receiverNeedsMs * 1000;
    EXPECT_LT(link.m_us, std::max(cancelUs, readyUs) + 200000) << "the run ended at once";
    if (c.receiverNeedsMs) {
      // The wait's start is seen within a millisecond or two.
      EXPECT_GE(link.m_us + 5000, readyUs) << "not before the receiver can hear";
      if (!inject.m_reopenUs.empty()) {
        EXPECT_GE(inject.m_reopenUs.back() + 5000, readyUs);
      }
    }
    dumpOnFailure(link);
  }
}

namespace {

// A receiver whose run mode streams binary traffic at a pace: MAVLink- or
// ASTERIX-like frames rich in frame, escape, 'A' and 'L' bytes, with the odd
// CR or LF unless told not to. Its answer to an AT line goes out whole once the
// traffic due before it went: at the end of a line of traffic. Its
// configuration mode and its bootloader do not stream. It answers 100 ms after
// the line came, behind the traffic it sent meanwhile. Notes every AT line
// written, when, and whether the engine's read just before got nothing.
struct tStreamer {
  enum class tKind { mavlink, asterix };
  struct tTraffic {
    const char* name;
    tKind kind;
    // 12: back to back at 115200's full pace; less: frames at that pace with gaps; 0: none
    uint32_t bytesPerMs;
    bool lineEnds;
  };
  struct tSent {
    uint64_t us;
    std::string line;
    bool afterNothing;
  };
  static constexpr uint32_t kFullPace = 12;
  static constexpr uint64_t kAnswerUs = 100000;
  static tStreamer* s_on;

  tSimLink* m_link;
  tTraffic m_traffic;
  bool (*m_read)(uint8_t*, void*);
  void (*m_write)(uint8_t, void*);
  bool m_silentInRun = false;  // "AT+BOOT?" unanswered in run mode
  bool m_config = false;
  bool m_streaming = true;
  bool m_inAnswer = false;
  bool m_lastReadNothing = false;
  std::mt19937 m_random{7};
  std::string m_frame;
  size_t m_pos = 0;
  uint8_t m_seq = 0;
  uint64_t m_frameStartUs = 0;
  uint64_t m_answerDueUs = 0;  // 0: no answer waiting
  uint64_t m_trafficBytes = 0;
  std::string m_line;
  std::vector<tSent> m_sent;

  tStreamer(tSimLink& link, const tTraffic& traffic) : m_link(&link), m_traffic(traffic) {
    m_read = link.editCallbacks().cbRead;
    m_write = link.editCallbacks().cbWrite;
    link.editCallbacks().cbRead = read;
    link.editCallbacks().cbWrite = write;
    startFrame(link.m_us);
    link.m_sim.setAtHandler([this](nTest::tSimBootloader& sim, const std::string& line, std::vector<std::string>&) {
      if (line == "AT+CONFIG=1") m_config = true;
      if (line == "AT+CONFIG=0" || line == "AT+REBOOT_BOOTLOADER") m_config = false;
      return m_silentInRun && line == "AT+BOOT?" && !sim.inBootloader();
    });
    s_on = this;
  }
  ~tStreamer() { s_on = nullptr; }

  uint8_t payloadByte() {
    const uint8_t r = (uint8_t)m_random();
    switch (r % 16) {
      case 0:
        return 0xC0;
      case 1:
        return 0xDB;
      case 2:
        return 'A';
      case 3:
        return 'L';
      default:
        return (uint8_t)m_random();
    }
  }
  void startFrame(uint64_t atUs) {
    const size_t n = 20 + m_random() % 60;
    m_frame.clear();
    if (m_traffic.kind == tKind::mavlink) {
      m_frame += {'\xFD', (char)n, 0, 0, (char)m_seq++, 1, 1, '\xF6', 0, 0};
      for (size_t i = 0; i < n + 2; ++i) m_frame += (char)payloadByte();  // payload and CRC
    } else {
      m_frame += {21, 0, (char)(n + 5), '\xFB', '\x81'};
      for (size_t i = 0; i < n; ++i) m_frame += (char)payloadByte();
    }
    if (!m_traffic.lineEnds)
      for (char& c : m_frame)
        if (c == '\r' || c == '\n') c = '\xC0';
    m_pos = 0;
    m_frameStartUs = atUs;
  }
  // The engine's read: waits up to 1 ms for a byte, as tSimLink's does.
  bool next(uint8_t& byte) {
    uint64_t& now = m_link->m_us;
    const uint64_t due = m_traffic.bytesPerMs ? m_frameStartUs + m_pos * 1000 / kFullPace : UINT64_MAX / 2;
    if (m_inAnswer || (m_answerDueUs != 0 && now >= m_answerDueUs && due > now)) {
      if (m_link->m_sim.popOutput(byte)) {
        m_inAnswer = byte != '\n';
        if (!m_inAnswer && m_link->m_sim.pendingOutput() == 0) m_answerDueUs = 0;
        now += 1000 / kFullPace;
        return true;
      }
      m_inAnswer = false;
      m_answerDueUs = 0;
    }
    if (due > now + 1000) {
      now += 1000;
      return false;
    }
    now = std::max(now, due) + 10;
    byte = (uint8_t)m_frame[m_pos++];
    ++m_trafficBytes;
    if (m_pos == m_frame.size()) startFrame(m_frameStartUs + m_frame.size() * 1000 / m_traffic.bytesPerMs);
    return true;
  }
  static bool read(uint8_t* byte, void* user) {
    tStreamer& s = *s_on;
    tSimLink& l = *s.m_link;
    const bool streaming = l.m_open && !l.m_sim.inBootloader() && !s.m_config;
    // Traffic starts anew whenever the receiver is heard in run mode again.
    if (streaming && !s.m_streaming) s.startFrame(l.m_us);
    s.m_streaming = streaming;
    const bool got = streaming ? s.next(*byte) : s.m_read(byte, user);
    s.m_lastReadNothing = !got;
    return got;
  }
  static void write(uint8_t byte, void* user) {
    tStreamer& s = *s_on;
    if (byte == '\n') {
      if (!s.m_line.empty() && s.m_line.back() == '\r') s.m_line.pop_back();
      s.m_sent.push_back({s.m_link->m_us, s.m_line, s.m_lastReadNothing});
      s.m_line.clear();
    } else {
      s.m_line += (char)byte;
    }
    s.m_write(byte, user);
    if (s.m_answerDueUs == 0 && s.m_link->m_sim.pendingOutput() > 0) s.m_answerDueUs = s.m_link->m_us + kAnswerUs;
  }
  const tSent* firstSent(const std::string& line) const {
    for (const auto& s : m_sent)
      if (s.line == line) return &s;
    return nullptr;
  }
};
tStreamer* tStreamer::s_on = nullptr;

const tStreamer::tTraffic kTraffic[] = {
    {"MAVLink at full pace", tStreamer::tKind::mavlink, tStreamer::kFullPace, true},
    {"MAVLink, 2 bytes a ms", tStreamer::tKind::mavlink, 2, true},
    {"ASTERIX at full pace", tStreamer::tKind::asterix, tStreamer::kFullPace, true},
    {"ASTERIX, 2 bytes a ms", tStreamer::tKind::asterix, 2, true},
    {"ASTERIX at full pace, no line end", tStreamer::tKind::asterix, tStreamer::kFullPace, false},
    {"MAVLink, 2 bytes a ms, no line end", tStreamer::tKind::mavlink, 2, false},
};

// Traffic read as something else: a SLIP packet, a log line, a cut AT line,
// or a reply to resend on.
void expectTrafficTakenForNothing(const tSimLink& link) {
  for (const char* bad :
       {"AT timeout", "Malformed SLIP", "SLIP Timeout", "Resending last packet", "\tuC log", "Ignoring reply", "ERR"})
    EXPECT_FALSE(link.hasLogStartingWith(bad)) << bad;
}

}  // namespace

// A receiver that streams its traffic in run mode and answers the boot query at
// the end of a traffic line is updated from run mode as one that does not
// stream: the two boot queries alone, nothing read as a packet or a log line,
// and the bootloader reached as soon.
TEST(UpdaterRun, StreamingReceiverIsUpdatedFromRunMode) {
  auto fx = makeKbf(3, "device-uc-only");
  uint64_t quietMs = 0;
  {
    tSimLink quiet;
    setUp(quiet, fx, false);
    tStreamer silence(quiet, {"no traffic", tStreamer::tKind::mavlink, 0, false});
    ASSERT_TRUE(quiet.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes));
    quietMs = quiet.m_sim.requests().front().m_timeMs;
  }
  for (const auto& traffic : kTraffic) {
    for (const uint32_t op : {UPDATER_OP_QUICK_UPDATE, UPDATER_OP_FULL_UPDATE}) {
      SCOPED_TRACE(std::string(traffic.name) + (op == UPDATER_OP_QUICK_UPDATE ? ", quick" : ", full"));
      tSimLink link;
      setUp(link, fx, false);
      tStreamer stream(link, traffic);
      ASSERT_TRUE(link.run(op, fx.m_bytes, true, [](tSimLink& l) { return l.m_steps > 300000; }));
      expectTranscript(link, fx.m_manifest["transcriptPlain"]);
      EXPECT_TRUE(link.m_sim.errors().empty());
      expectTrafficTakenForNothing(link);
      const auto lines = link.m_sim.atLines();
      const auto reboot = std::find(lines.begin(), lines.end(), "AT+REBOOT_BOOTLOADER");
      ASSERT_NE(reboot, lines.end());
      EXPECT_EQ(std::count(lines.begin(), reboot, "AT+BOOT?"), 2) << "no boot query but state 0's";
      EXPECT_LE(link.m_sim.requests().front().m_timeMs, quietMs + 5) << "the bootloader reached as soon";
      EXPECT_GT(stream.m_trafficBytes, 0u) << "the run read traffic";
      dumpOnFailure(link);
    }
  }
}

// The same receiver silent to the boot query in run mode: configuration mode
// after 2000 ms, the boot query asked again only on steps that read nothing
// (none while the traffic is back to back), and then the whole update.
TEST(UpdaterRun, StreamingReceiverSilentInRunModeGoesThroughConfigurationMode) {
  auto fx = makeKbf(3, "device-uc-only");
  for (const auto& traffic : kTraffic) {
    SCOPED_TRACE(traffic.name);
    tSimLink link;
    setUp(link, fx, false);
    tStreamer stream(link, traffic);
    stream.m_silentInRun = true;
    ASSERT_TRUE(link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes, true, [](tSimLink& l) { return l.m_steps > 300000; }));
    expectTranscript(link, fx.m_manifest["transcriptPlain"]);
    expectTrafficTakenForNothing(link);
    const tStreamer::tSent* query = stream.firstSent("AT+BOOT?");
    const tStreamer::tSent* config = stream.firstSent("AT+CONFIG=1");
    ASSERT_TRUE(query && config);
    const uint64_t waitedMs = (config->us - query->us) / 1000;
    EXPECT_GE(waitedMs, 2000u);
    // At the end of the step under way, which reads at most a line time limit.
    EXPECT_LE(waitedMs, 2000u + UPDATER_LINE_TIMEOUT_MS + 20);
    size_t queries = 0, again = 0;
    for (const auto* s = query; s != config; ++s) {
      if (s->line != "AT+BOOT?") continue;
      if (++queries <= 2) continue;
      ++again;
      EXPECT_TRUE(s->afterNothing) << "asked again after reading traffic, " << (s->us - query->us) / 1000 << " ms in";
    }
    EXPECT_EQ(again % 3, 0u);
    if (traffic.bytesPerMs == tStreamer::kFullPace) {
      EXPECT_EQ(again, 0u);
    } else {
      EXPECT_GT(again, 0u) << "a silent line asks again";
    }
    dumpOnFailure(link);
  }
}
