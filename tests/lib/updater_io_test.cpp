// Receive steps, resends, logging, formatting and the buffered sender, over a
// scripted link with a virtual clock. Reference frames come from the
// simulator's own SLIP code, not from the project's.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "sim_bootloader.h"
#include "updater_lib.h"
#include "updater_slip_buffered.h"

using nTest::tSimBootloader;

namespace {

struct tScript {
  std::deque<uint8_t> m_in;
  std::vector<uint8_t> m_out;
  uint64_t m_us = 5000000;
  std::vector<std::string> m_log;

  void feed(const std::vector<uint8_t>& b) { m_in.insert(m_in.end(), b.begin(), b.end()); }
  void feed(const std::string& s) { m_in.insert(m_in.end(), s.begin(), s.end()); }
  bool logged(const std::string& text) const {
    for (const auto& l : m_log)
      if (l == text) return true;
    return false;
  }
};

_tUpdaterCallbacks scriptCallbacks(tScript* s) {
  _tUpdaterCallbacks cb{};
  cb.cbReopen = [](void*) {};
  cb.cbClose = [](void*) {};
  cb.cbWrite = [](uint8_t b, void* u) { ((tScript*)u)->m_out.push_back(b); };
  cb.cbRead = [](uint8_t* b, void* u) {
    auto* s = (tScript*)u;
    if (s->m_in.empty()) {
      s->m_us += 1000;
      return false;
    }
    *b = s->m_in.front();
    s->m_in.pop_front();
    return true;
  };
  cb.cbGetMs = [](void* u) {
    auto* s = (tScript*)u;
    s->m_us += 5;
    return s->m_us / 1000;
  };
  cb.cbLog = [](const char* text, void* u) { ((tScript*)u)->m_log.emplace_back(text); };
  cb.pUserData = s;
  return cb;
}

std::vector<uint8_t> reply(uint8_t cmd, uint32_t status, std::vector<uint8_t> data = {}, uint8_t dir = 1,
                           bool badCrc = false, bool escape = true) {
  data.insert(data.begin(),
              {(uint8_t)status, (uint8_t)(status >> 8), (uint8_t)(status >> 16), (uint8_t)(status >> 24)});
  return tSimBootloader::frame(dir, cmd, data, badCrc, escape);
}

std::vector<uint8_t> hex(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back((uint8_t)std::stoul(std::string(p, 2), nullptr, 16));
    p += 2;
  }
  return out;
}

class UpdaterIo : public ::testing::Test {
 protected:
  void SetUp() override {
    m_cb = scriptCallbacks(&m_s);
    m_ctx = new _tUpdaterContext;
    ASSERT_TRUE(updaterInit(m_ctx, UPDATER_OP_INFO, true, true, &m_cb));
    // The bootloader's side: SLIP replies, log lines and AT lines.
    m_ctx->state = UPDATER_ST_HELLO_ANSWER;
  }
  void TearDown() override { delete m_ctx; }
  // Sends a packet so that there is a kept copy, and forgets the bytes written.
  std::vector<uint8_t> sendSomething() {
    m_s.m_out.clear();
    EXPECT_TRUE(updaterSendPacket(m_ctx, 48, 1, (const uint8_t*)"\xC0\xDB\x01\x02", (uint32_t)4));
    std::vector<uint8_t> sent = m_s.m_out;
    m_s.m_out.clear();
    return sent;
  }

  tScript m_s;
  _tUpdaterCallbacks m_cb;
  _tUpdaterContext* m_ctx = nullptr;
};

}  // namespace

// One receive step per incoming item: what it returns, what it logs, and
// whether the kept copy goes out again.
TEST_F(UpdaterIo, ReceiveSteps) {
  std::vector<uint8_t> tunnelled = reply(9, 0, reply(48, 0, {}, 1, false, false));
  std::vector<uint8_t> tunnelledFatal = reply(9, 0, reply(48, 2, {}, 1, false, false));
  auto shortLength = reply(5, 0);
  shortLength[3] = 5;  // header promises 5 payload bytes, 4 follow
  const struct {
    const char* name;
    std::vector<uint8_t> input;
    int result;
    int command;      // -1: not a SLIP result
    std::string log;  // a line that must be logged ("" none required)
    bool resent;
    bool tunnel = false;  // the packet went to the DEVICE through the host
  } cases[] = {
      {"AT line", std::vector<uint8_t>{'A', 'T', '+', 'O', 'K', '\r'}, 1, -1, "< AT+OK", false},
      {"AT error", std::vector<uint8_t>{'A', 'T', '+', 'E', 'R', 'R', 'O', 'R', '\r'}, 0, -1, "uC error: AT+ERROR",
       true},
      {"log line", std::vector<uint8_t>{'L', 'h', 'i', '\r'}, 0, -1, "\tuC log:hi", false},
      {"stray byte", std::vector<uint8_t>{'\n'}, 0, -1, "", false},
      {"success", reply(48, 0), 2, 48, "", false},
      {"request direction", reply(48, 0, {}, 0), 0, -1, "", false},
      {"fatal status", reply(5, 2), 3, -1, "UB ERROR: 05 - 00000002", false},
      {"malformed request 1", reply(48, 1), 0, -1, "Malformed SLIP request packet", true},
      {"malformed request 3", reply(48, 3), 0, -1, "Malformed SLIP request packet", true},
      {"bad checksum", reply(5, 0, {0xC0}, 1, true), 0, -1, "Malformed SLIP packet", true},
      {"length mismatch", shortLength, 0, -1, "response true packet size 14 != header's size 15\r\n", true},
      {"no end", std::vector<uint8_t>{0xC0, 0x01, 0x02}, 0, -1, "SLIP Timeout", true},
      {"tunnelled reply", tunnelled, 2, 48, "", false, true},
      {"tunnelled fatal", tunnelledFatal, 3, -1, "UB ERROR: 30 - 00000002", false, true},
      // A status word cut short says nothing; the host's own answer is not the DEVICE's,
      // nor the DEVICE's the host's.
      {"no status word", tSimBootloader::frame(1, 48, {0, 0}), 0, -1, "Ignoring reply 30: no status", false},
      {"no status word, tunnelled", reply(9, 0, tSimBootloader::frame(1, 48, {}, false, false)), 0, -1,
       "Ignoring reply 30: no status", false, true},
      {"host answers for the DEVICE", reply(48, 0), 0, -1, "Ignoring reply 30: the host's, waiting for the DEVICE's",
       false, true},
      {"DEVICE answers for the host", tunnelled, 0, -1, "Ignoring reply 30: the DEVICE's, waiting for the host's",
       false},
      // Replies to something else than the packet sent last are not acted on.
      {"stray reply", reply(1, 0), 0, -1, "Ignoring reply 01: waiting for 30", false},
      {"stray resend request", reply(5, 1), 0, -1, "Ignoring reply 05: waiting for 30", false},
      {"tunnel status only", reply(9, 0), 0, -1, "Ignoring reply 09: waiting for 30", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_ctx->toDevice = c.tunnel;
    const auto sent = sendSomething();
    m_s.m_log.clear();
    m_s.feed(c.input);
    int result = -1;
    for (int i = 0; i < 50 && (result = tryRecv(m_ctx)) == 0 && !m_s.m_in.empty();) ++i;
    EXPECT_EQ(result, c.result);
    if (c.command >= 0) {
      EXPECT_EQ(m_ctx->rxBuffer[2], c.command);
    }
    if (!c.log.empty()) {
      EXPECT_TRUE(m_s.logged(c.log)) << (m_s.m_log.empty() ? "" : m_s.m_log.back());
    }
    EXPECT_EQ(m_s.m_out, c.resent ? sent : std::vector<uint8_t>{});
    m_s.m_in.clear();
  }
}

// Stray replies never stand in for the awaited one; twenty are borne per packet
// sent, the twenty-first ends the run.
TEST_F(UpdaterIo, StrayRepliesAreBounded) {
  sendSomething();
  for (int i = 0; i < 20; ++i) {
    m_s.feed(reply(49, 0));
    EXPECT_EQ(tryRecv(m_ctx), 0) << i;
  }
  m_s.feed(reply(49, 0));
  EXPECT_EQ(tryRecv(m_ctx), 3);
  EXPECT_TRUE(m_s.logged("ERR: No matching reply to the last packet"));
  EXPECT_TRUE(m_s.m_out.empty()) << "nothing resent for a stray reply";

  // A new packet starts the count again, and its own reply is taken.
  sendSomething();
  for (int i = 0; i < 20; ++i) m_s.feed(reply(49, 0));
  m_s.feed(reply(48, 0));
  int result = 0;
  for (int i = 0; i < 21; ++i) result = tryRecv(m_ctx);
  EXPECT_EQ(result, 2);
}

TEST_F(UpdaterIo, AtLineLeavesItsTerminatorInTheBuffer) {
  // 'A' and 198 more fill the buffer with the terminator; one more is a cut line.
  std::string fits = "A" + std::string(198, 'x');
  m_s.feed(fits + "\r\n");
  EXPECT_EQ(tryRecv(m_ctx), 1);
  EXPECT_EQ(std::string((const char*)m_ctx->rxBuffer), fits);
  EXPECT_EQ(tryRecv(m_ctx), 0);  // the LF

  m_s.feed("A" + std::string(240, 'y') + "\r\n");
  EXPECT_EQ(tryRecv(m_ctx), 0);
  ASSERT_FALSE(m_s.m_log.empty());
  EXPECT_EQ(m_s.m_log.back().substr(0, 13), "AT timeout: A");
  EXPECT_LE(m_s.m_log.back().size(), 199u);
  EXPECT_EQ(m_ctx->rxBuffer[UPDATER_RX_BUFFER_SIZE - 1], 0);
}

// Before the bootloader the receiver may stream binary traffic without line
// ends, and its answer comes at the end of such a line. Each case feeds its
// pieces one after the other, with steps until each is read (a piece that ends
// mid-line ends its step at the line time limit, on an idle line).
TEST_F(UpdaterIo, RunModeStepsFindTheReplyAtTheEndOfItsLine) {
  using namespace std::string_literals;
  const std::string traffic = "\xFD\x09\x00\xC0\xDB\xDC"s + "AL\x01\x02" + "AT" + "L\xC0";
  const std::string longTraffic = [&] {
    std::string t;
    while (t.size() < 3 * UPDATER_RX_BUFFER_SIZE) t += traffic;
    return t;
  }();
  const std::string longest = "AT+" + std::string(UPDATER_RX_BUFFER_SIZE - 4, 'x');  // and the terminator
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::string reply;  // "": none
  } cases[] = {
      {"traffic, then the reply", {traffic + "AT+BOOT=0\r\n"}, "AT+BOOT=0"},
      {"a traffic line is no reply", {traffic + "\r" + traffic}, ""},
      {"a frame byte starts nothing", {"\xC0\x01\x01\x04\x00"s + "AT+OK\r"}, "AT+OK"},
      {"a log byte starts nothing", {"Lxx AT+OK\r"}, "AT+OK"},
      {"the last AT+ of the line", {"AT+\x07\x08" + traffic + "AT+BOOT=1\r"}, "AT+BOOT=1"},
      {"traffic longer than the buffer", {longTraffic + "AT+CONFIG=1\r\n"}, "AT+CONFIG=1"},
      {"the longest reply", {traffic + longest + "\r"}, longest},
      {"an AT+ too long for a reply", {traffic + longest + "y\r"}, ""},
      {"... then a reply on its line", {"AT+" + longTraffic + "AT+OK\r"}, "AT+OK"},
      {"a line cut by the time limit", {traffic + "AT+BO", "OT=0\r\n"}, "AT+BOOT=0"},
      {"... cut inside its AT+", {traffic + "A", "T", "+OK\r"}, "AT+OK"},
      {"... and after it, traffic alone", {traffic + "AT", "\r", "+OK\r"}, ""},
  };
  m_ctx->state = UPDATER_ST_BOOT_ANSWER;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_s.m_log.clear();
    m_s.m_out.clear();
    int result = 0;
    for (const auto& piece : c.pieces) {
      m_s.feed(piece);
      for (int i = 0; i < 5000 && !m_s.m_in.empty();) {
        result = tryRecv(m_ctx);
        if (result != 0) break;
        ++i;
        EXPECT_FALSE(m_ctx->rxGotNothing) << "a step that read traffic";
      }
    }
    if (!c.reply.empty()) {
      EXPECT_EQ(result, UPDATER_RX_AT);
      EXPECT_EQ(std::string((const char*)m_ctx->rxBuffer), c.reply);
    } else {
      EXPECT_EQ(result, UPDATER_RX_NONE);
      EXPECT_TRUE(m_s.m_log.empty()) << m_s.m_log.front();
    }
    EXPECT_TRUE(m_s.m_out.empty()) << "nothing resent";
    m_s.m_in.clear();
    // An idle line is a step that got nothing.
    EXPECT_EQ(tryRecv(m_ctx), UPDATER_RX_NONE);
    EXPECT_TRUE(m_ctx->rxGotNothing);
    m_s.feed("\n");  // ends a line left cut
    tryRecv(m_ctx);
  }
}

// While the receiver may stream, its traffic holds up none of the steps that
// take no answer (the boot query, configuration mode, the reboot into the
// bootloader, the end after the unlock), and none takes it for a packet, a log
// line or a cut AT line.
TEST_F(UpdaterIo, RunModeTrafficHoldsUpNoStepThatTakesNoAnswer) {
  using namespace std::string_literals;
  const std::string traffic = "\xC0\x00\x15"s + "AL\xDB\xC0" + "AT" + "L\x01\xC0" + "A";
  const struct {
    uint32_t state;
    std::string sent;
    std::vector<std::string> log;
    uint64_t ownMs;  // the step's own wait
  } cases[] = {
      {UPDATER_ST_BOOT_QUERY, "AT+BOOT?\r\nAT+BOOT?\r\n", {"Checking if device is in BOOT mode..."}, 0},
      {UPDATER_ST_CONFIG_ENTER,
       "AT+CONFIG=1\r\nAT+CONFIG=1\r\nAT+CONFIG=1\r\nAT+CONFIG?\r\n",
       {"Putting device into CONFIG mode..."},
       300},
      {UPDATER_ST_REBOOT_TO_BOOT, "AT+REBOOT_BOOTLOADER\r\n", {"Entering bootloader..."}, 2000},
      {UPDATER_ST_FINISHED, "", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    m_ctx->state = c.state;
    m_s.m_out.clear();
    m_s.m_log.clear();
    m_s.m_in.clear();
    m_s.feed(traffic);
    const uint64_t startUs = m_s.m_us;
    EXPECT_NE(updaterProcess(m_ctx), UPDATER_FATAL);
    EXPECT_LT((m_s.m_us - startUs) / 1000, c.ownMs + 50) << "held up";
    EXPECT_EQ(std::string(m_s.m_out.begin(), m_s.m_out.end()), c.sent);
    EXPECT_EQ(m_s.m_log, c.log);
  }
}

TEST_F(UpdaterIo, ReceiverLogOnlyWhenAsked) {
  m_ctx->receiverLog = false;
  m_s.feed("Lquiet\r\n");
  EXPECT_EQ(tryRecv(m_ctx), 0);
  EXPECT_TRUE(m_s.m_log.empty());
}

TEST_F(UpdaterIo, LogTextIsCut) {
  updaterLog(m_ctx, "%s", std::string(300, 'z').c_str());
  ASSERT_EQ(m_s.m_log.size(), 1u);
  EXPECT_EQ(m_s.m_log[0], std::string(199, 'z'));
  m_ctx->verbose = false;
  updaterLogVerbose(m_ctx, "hidden");
  EXPECT_EQ(m_s.m_log.size(), 1u);
}

TEST(UpdaterFormat, Versions) {
  const struct {
    uint32_t v;
    const char* shortForm;
    const char* longForm;
  } cases[] = {
      {0, "0.0.0", "0.0.0.0"},
      {10203, "1.2.3", "0.0.10.203"},
      {1234567, "23.45.67", "0.12.34.567"},
      {10203045, "20.30.45", "1.2.3.45"},
      {999, "0.9.99", "0.0.0.999"},
      {4294967295u, "96.72.95", "29.49.67.295"},
  };
  for (const auto& c : cases) {
    char buf[32];
    EXPECT_EQ(fmtMajMinFix(buf, c.v), (int)strlen(c.shortForm));
    EXPECT_STREQ(buf, c.shortForm) << c.v;
    EXPECT_EQ(fmtMajMinFixBuild(buf, c.v), (int)strlen(c.longForm));
    EXPECT_STREQ(buf, c.longForm) << c.v;
  }
}

TEST_F(UpdaterIo, ComponentLineShowsAtMostElevenCharacters) {
  _tVersion dev{}, file{};
  dev.number = 10203045;
  memcpy(dev.text, "ABCDEFGHIJK", 11);  // no terminator
  dev.reserved = 'Z';
  file = dev;
  printComponentVersion(m_ctx, "uC", false, false, &dev, &file);
  file.number = 10203046;
  printComponentVersion(m_ctx, "FPGA", false, true, &dev, &file);
  ASSERT_EQ(m_s.m_log.size(), 2u);
  EXPECT_EQ(m_s.m_log[0], "\tuC: 1.2.3.45 (ABCDEFGHIJK)");
  EXPECT_EQ(m_s.m_log[1], "\tFPGA: 20.30.45 (ABCDEFGHIJK) -> 20.30.46 (ABCDEFGHIJK)");
}

// Wire bytes of the buffered sender, against independently worked-out frames.
TEST_F(UpdaterIo, BufferedSenderWire) {
  EXPECT_TRUE(slipBufferedSendPacket(false, 0, 0, nullptr, 0));
  EXPECT_EQ(m_s.m_out, hex("C0 00 00 00 00 00 00 00 00 C0"));
  m_s.m_out.clear();

  uint8_t iv[16];
  for (int i = 0; i < 16; ++i) iv[i] = (uint8_t)i;
  EXPECT_TRUE(slipBufferedSendPacket(false, 0, 1, iv, 16));
  EXPECT_EQ(m_s.m_out, hex("C0 00 01 10 00 3D 51 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F C0"));
  uint32_t kept = 0;
  const uint8_t* copy = slipBufferedGetCopy(&kept);
  EXPECT_EQ(std::vector<uint8_t>(copy, copy + kept), m_s.m_out) << "the kept copy is the wire bytes";
  m_s.m_out.clear();

  // For the DEVICE: the whole framed request, escaped once more inside command 9.
  const std::vector<uint8_t> part{0xC0, 0xDB, 0x11};
  EXPECT_TRUE(slipBufferedSendPacket(true, 0, 49, part.data(), (uint16_t)part.size()));
  EXPECT_EQ(m_s.m_out, tSimBootloader::frame(0, 9, tSimBootloader::frame(0, 49, part)));
  copy = slipBufferedGetCopy(&kept);
  EXPECT_EQ(std::vector<uint8_t>(copy, copy + kept), m_s.m_out);

  // A new AT string replaces the copy and the retry count.
  ASSERT_TRUE(slipBufferedResendPacket());
  EXPECT_EQ(slipBufferedGetRetries(), 1);
  m_s.m_out.clear();
  serialBufferedWriteStr("AT+BOOT?\r\n");
  EXPECT_EQ(slipBufferedGetRetries(), 0);
  EXPECT_EQ(std::string(m_s.m_out.begin(), m_s.m_out.end()), "AT+BOOT?\r\n");
  copy = slipBufferedGetCopy(&kept);
  EXPECT_EQ(std::string(copy, copy + kept), "AT+BOOT?\r\n");
}

// Packets whose escaped form would not fit the 20000-byte buffers are refused
// whole: nothing reaches the port.
TEST_F(UpdaterIo, OversizedPacketsAreRefused) {
  const struct {
    const char* name;
    bool toDevice;
    size_t length;
    uint8_t fill;
    bool ok;
  } cases[] = {
      {"host, all escaped", false, 16384, 0xC0, false},
      {"host, plain bytes", false, 16384, 0x11, true},
      {"host, just fits", false, (20000 - 10) / 2, 0xDB, true},
      {"host, one over", false, (20000 - 10) / 2 + 1, 0xDB, false},
      {"device, inner too big", true, 12000, 0xC0, false},
      {"device, outer too big", true, 9000, 0xC0, false},
      {"device, fits", true, 4000, 0xC0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_s.m_out.clear();
    std::vector<uint8_t> data(c.length, c.fill);
    EXPECT_EQ(slipBufferedSendPacket(c.toDevice, 0, 49, data.data(), (uint16_t)data.size()), c.ok);
    EXPECT_EQ(m_s.m_out.empty(), !c.ok);
    if (c.ok && !c.toDevice) {
      EXPECT_EQ(m_s.m_out, tSimBootloader::frame(0, 49, data));
    }
  }
}

TEST(UpdaterTime, DeltaWrapsIn32Bits) {
  EXPECT_EQ(updaterGetDelta(1500, 1000), 500u);
  EXPECT_EQ(updaterGetDelta(5, 0xFFFFFFF0u), 5u - 0xFFFFFFF0u - 1u);
  EXPECT_EQ(updaterGetDelta(7, 7), 0u);
}
