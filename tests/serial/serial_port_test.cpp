#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <wx/log.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/stop_signal.h"
#include "src/serial.h"
#include "sim_receiver.h"
#include "wx_test.h"

using nTest::tSimReceiver;
using namespace std::chrono;

namespace {

// Collects log lines of every level.
class tLogLines : public wxLog {
 public:
  tLogLines() : m_old(wxLog::SetActiveTarget(this)) { wxLog::SetLogLevel(wxLOG_Max); }
  ~tLogLines() override { wxLog::SetActiveTarget(m_old); }
  std::vector<std::pair<wxLogLevel, std::string>> m_lines;

 protected:
  void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override {
    m_lines.push_back({level, msg.ToStdString()});
  }

 private:
  wxLog* m_old;
};

struct tQuietSim : tSimReceiver {
  tQuietSim() : tSimReceiver(false) {}
};

// A device that stops taking bytes, as one in its reset does: while armed, the output
// queue the port reports (TIOCOUTQ) holds its bytes until emptyAt, a drain (tcdrain)
// waits for that as the kernel's would (for at most 10 s, so a test of a waiting drain
// ends), and dropping the output (tcflush) empties it. Unarmed, every call passes on.
struct tStuckOutput {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  int queued = 0;
  steady_clock::time_point emptyAt = steady_clock::time_point::max();
  int dropped = 0;  // output flushes while armed

  int queueNow() const { return steady_clock::now() >= emptyAt ? 0 : queued; }
};

tStuckOutput& stuckOutput() {
  static tStuckOutput* s_pStuck = new tStuckOutput;  // callers may outlive static destruction
  return *s_pStuck;
}

template <typename F>
F nextCall(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (request == TIOCOUTQ) {
    tStuckOutput& s = stuckOutput();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.armed) {
      *static_cast<int*>(arg) = s.queueNow();
      return 0;
    }
  }
  static const auto s_next = nextCall<int (*)(int, unsigned long, ...)>("ioctl");
  return s_next(fd, request, arg);
}

extern "C" int tcdrain(int fd) {
  {
    tStuckOutput& s = stuckOutput();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.armed) {
      const auto until = std::min(s.emptyAt, steady_clock::now() + seconds(10));
      s.changed.wait_until(lock, until, [&s] { return !s.armed || s.queueNow() == 0; });
    }
  }
  static const auto s_next = nextCall<int (*)(int)>("tcdrain");
  return s_next(fd);
}

extern "C" int tcflush(int fd, int queue) noexcept {
  if (queue == TCOFLUSH || queue == TCIOFLUSH) {
    tStuckOutput& s = stuckOutput();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.armed) {
      ++s.dropped;
      s.queued = 0;
      s.changed.notify_all();
    }
  }
  static const auto s_next = nextCall<int (*)(int, int)>("tcflush");
  return s_next(fd, queue);
}

TEST(SerialPort, ReadLineTrimsOnlyTheLineEnd) {
  tQuietSim sim;
  tSerial port(sim.path(), 115200, 200);
  ASSERT_TRUE(port.isOpen());
  struct {
    std::string sent, line;
  } cases[] = {{"AT+OK\r\n", "AT+OK"}, {"\r\n", ""}, {"ABC  \r\n", "ABC "}, {"A B\r\n", "A B"}, {"ab\tc\r\n", "ab\tc"}};
  for (auto& c : cases) {
    sim.sendRaw(c.sent);
    std::string line = "old";
    EXPECT_EQ(port.readLine(line, 1000), (int)c.line.size()) << c.sent;
    EXPECT_EQ(line, c.line);
  }
  char none[1] = {'z'};
  EXPECT_EQ(port.read(none, 0), 0);
  EXPECT_EQ(none[0], 'z');
  // A line cut by the time-out comes back as far as it came.
  sim.sendRaw("AT+PART");
  std::string line;
  EXPECT_EQ(port.readLine(line, 0), 7);
  EXPECT_EQ(line, "AT+PART");
}

TEST(SerialPort, ReadLineLimitZeroWaitsOneTimeout) {
  tQuietSim sim;
  tSerial port(sim.path(), 115200, 200);
  std::string line;
  auto t0 = steady_clock::now();
  EXPECT_EQ(port.readLine(line, 0), 0);
  auto spent = duration_cast<milliseconds>(steady_clock::now() - t0).count();
  EXPECT_GE(spent, 150);
  EXPECT_LT(spent, 5000);
  EXPECT_TRUE(port.isOpen());
}

TEST(SerialPort, EmptyNameIsAClosedPort) {
  tLogLines log;
  tSerial port("", 921600, 200);
  wxLog::FlushActive();
  ASSERT_EQ(log.m_lines.size(), 1u);
  EXPECT_EQ(log.m_lines[0].first, wxLOG_Error);
  EXPECT_NE(log.m_lines[0].second.find("Couldn't open serial port @921600"), std::string::npos);

  EXPECT_FALSE(port.isOpen());
  const _tSerialPort* rec = port.getSerialPort();
  EXPECT_TRUE(!rec->fnOpen && !rec->fnClose && !rec->fnReadByte && !rec->fnWriteByte && !rec->fnGetMs &&
              !rec->fnChangeBaud && !rec->pContext);
  char buf[4] = {'x'};
  std::string line;
  uint8_t byte = 0x5A;
  EXPECT_EQ(port.read(buf, 4), -1);
  EXPECT_FALSE(port.readByte(&byte));
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(port.readLine(line, 0), -1);
  EXPECT_FALSE(port.writeLine("AT+INFO"));
  port.flushInput();
  port.changeBaud(3000000);  // kept for the next opening
  EXPECT_EQ(port.getBaud(), 3000000u);
  EXPECT_FALSE(port.reconnect());
}

// clang-format off
TEST(SerialPort, MissingPortThrows) {
  EXPECT_ANY_THROW(tSerial("/nonexistent/norvik-port", 115200, 200));
}
// clang-format on

TEST(SerialPort, OpenIsExclusive) {
  tQuietSim sim;
  auto first = std::make_unique<tSerial>(sim.path(), 115200, 200);
  ASSERT_TRUE(first->isOpen());
  EXPECT_ANY_THROW(tSerial(sim.path(), 921600, 200));
  EXPECT_EQ(sim.portBaud(), 115200u);  // the refused opener did not touch the line
  first->close();
  tSerial second(sim.path(), 921600, 200);
  EXPECT_TRUE(second.isOpen());
  EXPECT_EQ(sim.portBaud(), 921600u);
}

TEST(SerialPort, UnplugFailsReadAndReconnectResumes) {
  tQuietSim sim;
  tSerial port(sim.path(), 115200, 200);
  ASSERT_TRUE(port.isOpen());
  sim.unplug();
  char buf[16];
  EXPECT_EQ(port.read(buf, sizeof buf), -1);
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(port.write("x", 1));
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(port.reconnect());
  sim.replug();
  ASSERT_TRUE(port.reconnect());
  EXPECT_TRUE(port.writeLine("AT+CONFIG?"));
  std::string line;
  EXPECT_EQ(port.readLine(line, 1000), 11);
  EXPECT_EQ(line, "AT+CONFIG=0");

  // Reconnecting an open port keeps its unread input.
  sim.sendRaw("KEEP\r\n");
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_TRUE(port.reconnect());
  EXPECT_EQ(port.readLine(line, 1000), 4);
  EXPECT_EQ(line, "KEEP");

  // After a failed read the device lock is free again for another opener.
  sim.unplug();
  EXPECT_EQ(port.read(buf, sizeof buf), -1);
  sim.replug();
  tSerial other(sim.path(), 115200, 200);
  EXPECT_TRUE(other.isOpen());
  EXPECT_FALSE(port.reconnect());  // held by the other opener
}

TEST(SerialPort, BaudChangesReachTheLine) {
  tQuietSim sim;
  tSerial port(sim.path(), 115200, 200);
  for (unsigned baud : {921600u, 3000000u, 115200u}) {
    port.changeBaud(baud);
    EXPECT_EQ(port.getBaud(), baud);
    EXPECT_EQ(sim.portBaud(), baud);
  }
  // Set while closed, used when reopened.
  port.close();
  port.changeBaud(3000000);
  ASSERT_TRUE(port.reconnect());
  EXPECT_EQ(sim.portBaud(), 3000000u);
}

// The drain before a rate change waits only as long as the queued bytes need at the old
// rate (plus a margin), then drops what is left and says so: the port has no flow control,
// and a device that stopped taking bytes held the old drain, and the rate change, for ever.
TEST(SerialPort, RateChangeWaitsForTheOutputOnlyItsTime) {
  struct {
    const char* name;
    int queued;                 // 1152 bytes need 100 ms at 115200
    milliseconds emptiesAfter;  // negative: never
    bool dropped;
  } cases[] = {
      {"queue that empties in its time", 1152, milliseconds(40), false},
      {"queue that never empties", 1152, milliseconds(-1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tQuietSim sim;
    tSerial port(sim.path(), 115200, 200);
    ASSERT_TRUE(port.isOpen());
    tLogLines log;
    tStuckOutput& s = stuckOutput();
    const auto start = steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.armed = true;
      s.queued = c.queued;
      s.dropped = 0;
      s.emptyAt = c.emptiesAfter.count() < 0 ? steady_clock::time_point::max() : start + c.emptiesAfter;
    }
    port.changeBaud(921600);
    const auto took = duration_cast<milliseconds>(steady_clock::now() - start);
    int dropped;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.armed = false;
      dropped = s.dropped;
      s.changed.notify_all();
    }
    wxLog::FlushActive();
    EXPECT_LT(took.count(), 5000);
    EXPECT_GE(took.count(), c.dropped ? 100 : c.emptiesAfter.count());
    EXPECT_EQ(dropped, c.dropped ? 1 : 0);
    const bool told = std::any_of(log.m_lines.begin(), log.m_lines.end(), [](const auto& l) {
      return l.first == wxLOG_Warning && l.second.find("1152 bytes") != std::string::npos;
    });
    EXPECT_EQ(told, c.dropped);
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.getBaud(), 921600u);
    EXPECT_EQ(sim.portBaud(), 921600u);
  }
}

// The line read for a port that may send anything: only lines ended before the deadline count.
TEST(SerialPort, ReadLineBeforeTakesOnlyLinesEndedInTime) {
  const struct {
    const char* name;
    std::string sent;
    int length;
    const char* line;
  } cases[] = {
      {"a whole line", "AT+OK\r\n", 5, "AT+OK"},
      {"trimmed as readLine trims", "ABC  \r\n", 4, "ABC "},
      {"empty lines skipped", "\r\n \r\nOK\r\n", 2, "OK"},
      {"a line not ended in time", "AT+CONFIG=", 0, ""},
      // A receiver streaming binary frames ends such a line with its reply.
      {"an over-long line keeps its tail", std::string(70000, 'x') + "AT+OK\r\n", -1, "AT+OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tQuietSim sim;
    tSerial port(sim.path(), 115200, 25);
    // In pieces the pseudo-terminal holds, while the line is read.
    std::thread feeder([&] {
      for (size_t i = 0; i < c.sent.size(); i += 1000) sim.sendRaw(c.sent.substr(i, 1000));
    });
    std::string line = "old";
    const int n = port.readLineBefore(line, steady_clock::now() + milliseconds(1500));
    if (c.length >= 0) {
      EXPECT_EQ(n, c.length);
      EXPECT_EQ(line, c.line);
    } else {
      EXPECT_EQ(n, (int)line.size());
      EXPECT_LE(line.size(), 65536u);
      EXPECT_GT(line.size(), 5u);
      EXPECT_EQ(line.substr(line.size() - 5), c.line);
    }
    feeder.join();
  }

  // readLine's limit, bounded the same way: an empty line ends it at once, as readLine's does,
  // and a limit below the read time-out waits the read time-out.
  {
    tQuietSim sim;
    tSerial port(sim.path(), 115200, 100);
    std::string line = "old";
    sim.sendRaw("\r\nAT+OK\r\n");
    EXPECT_EQ(port.readLineWithin(line, 1000), 0);
    EXPECT_EQ(port.readLineWithin(line, 1000), 5);
    EXPECT_EQ(line, "AT+OK");
    std::thread late([&] {
      std::this_thread::sleep_for(milliseconds(50));
      sim.sendRaw("AT+OK\r\n");
    });
    EXPECT_EQ(port.readLineWithin(line, 0), 5) << "a line within one read time-out";
    late.join();
  }

  // A port that keeps talking without line ends holds the read only until the stop.
  tSimReceiver talking;
  talking.setBehaviour(tSimReceiver::tBehaviour::talking);
  tSerial port(talking.path(), 115200, 25);
  tStopSignal stop;
  std::atomic<int> result{1};
  std::string line;
  std::thread reader([&] { result = port.readLineBefore(line, steady_clock::now() + seconds(60), &stop); });
  std::this_thread::sleep_for(milliseconds(100));
  stop.raise();
  EXPECT_TRUE(nTest::waitUntil([&] { return result.load() != 1; }, seconds(5)));
  reader.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(line, "");
  EXPECT_TRUE(port.isOpen());
}

TEST(SerialPort, EmbeddedRecordReadsWritesAndChangesBaud) {
  tQuietSim sim;
  tSerial port(sim.path(), 115200, 200);
  const _tSerialPort* rec = port.getSerialPort();
  ASSERT_EQ(rec->pContext, &port);
  serialWriteStr(rec, "AT+CONFIG?\r\n");
  char line[32];
  ASSERT_TRUE(serialReadStr(rec, line, sizeof line, 1000));
  EXPECT_STREQ(line, "AT+CONFIG=0");
  EXPECT_EQ(sim.countLine("AT+CONFIG?"), 1u);
  serialChangeBaud(rec, 921600);
  EXPECT_EQ(port.getBaud(), 921600u);
  uint64_t ms = rec->fnGetMs(rec);
  auto epochMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::llabs((long long)ms - (long long)epochMs), 1000);

  // A closed port reads nothing through the record either.
  port.close();
  uint8_t b = 7;
  EXPECT_FALSE(serialReadByte(rec, &b));
  EXPECT_EQ(b, 7);
}
