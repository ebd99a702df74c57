// The simulated receiver's binary streams, read from the pty as the application
// reads them: checked by independent readers (node-mavlink, tshark) and by the
// application's own framer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "peer_tools.h"
#include "proto_processor.h"
#include "sim_receiver.h"
#include "test_env.h"
#include "tshark.h"

using nTest::tSimReceiver;
using tReport = tSimReceiver::tReport;
using namespace std::chrono;

namespace {

// The application's end of the line, read without the application.
class tStreamPort {
 public:
  explicit tStreamPort(const std::string& path) {
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(m_fd, 0) << path;
  }
  ~tStreamPort() {
    if (m_fd >= 0) ::close(m_fd);
  }
  void setBaud(speed_t speed) {
    termios t;
    tcgetattr(m_fd, &t);
    cfsetspeed(&t, speed);
    tcsetattr(m_fd, TCSANOW, &t);
  }
  void write(const std::string& bytes) { EXPECT_EQ(::write(m_fd, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  // Appends what arrives within timeoutMs (at most max bytes); false when nothing did.
  bool read(std::string& into, int timeoutMs = 50, size_t max = 65536) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    std::string buf(max, '\0');
    const ssize_t n = ::read(m_fd, &buf[0], buf.size());
    if (n <= 0) return false;
    into.append(buf, 0, (size_t)n);
    return true;
  }
  // Reads until pred holds (bounded); the bytes land in into.
  bool readUntil(std::string& into, const std::function<bool()>& pred, int timeoutMs = 20000) {
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    while (!pred()) {
      if (steady_clock::now() > deadline) return false;
      read(into);
    }
    return true;
  }

 private:
  int m_fd = -1;
};

// A simulator with a binary PROTOCOL, and its port opened before the first frame.
struct tStream {
  tSimReceiver sim{false};
  std::unique_ptr<tStreamPort> port;
  std::string bytes;
  tStream(const char* protocol, unsigned pace) {
    sim.setValue("PROTOCOL", protocol);
    sim.setStreamPace(pace);
    port = std::make_unique<tStreamPort>(sim.path());
  }
  void start() { sim.setStreaming(true); }
  // Stops the stream and reads the rest of what went out (otherBytes: replies among it).
  void finish(size_t otherBytes = 0) {
    sim.setStreaming(false);
    EXPECT_TRUE(port->readUntil(bytes, [&] { return bytes.size() >= sim.streamBytesSent() + otherBytes; }));
  }
  size_t reports() const { return sim.reportsSent().size(); }
};

// The application's framer over a byte stream: the decoded frames, and whether
// every byte went into a good frame (or a pass-through reply line).
struct tFramed {
  std::vector<tProtoFrame> aircraft;
  size_t timeMarks = 0, replies = 0, badBytes = 0, pending = 0;
};
tFramed frame(const std::string& bytes) {
  tProtoProcessor p;
  p.insertData(bytes);
  tFramed out;
  for (;;) {
    std::string piece;
    flags::flags<tProcessFlags> f;
    tProtoFrame fr = p.getNextFrame(piece, f);
    if (f.empty()) break;
    if (f == flags::flags<tProcessFlags>(tProcessFlags::binary) && fr.m_valid) {
      if (fr.m_kind == tProtoFrame::kindAircraft) out.aircraft.push_back(fr);
      if (fr.m_kind == tProtoFrame::kindTime) out.timeMarks++;
    } else if (piece.compare(0, 3, "AT+") == 0) {
      out.replies++;
    } else {
      out.badBytes += piece.size();
    }
  }
  out.pending = p.pending();
  return out;
}

void expectAircraftAre(const std::vector<tProtoFrame>& got, const std::vector<tReport>& sent) {
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i++) {
    SCOPED_TRACE("report " + std::to_string(i));
    EXPECT_EQ(got[i].m_id, sent[i].id);
    EXPECT_NEAR(got[i].m_position.m_lat, sent[i].lat, 1e-9);
    EXPECT_NEAR(got[i].m_position.m_lon, sent[i].lon, 1e-9);
    EXPECT_NEAR(got[i].m_baroAlt, sent[i].altitudeFt, 0.01);
  }
}

// Every traffic id reported more than once, from more than one place.
bool eachIdMoved(const std::vector<tReport>& sent) {
  std::map<std::string, std::vector<const tReport*>> byId;
  for (const auto& r : sent) byId[r.id].push_back(&r);
  if (byId.size() != 3) return false;
  for (const auto& [id, rs] : byId)
    if (rs.size() < 2 || (rs.front()->lat == rs.back()->lat && rs.front()->lon == rs.back()->lon)) return false;
  return true;
}

std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace

// The stream cut by node-mavlink's splitter: every frame valid, in sequence, with
// the reports the simulator says it sent.
TEST(SimStream, MavlinkFramesReadByNodeMavlink) {
  std::string why;
  if (!nTest::nodeToolsReady(why)) GTEST_SKIP() << why;
  tStream s("1", 12);
  s.start();
  ASSERT_TRUE(s.port->readUntil(s.bytes, [&] { return s.reports() >= 9; }));
  s.finish();
  const auto sent = s.sim.reportsSent();

  char path[] = "/tmp/norvik_mavlink_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string hex = toHex(s.bytes);
  ASSERT_EQ(::write(fd, hex.data(), hex.size()), (ssize_t)hex.size());
  ::close(fd);
  std::string out;
  const int rc = nTest::runCapture(nTest::nodeCommand("mavlink_frames.js") + " parse < " + path, out);
  unlink(path);
  ASSERT_EQ(rc, 0) << out;

  std::vector<nlohmann::json> packets;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) packets.push_back(nlohmann::json::parse(line));
  ASSERT_FALSE(packets.empty());
  const auto counts = packets.back();
  packets.pop_back();
  EXPECT_EQ(counts["invalid"], 0);
  EXPECT_EQ(counts["unknown"], 0);
  EXPECT_EQ(counts["valid"], packets.size());

  size_t bytes = 0, next = 0, times = 0;
  for (size_t i = 0; i < packets.size(); i++) {
    const auto& p = packets[i];
    SCOPED_TRACE(p.dump());
    bytes += p["bytes"].get<size_t>();
    if (s.sim.streamFramesDropped() == 0) {
      EXPECT_EQ(p["seq"].get<int>(), (packets[0]["seq"].get<int>() + (int)i) % 256);
    }
    EXPECT_EQ(p["sysid"], 1);
    const auto& f = p["fields"];
    if (p["msgid"] == 2) {
      times++;
      const double unixSeconds = std::stod(f["timeUnixUsec"].get<std::string>()) / 1e6;
      EXPECT_NEAR(unixSeconds, (double)time(nullptr), 60);
      continue;
    }
    ASSERT_EQ(p["msgid"], 246);
    ASSERT_LT(next, sent.size());
    const tReport& r = sent[next++];
    char id[8];
    snprintf(id, sizeof id, "%06X", f["ICAOAddress"].get<unsigned>());
    EXPECT_EQ(id, r.id);
    EXPECT_EQ(f["lat"].get<int64_t>(), std::llround(r.lat * 1e7));
    EXPECT_EQ(f["lon"].get<int64_t>(), std::llround(r.lon * 1e7));
    EXPECT_EQ(f["altitude"].get<int64_t>(), std::llround(r.altitudeFt * 304.8));
    EXPECT_EQ(f["flags"].get<int>() & 0x13, 0x13);  // coordinates, altitude, callsign
    EXPECT_EQ(f["callsign"].get<std::string>(), "SIM" + r.id.substr(0, 4));
  }
  EXPECT_EQ(next, sent.size());
  EXPECT_GE(times, 1u);
  EXPECT_EQ(bytes, s.bytes.size());  // nothing between the frames
}

// The blocks, cut at their LEN, dissected by Wireshark.
TEST(SimStream, AsterixBlocksReadByTshark) {
  if (!nTest::tsharkAvailable()) GTEST_SKIP() << "tshark not installed; peer check skipped";
  tStream s("2", 12);
  s.start();
  ASSERT_TRUE(s.port->readUntil(s.bytes, [&] { return s.reports() >= 6; }));
  s.finish();
  const auto sent = s.sim.reportsSent();

  std::vector<std::vector<uint8_t>> blocks;
  for (size_t at = 0; at + 3 <= s.bytes.size();) {
    const auto* b = reinterpret_cast<const uint8_t*>(s.bytes.data()) + at;
    ASSERT_TRUE(b[0] == 21 || b[0] == 23) << "octet " << at;
    const size_t len = (size_t)(b[1] << 8 | b[2]);
    ASSERT_LE(at + len, s.bytes.size());
    blocks.emplace_back(b, b + len);
    at += len;
  }
  const std::vector<std::string> fields{"asterix.category",           "asterix.021_V2_4_080_VALUE",
                                        "asterix.021_V2_4_131_LAT",   "asterix.021_V2_4_131_LON",
                                        "asterix.021_V2_4_145_VALUE", "asterix.021_V2_4_170_VALUE",
                                        "asterix.023_V1_2_070_VALUE"};
  const auto rows =
      nTest::tsharkFields(blocks, fields, {"asterix.i021_version:Version 2.4", "asterix.i023_version:Version 1.2"});
  ASSERT_EQ(rows.size(), blocks.size());
  size_t next = 0, times = 0;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), fields.size());
    if (r[0] == "23") {
      times++;
      EXPECT_FALSE(r[6].empty());
      continue;
    }
    ASSERT_EQ(r[0], "21");
    ASSERT_LT(next, sent.size());
    const tReport& rep = sent[next++];
    EXPECT_EQ(std::stoul(r[1], nullptr, 16), std::stoul(rep.id, nullptr, 16));
    EXPECT_NEAR(std::stod(r[2]), rep.lat, 1e-6);
    EXPECT_NEAR(std::stod(r[3]), rep.lon, 1e-6);
    EXPECT_NEAR(std::stod(r[4]) * 100, rep.altitudeFt, 1e-6);  // flight level to feet
    EXPECT_EQ(r[5].substr(0, 7), "SIM" + rep.id.substr(0, 4));
  }
  EXPECT_EQ(next, sent.size());
  EXPECT_GE(times, 1u);
}

// MAVLink and ASTERIX, each at both paces side by side: the application's framer
// turns every byte read into the reports sent, and the full pace sends several
// times the bytes of the moderate one.
TEST(SimStream, FramerGivesTheSentAircraftAtBothPaces) {
  for (const char* protocol : {"1", "2"}) {
    SCOPED_TRACE(std::string("PROTOCOL ") + protocol);
    tStream slow(protocol, 0), fast(protocol, 12);
    slow.start();
    fast.start();
    ASSERT_TRUE(slow.port->readUntil(slow.bytes, [&] {
      fast.port->read(fast.bytes, 0);
      return slow.reports() >= 30 && eachIdMoved(slow.sim.reportsSent());
    }));
    slow.finish();
    fast.finish();
    EXPECT_GT(fast.bytes.size(), 3 * slow.bytes.size());
    for (tStream* s : {&slow, &fast}) {
      const tFramed f = frame(s->bytes);
      EXPECT_EQ(f.badBytes, 0u);
      EXPECT_EQ(f.pending, 0u);
      EXPECT_GE(f.timeMarks, 1u);
      expectAircraftAre(f.aircraft, s->sim.reportsSent());
    }
  }
}

// A line full of frames (the application not reading): frames stay whole, the
// rest of a cut one goes before anything else, and a reply lands between frames.
TEST(SimStream, FramesAndRepliesStayWholeWhenTheLineFills) {
  for (const char* protocol : {"1", "2"}) {
    SCOPED_TRACE(std::string("PROTOCOL ") + protocol);
    tStream s(protocol, 12);
    s.start();
    auto waitFull = [&](uint64_t dropped) {
      const auto deadline = steady_clock::now() + seconds(20);
      while (s.sim.streamFramesDropped() == dropped && steady_clock::now() < deadline) usleep(2000);
      return s.sim.streamFramesDropped() > dropped;
    };
    ASSERT_TRUE(waitFull(0)) << "the line never filled";
    for (size_t fill = 0; fill < 4; fill++) {
      // A little room, filled again: the frame that meets the end is likely cut.
      const uint64_t dropped = s.sim.streamFramesDropped();
      s.port->read(s.bytes, 50, 1000 + 7 * fill);
      ASSERT_TRUE(waitFull(dropped)) << "the line never filled again";
    }
    // The query meets a full line: its reply waits behind the rest of the cut
    // frame. (A reply that waited too long is lost: then ask again.)
    const std::string reply = "AT+CONFIG=0\r\n";
    for (int attempt = 0; attempt < 5 && s.bytes.find(reply) == std::string::npos; attempt++) {
      s.port->write("AT+CONFIG?\r\n");
      s.port->readUntil(
          s.bytes, [&] { return s.bytes.find(reply) != std::string::npos; }, 2000);
    }
    ASSERT_NE(s.bytes.find(reply), std::string::npos);
    size_t replies = 0;
    for (size_t at = s.bytes.find(reply); at != std::string::npos; at = s.bytes.find(reply, at + 1)) replies++;
    s.finish(replies * reply.size());
    const tFramed before = frame(s.bytes.substr(0, s.bytes.find(reply)));
    EXPECT_EQ(before.badBytes, 0u);
    EXPECT_EQ(before.pending, 0u);  // the reply came after a whole frame
    const tFramed all = frame(s.bytes);
    EXPECT_EQ(all.badBytes, 0u);
    EXPECT_GE(all.replies, 1u);
    expectAircraftAre(all.aircraft, s.sim.reportsSent());
  }
}

// Configuration mode and a wrong line rate (strict) carry no stream; run mode at
// the run rate does.
TEST(SimStream, NoStreamOutsideRunModeOrAtAWrongRate) {
  tStream s("1", 12);
  s.sim.setStrictBaud(true);
  s.sim.setMode(tSimReceiver::tMode::config);
  s.start();
  // Twenty answered queries take at least twenty turns of the simulator.
  for (int i = 0; i < 20; i++) {
    s.port->write("AT+CONFIG?\r\n");
    ASSERT_TRUE(s.port->readUntil(s.bytes, [&] { return s.sim.countLine("AT+CONFIG?") > (size_t)i; }));
  }
  std::string replies;
  for (int i = 0; i < 20; i++) replies += "AT+CONFIG=1\r\n";
  ASSERT_TRUE(s.port->readUntil(s.bytes, [&] { return s.bytes.size() >= replies.size(); }));
  EXPECT_EQ(s.bytes, replies);
  EXPECT_EQ(s.sim.streamBytesSent(), 0u);

  // Run mode at 921600 while the port stays at 115200: what the port writes is lost
  // (each loss a turn of the simulator), and nothing goes out.
  s.sim.setValue("BAUDRATE", "1");
  s.sim.setMode(tSimReceiver::tMode::run);
  s.bytes.clear();
  for (int i = 1; i <= 20; i++) {
    s.port->write("AT+CONFIG?\r\n");
    ASSERT_TRUE(s.port->readUntil(s.bytes, [&] { return s.sim.bytesLost() >= 12u * (uint64_t)i; }));
  }
  EXPECT_EQ(s.bytes, "");
  EXPECT_EQ(s.sim.streamBytesSent(), 0u);
  EXPECT_EQ(s.sim.reportsSent().size(), 0u);

  s.port->setBaud(B921600);
  ASSERT_TRUE(s.port->readUntil(s.bytes, [&] { return s.reports() >= 3; }));
  s.finish();
  expectAircraftAre(frame(s.bytes).aircraft, s.sim.reportsSent());
}

// PROTOCOL 0 keeps the text lines; 3 sends bytes that never end a line.
TEST(SimStream, TextAndNoiseStreams) {
  tStream text("0", 12);
  text.start();
  std::string& t = text.bytes;
  ASSERT_TRUE(text.port->readUntil(t, [&] { return t.find("\r\n") != std::string::npos; }));
  EXPECT_EQ(t.substr(0, t.find("\r\n")), text.sim.trafficSent().at(0));
  EXPECT_EQ(text.sim.streamBytesSent(), 0u);
  EXPECT_TRUE(text.sim.reportsSent().empty());

  tStream noise("3", 12);
  noise.start();
  ASSERT_TRUE(noise.port->readUntil(noise.bytes, [&] { return noise.bytes.size() >= 4000; }));
  EXPECT_EQ(noise.bytes.find_first_of("\r\n"), std::string::npos);
  EXPECT_TRUE(noise.sim.reportsSent().empty());
  EXPECT_TRUE(noise.sim.trafficSent().empty());
}

// The simulator as a program acts on every command of one write at once.
TEST(SimReceiverProgram, ActsOnEveryCommandOfOneWrite) {
  signal(SIGPIPE, SIG_IGN);  // a program that died fails the test, not the test program
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const std::string program = nTest::binaryDir() + "/tests/sim_receiver";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execl(program.c_str(), program.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string said;
  char buf[4096];
  while (said.find('\n') == std::string::npos) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, (size_t)n);
  }
  ASSERT_EQ(said.compare(0, 5, "port "), 0) << said;
  const std::string path = said.substr(5, said.find('\n') - 5);
  auto waitFor = [](const std::function<bool()>& pred) {
    for (auto deadline = steady_clock::now() + seconds(10); steady_clock::now() < deadline; usleep(5000))
      if (pred()) return true;
    return false;
  };

  const std::string commands = "set X 1\nset Y 2\nunplug\n";
  ASSERT_EQ(::write(in[1], commands.data(), commands.size()), (ssize_t)commands.size());
  EXPECT_TRUE(waitFor([&] { return access(path.c_str(), F_OK) != 0; })) << "unplug was not acted on";
  ASSERT_EQ(::write(in[1], "replug\n", 7), 7);
  ASSERT_TRUE(waitFor([&] { return access(path.c_str(), F_OK) == 0; }));
  {
    tStreamPort port(path);
    port.write("AT+X?\r\nAT+Y?\r\n");
    std::string answers;
    EXPECT_TRUE(port.readUntil(answers, [&] {
      return answers.find("AT+X=1\r\n") != std::string::npos && answers.find("AT+Y=2\r\n") != std::string::npos;
    })) << answers;
  }
  ASSERT_EQ(::write(in[1], "quit\n", 5), 5);
  close(in[1]);
  while (::read(out[0], buf, sizeof buf) > 0) {
  }
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
