// A whole update through the application's serial-port object, on a
// pseudo-terminal, against the simulated bootloader (real clock and waits).
#include <gtest/gtest.h>

#include <utility>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kbf_fixture.h"
#include "src/serial.h"
#include "sim_bootloader_bridge.h"
#include "sim_bootloader_pty.h"
#include "sim_receiver.h"
#include "updater_lib.h"

using nTest::fromHex;
using nTest::makeKbf;
using nTest::tSimBootloaderPty;
using nTest::tSimNode;

namespace {

using tClock = std::chrono::steady_clock;

// Read time-out of the port: every engine step that expects no answer waits it
// out once, so a short one keeps the run from idling; the engine's own
// time-outs run on its clock and do not depend on it.
const uint16_t READ_TIMEOUT_MS = 20;

// The callbacks a caller of the engine gives it over a tSerial.
struct tPortUser {
  tSerial* m_serial;
  tClock::time_point m_deadline;
  std::vector<uint8_t> m_progress;
  std::vector<std::string> m_log;
  uint32_t m_idleClockReads = 0;  // clock reads since the last port access
};

_tUpdaterCallbacks serialCallbacks(tPortUser* user) {
  _tUpdaterCallbacks cb{};
  cb.cbReopen = [](void* u) { ((tPortUser*)u)->m_serial->reconnect(); };
  cb.cbClose = [](void* u) { ((tPortUser*)u)->m_serial->close(); };
  cb.cbWrite = [](uint8_t b, void* u) {
    ((tPortUser*)u)->m_idleClockReads = 0;
    ((tPortUser*)u)->m_serial->write(&b, 1);
  };
  cb.cbRead = [](uint8_t* b, void* u) {
    ((tPortUser*)u)->m_idleClockReads = 0;
    return ((tPortUser*)u)->m_serial->readByte(b);
  };
  cb.cbSetBaudRate = [](uint32_t baud, void* u) { ((tPortUser*)u)->m_serial->changeBaud(baud); };
  cb.cbGetMs = [](void* u) {
    // The engine's fixed waits spin on this clock; nap once a spin is plain so
    // that parallel tests keep the CPU.
    if (++((tPortUser*)u)->m_idleClockReads > 1000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(tClock::now().time_since_epoch()).count();
  };
  cb.cbLog = [](const char* text, void* u) { ((tPortUser*)u)->m_log.emplace_back(text); };
  cb.cbProgress = [](uint8_t p, void* u) { ((tPortUser*)u)->m_progress.push_back(p); };
  cb.pUserData = user;
  return cb;
}

// Every run is bounded: the cancel function stops it at the deadline.
bool pastDeadline(void* u) { return tClock::now() > ((tPortUser*)u)->m_deadline; }

}  // namespace

TEST(UpdaterPty, FullUpdateOfEveryComponent) {
  auto fx = makeKbf(3, "full", "--scale 40");
  tSimBootloaderPty peer;
  auto& sim = peer.sim();
  nTest::matchContainer(sim, fx, true);
  sim.setInBootloader(true);  // already there: no reset wait

  tSerial serial(peer.path(), 921600, READ_TIMEOUT_MS);
  ASSERT_TRUE(serial.isOpen());
  tPortUser user{&serial, tClock::now() + std::chrono::seconds(60), {}, {}};
  const _tUpdaterCallbacks cb = serialCallbacks(&user);

  const bool ok =
      updater(UPDATER_OP_FULL_UPDATE, fx.m_bytes.data(), (uint32_t)fx.m_bytes.size(), false, false, &cb, pastDeadline);
  for (const auto& e : sim.errors()) ADD_FAILURE() << "simulator: " << e;
  if (!ok)
    for (const auto& l : user.m_log) printf("log: %s\n", l.c_str());
  ASSERT_TRUE(ok);
  EXPECT_EQ(peer.baud(), 921600u);

  // Every part of every component, with the right bytes, in order.
  const auto got = sim.requests();
  const auto& expected = fx.m_manifest["transcriptTunnel"];
  ASSERT_EQ(got.size(), expected.size());
  size_t firmwareBytes = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].m_node == tSimNode::host ? "host" : "device", expected[i]["to"].get<std::string>()) << i;
    EXPECT_EQ(got[i].m_cmd, expected[i]["cmd"].get<int>()) << i;
    EXPECT_EQ(got[i].m_payload, fromHex(expected[i]["payload"])) << i;
    firmwareBytes += got[i].m_payload.size();
  }
  ASSERT_FALSE(user.m_progress.empty());
  EXPECT_EQ(user.m_progress.back(), 100);
  const auto lines = sim.atLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "AT+LOCK=0");
  EXPECT_FALSE(sim.locked());

  // Throughput while parts stream (requests that follow their predecessor's
  // reply at once; the fixed waits and the state steps that wait out a read
  // time-out are left out), against the 92160 bytes per second of 921600 baud.
  // Reported, not asserted: speed targets belong to benchmarks.
  uint64_t streamMs = 0;
  size_t streamBytes = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    const uint64_t gap = got[i].m_timeMs - got[i - 1].m_timeMs;
    if (gap >= 100) continue;
    streamMs += gap;
    streamBytes += got[i].m_payload.size();
  }
  const double rate = streamBytes * 1000.0 / (streamMs ? streamMs : 1);
  printf("%zu of %zu payload bytes streamed in %llu ms: %.0f B/s, %.2f x the 921600-baud line rate\n", streamBytes,
         firmwareBytes, (unsigned long long)streamMs, rate, rate / 92160.0);
  RecordProperty("payload_bytes_per_second", std::to_string((long)rate));
}

// The same engine against the simulated receiver with the bootloader model
// behind it, strict about its line speed, starting from the receiver's
// application mode at each of its rates (reset included): the bootloader is
// reached at its 115200 and left for the application at the application's rate.
TEST(UpdaterPty, FromApplicationModeOfTheSimulatedReceiver) {
  auto fx = makeKbf(3, "device-uc-only");
  for (const auto& [rate, setting] : {std::pair<unsigned, const char*>{115200, "0"}, {921600, "1"}, {3000000, "2"}}) {
    SCOPED_TRACE(rate);
    nTest::tSimReceiver receiver;
    receiver.setStrictBaud(true);
    receiver.setValue("BAUDRATE", setting);
    nTest::tSimBootloader boot([] { return (uint64_t)0; });
    nTest::matchContainer(boot, fx, false);
    nTest::attachBootloader(receiver, boot);

    tSerial serial(receiver.path(), rate, READ_TIMEOUT_MS);
    ASSERT_TRUE(serial.isOpen());
    tPortUser user{&serial, tClock::now() + std::chrono::seconds(60), {}, {}};
    const _tUpdaterCallbacks cb = serialCallbacks(&user);
    const bool ok = updater(UPDATER_OP_FULL_UPDATE, fx.m_bytes.data(), (uint32_t)fx.m_bytes.size(), false, false, &cb,
                            pastDeadline);
    for (const auto& e : boot.errors()) ADD_FAILURE() << "bootloader: " << e;
    if (!ok)
      for (const auto& l : user.m_log) printf("log: %s\n", l.c_str());
    ASSERT_TRUE(ok);
    const auto got = boot.requests();
    const auto& expected = fx.m_manifest["transcriptPlain"];
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].m_cmd, expected[i]["cmd"].get<int>()) << i;
      EXPECT_EQ(got[i].m_payload, fromHex(expected[i]["payload"])) << i;
    }
    EXPECT_EQ(receiver.countLine("AT+REBOOT_BOOTLOADER"), 1u);
    EXPECT_EQ(receiver.mode(), nTest::tSimReceiver::tMode::run) << "unlocked back into the application";
    EXPECT_EQ(receiver.runBaud(), rate);
  }
}

// Retry and failure paths over the real link: bad replies cost a resend each
// (500 ms apart, identical bytes); a fatal status ends the run at once.
TEST(UpdaterPty, ResendsAndFatalStatus) {
  auto fx = makeKbf(3, "device-uc-only");
  for (bool fatal : {false, true}) {
    SCOPED_TRACE(fatal ? "fatal status" : "two bad replies");
    tSimBootloaderPty peer;
    auto& sim = peer.sim();
    nTest::matchContainer(sim, fx, false);
    sim.setInBootloader(true);
    sim.configure([fatal](nTest::tSimBootloader& s) {
      if (fatal) {
        s.faults().m_statusReplies = 1;
        s.faults().m_statusCmd = 49;
        s.faults().m_status = 0x1234;
      } else {
        s.faults().m_corruptReplies = 2;
        s.faults().m_corruptCmd = 49;
      }
    });
    tSerial serial(peer.path(), 921600, READ_TIMEOUT_MS);
    ASSERT_TRUE(serial.isOpen());
    tPortUser user{&serial, tClock::now() + std::chrono::seconds(60), {}, {}};
    const _tUpdaterCallbacks cb = serialCallbacks(&user);
    const auto start = tClock::now();
    const bool ok = updater(UPDATER_OP_FULL_UPDATE, fx.m_bytes.data(), (uint32_t)fx.m_bytes.size(), false, false, &cb,
                            pastDeadline);
    EXPECT_EQ(ok, !fatal);
    EXPECT_LT(tClock::now() - start, std::chrono::seconds(30)) << "ended by itself";
    const auto got = sim.requests();
    ASSERT_GE(got.size(), 4u);
    if (fatal) {
      bool logged = false;
      for (const auto& l : user.m_log) logged = logged || l == "UB ERROR: 31 - 00001234";
      EXPECT_TRUE(logged);
      EXPECT_EQ(got.size(), 4u) << "hello, IV, begin, the first part; nothing after";
      EXPECT_EQ(sim.atLines().back(), "AT+LOCK=1");
    } else {
      // hello, IV, begin, part 0 and its two resends.
      for (size_t i = 4; i < 6; ++i) {
        EXPECT_EQ(got[i].m_payload, got[3].m_payload) << i;
        EXPECT_GE(got[i].m_timeMs - got[i - 1].m_timeMs, 500u) << i;
      }
      EXPECT_EQ(got.size(), fx.m_manifest["transcriptPlain"].size() + 2);
    }
  }
}
