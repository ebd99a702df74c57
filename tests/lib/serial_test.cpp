/*
 * Runs the serial helpers on a fake port whose clock is the field m_now, so time-outs pass without
 * real waiting. Bytes fed in wait in m_input until a helper reads them, and bytes sent collect in
 * m_written. Each test makes its own fake, so input left by one call can affect only later calls
 * of the same test.
 */
#include <gtest/gtest.h>

#include <string>

#include "fake_serial_port.h"
#include "../lib/serial.h"

using nTest::tFakeSerialPort;

namespace {
std::string written(const tFakeSerialPort& f) { return std::string(f.m_written.begin(), f.m_written.end()); }
}  // namespace

TEST(SerialPlain, GetDeltaWrapsAsThirtyTwoBitCounter) {
  struct {
    uint64_t start, now;
    uint32_t expected;
  } cases[] = {
      {100, 150, 50},
      {150, 150, 0},
      {0xFFFFFFF0u, 0x10, (0xFFFFFFFFu - 0xFFFFFFF0u) + 0x10},
      {0x100000005ull, 0x100000009ull, 4},  // only the low 32 bits count
      {0x0FFFFFFF0ull, 0x100000010ull, 0x1F},
  };
  for (auto& c : cases) {
    tFakeSerialPort f;
    f.m_now = c.now;
    EXPECT_EQ(serialGetDelta(f.port(), c.start), c.expected) << c.start << " " << c.now;
  }
}

TEST(SerialPlain, ReadStrLines) {
  tFakeSerialPort f;
  char buf[8] = "xxxxxxx";
  f.feed(std::string("\nOK\r"));
  EXPECT_FALSE(serialReadStr(f.port(), buf, sizeof buf, 100));  // empty line before OK
  EXPECT_TRUE(serialReadStr(f.port(), buf, sizeof buf, 100));
  EXPECT_STREQ(buf, "OK");
  EXPECT_FALSE(serialReadStr(f.port(), buf, sizeof buf, 100));  // silence: time-out
  EXPECT_GE(f.m_now, 1100u);

  // A buffer of n bytes holds n - 1 characters and the terminator.
  f.feed(std::string("ABCD\r"));
  char four[4];
  EXPECT_FALSE(serialReadStr(f.port(), four, sizeof four, 100));
  // The refused call may leave part of ABCD unread, which would then stand in front of ABC.
  f.m_input.clear();
  f.feed(std::string("ABC\r"));
  EXPECT_TRUE(serialReadStr(f.port(), four, sizeof four, 100));
  EXPECT_STREQ(four, "ABC");

  // Size 0 touches neither the buffer nor the port.
  f.feed(std::string("Z\r"));
  // Counted with Z already waiting, so an unchanged count shows that no read was tried.
  uint64_t reads = f.m_reads;
  EXPECT_FALSE(serialReadStr(f.port(), four, 0, 100));
  EXPECT_EQ(f.m_reads, reads);
  EXPECT_STREQ(four, "ABC");
}

TEST(SerialPlain, ReadBytesAllOrTimeout) {
  tFakeSerialPort f;
  uint8_t buf[3] = {};
  f.feed(std::vector<uint8_t>{1, 2, 3, 4});
  EXPECT_TRUE(serialReadBytes(f.port(), buf, 3, 50));
  EXPECT_EQ(buf[2], 3);
  EXPECT_FALSE(serialReadBytes(f.port(), buf, 3, 50));  // only one byte left
  // A failed read still stores what came: buf[0] goes from 1 to 4, so the buffer is not preserved
  // on false.
  EXPECT_EQ(buf[0], 4);
  EXPECT_TRUE(serialReadBytes(f.port(), buf, 0, 50));
}

TEST(SerialPlain, FlushRecvDrainsAndEndsUnderSteadyStream) {
  tFakeSerialPort f;
  f.feed(std::string("junk"));
  serialFlushRecv(f.port());
  EXPECT_TRUE(f.m_input.empty());

  // Silence never comes here, so only the flush's own time limit can end the call.
  f.setEndless(0x55);  // one byte per ms, forever
  uint64_t before = f.m_now;
  serialFlushRecv(f.port());
  EXPECT_LE(f.m_now - before, SERIAL_FLUSH_LIMIT_MS + 1);
}

TEST(SerialPlain, WritesAndBaudChange) {
  tFakeSerialPort f;
  serialWriteStr(f.port(), "AT+INFO\r\n");
  const uint8_t raw[] = {0, 0xC0};
  serialWriteBytes(f.port(), raw, 2);
  // The length 2 is needed because the literal starts with a NUL, where a plain C string would
  // end.
  EXPECT_EQ(written(f), std::string("AT+INFO\r\n") + std::string("\0\xC0", 2));

  f.m_written.clear();
  serialPrintf(f.port(), "AT+%s=%d", "BAUDRATE", 2);
  EXPECT_EQ(written(f), "AT+BAUDRATE=2");
  f.m_written.clear();
  serialPrintf(f.port(), "%s", std::string(300, 'a').c_str());
  EXPECT_EQ(f.m_written.size(), 199u);

  serialChangeBaud(f.port(), 921600);
  EXPECT_EQ(f.m_baudChanges, std::vector<uint32_t>{921600});
  // A copy of the port, so clearing its pointer leaves the fake's own port whole.
  _tSerialPort noBaud = *f.port();
  noBaud.fnChangeBaud = nullptr;
  serialChangeBaud(&noBaud, 115200);  // nothing to call
  EXPECT_EQ(f.m_baudChanges.size(), 1u);
}
