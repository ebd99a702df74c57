/*
 * Runs the frame_dump program as a separate process and checks what it prints and its exit status.
 * The dump() helper starts it, expects status 0 and parses each output line as one JSON object,
 * while the raw text stays available for checks on exact formatting. Covered are the bundled
 * sample, hand-written records, several thousand numbers compared with Python, and bad arguments
 * or unreadable input. Some tests write temporary input files and remove them after use.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

#include "peer_tools.h"
#include "test_env.h"

namespace {

std::string dumpTool() { return nTest::binaryDir() + "/frame_dump"; }

// The arguments go into a shell command, so callers quote paths themselves. A wrong exit status is
// recorded but the output is still parsed; a line that is not JSON makes parse() throw, which
// fails the test. Use raw where the spelling of a number matters, since parsing loses it.
std::vector<nlohmann::json> dump(const std::string& args, std::string* raw = nullptr) {
  std::string out;
  EXPECT_EQ(nTest::runCapture("'" + dumpTool() + "' " + args, out), 0) << args;
  if (raw) *raw = out;
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

}  // namespace

TEST(FrameDump, BundledSampleDecodesTheSameInEveryChunking) {
  const std::string sample = nTest::sourceDir() + "/samples/sample.vxl";
  std::string first;
  const auto lines = dump("'" + sample + "'", &first);
  // One octet at a time splits every longer record, 37 cuts at shifting places and 100000 takes
  // large pieces. The output must be identical to the default, because record boundaries may not
  // depend on how the input is read.
  for (const char* chunk : {"1", "37", "100000"}) {
    std::string other;
    dump(std::string("--chunk ") + chunk + " '" + sample + "'", &other);
    EXPECT_EQ(other, first) << "chunk " << chunk;
  }

  // clang-format off
  const std::set<std::string> keys = {"valid", "id", "callsign", "idType", "kind", "time", "ownPos", "recordFlags",
                                      "squawk", "nicNac", "emitter", "lat", "lon", "baroAlt", "geoAlt", "track",
                                      "speed", "vrate", "distance", "signal", "quality", "mps", "fromDfs"};
  // clang-format on
  std::map<int, int> validByKind;
  std::set<std::string> aircraft;
  size_t bytes = 0;
  for (const auto& j : lines) {
    bytes += j["len"].get<size_t>();
    const int flags = j["flags"];
    // A frame object goes with flags 2, 3 and 4 and with no other value, which is checked in both
    // directions.
    EXPECT_EQ(j.contains("frame"), flags == 2 || flags == 3 || flags == 4) << j.dump();
    if (!j.contains("frame")) continue;
    const auto& f = j["frame"];
    // Guards against new or renamed keys: a key outside the list fails, while a missing one is
    // accepted, because unset fields are left out.
    for (const auto& [k, v] : f.items()) EXPECT_TRUE(keys.count(k)) << k;
    if (!f["valid"].get<bool>()) continue;
    ++validByKind[f["kind"].get<int>()];
    if (f["kind"] == 2) aircraft.insert(f["id"].get<std::string>());
  }
  // The sample's contents (samples/make_sample.py).
  EXPECT_EQ(validByKind[0], 60 + 30);   // text time marks and MAVLink SYSTEM_TIME
  EXPECT_EQ(validByKind[1], 1);         // own position
  EXPECT_EQ(validByKind[2], 360 + 30);  // six aircraft each second, one over MAVLink every other
  EXPECT_EQ(validByKind[3], 12);        // FLARM target
  EXPECT_EQ(validByKind[4], 12);        // Remote-ID drone
  EXPECT_EQ(aircraft.size(), 7u);
  std::ifstream in(sample, std::ios::binary | std::ios::ate);
  // Text lines come back with one LF in place of CR LF; nothing else is lost.
  EXPECT_LE(bytes, (size_t)in.tellg());
  // The shortened line endings explain a small loss only, so the reported lengths must still add
  // up to more than nine tenths of the file.
  EXPECT_GT(bytes, (size_t)in.tellg() * 9 / 10);
}

TEST(FrameDump, FieldsAsPlainJson) {
  char path[] = "/tmp/frame_dump_XXXXXX";
  // mkstemp fills in the X characters of path, which therefore has to be a writable array.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // clang-format off
  const std::string input =
      "#A:ABC123,1,Q\"\\x,1337,0.000000123456789123,-14.58287,12345678912345,353,404,-1088,567,542,60,FFF,32025,23,CAFE\n"
      // clang-format on
      "#T:5\r\n";
  ASSERT_EQ(write(fd, input.data(), input.size()), (ssize_t)input.size());
  close(fd);
  std::string raw;
  // Pieces of three octets split both records across reads. The callsign holds a quote and a
  // backslash, so its round trip through the parser proves the escaping.
  const auto lines = dump(std::string("--chunk 3 ") + path, &raw);
  unlink(path);
  ASSERT_EQ(lines.size(), 2u) << raw;
  const auto& f = lines[0]["frame"];
  EXPECT_EQ(f["id"], "ABC123");
  EXPECT_EQ(f["callsign"], "Q\"\\x");
  EXPECT_EQ(f["recordFlags"], 1);
  EXPECT_EQ(f["nicNac"], 0xFFF);
  EXPECT_FALSE(f.contains("distance"));
  EXPECT_FALSE(f.contains("time"));
  // Plain decimal, 9 significant digits, no exponent.
  EXPECT_NE(raw.find("\"lat\":0.000000123456789,"), std::string::npos) << raw;
  EXPECT_NE(raw.find("\"baroAlt\":12345678900000,"), std::string::npos) << raw;
  EXPECT_NE(raw.find("\"lon\":-14.58287,"), std::string::npos) << raw;
  // The four characters of "#T:5" plus a single LF; the CR is not counted.
  EXPECT_EQ(lines[1]["len"], 5);
  EXPECT_EQ(lines[1]["frame"]["time"], 5);
  EXPECT_EQ(lines[1]["frame"].size(), 5u) << "valid, idType, kind, time, fromDfs";
}

// Real numbers print as Python's own correctly rounded nine digits, written out
// without an exponent: random values of every magnitude, values next to a
// rounding tie, to a power of ten and at the ends of the range.
TEST(FrameDump, NumbersAgreeWithPython) {
  const std::string dir = nTest::binaryDir();
  const std::string values = dir + "/frame_dump_numbers.txt", records = dir + "/frame_dump_numbers.vxl";
  // Writes two files with one line per value: the expected text, and a record carrying the value
  // as baroAlt. %r gives enough digits to restore the same double. The text comes from nine-digit
  // exponent form: 12345678912345 becomes 1.23456789e+13, then 123456789 padded to 14 digits,
  // 12345678900000. Negative exponents put zeros after "0." instead, and trailing zeros of a
  // fraction are dropped. Both zeros are expected as plain "0".
  const char* script = R"PY(
import random, struct, sys
random.seed(9)
vals = []
for _ in range(3000):
    vals.append(random.uniform(-1, 1) * 10.0 ** random.randint(-30, 40))
    vals.append(struct.unpack('<d', struct.pack('<Q', random.getrandbits(64)))[0])
for d in range(1, 9):
    for k in range(-12, 20):
        base = float('%d.%s5e%d' % (d, '12345678'[:7], k))  # a tie in its decimal text
        vals += [base, -base, float('9.999999995e%d' % k), float('9.9999999949e%d' % k), 10.0 ** k]
vals += [0.0, -0.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, -1.7976931348623157e308]
vals = [v for v in vals if v == v and abs(v) != float('inf')]
with open(sys.argv[1], 'w') as out, open(sys.argv[2], 'w') as rec:
    for i, v in enumerate(vals):
        rec.write('#A:%06X,0,CS,1000,1.0,2.0,%r,3,4,5,6,7,8,FFF,CAFE\n' % (i, v))
        m, e = ('%.8e' % abs(v)).split('e')
        digits, e = m.replace('.', ''), int(e)
        if v == 0:
            text = '0'
        elif e >= 0:
            whole, frac = (digits + '0' * e)[:e + 1], digits[e + 1:]
            text = whole + ('.' + frac.rstrip('0') if frac.rstrip('0') else '')
        else:
            text = '0.' + ('0' * (-e - 1) + digits).rstrip('0')
        out.write(('-' if v < 0 else '') + text + '\n')
)PY";
  const std::string program = dir + "/frame_dump_numbers.py";
  // The temporary stream is closed at the end of this statement, so the script is completely on
  // disk before python3 starts.
  std::ofstream(program) << script;
  std::string out;
  ASSERT_EQ(nTest::runCapture("python3 '" + program + "' '" + values + "' '" + records + "' 2>&1", out), 0) << out;
  std::string dumped;
  dump("'" + records + "'", &dumped);
  std::ifstream expected(values);
  std::istringstream lines(dumped);
  size_t compared = 0;
  // Stops at the shorter of the two inputs; the count checked afterwards catches output that ended
  // early.
  for (std::string want, line; std::getline(expected, want) && std::getline(lines, line); ++compared) {
    const size_t at = line.find("\"baroAlt\":");
    ASSERT_NE(at, std::string::npos) << line;
    // The key with its quotes and colon is 10 characters long; the number runs from there to the
    // next comma. It is compared as text, because parsing would hide a difference in digits or
    // notation.
    const size_t from = at + 10, to = line.find(',', from);
    ASSERT_EQ(line.substr(from, to - from), want) << "record " << compared;
  }
  EXPECT_GT(compared, 7000u);
  for (const std::string& f : {values, records, program}) unlink(f.c_str());
}

TEST(FrameDump, RejectsBadArguments) {
  std::string out;
  // Status 2 stands for wrong usage: no file, a chunk size of zero or not a number, or two files.
  // A file that cannot be opened gives status 1 instead.
  for (const char* args : {"", "--chunk 0 x", "--chunk abc x", "a b"})
    EXPECT_EQ(nTest::runCapture("'" + dumpTool() + "' " + args + " 2>/dev/null", out), 2) << args;
  EXPECT_EQ(nTest::runCapture("'" + dumpTool() + "' /nonexistent/file 2>/dev/null", out), 1);
}

// A folder, or a file whose reading fails, ends with a message and status 1.
TEST(FrameDump, UnreadableInputFails) {
  const struct {
    const char* path;
    const char* message;
  } cases[] = {
      {"/tmp", "frame_dump: /tmp is a folder"},
      {"/proc/self/mem", "frame_dump: cannot read /proc/self/mem: "},  // every read fails
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(nTest::runCapture("'" + dumpTool() + "' " + c.path + " 2>&1", out), 1) << c.path;
    // Only the start is compared, since the text after the last colon depends on the system.
    EXPECT_EQ(out.compare(0, strlen(c.message), c.message), 0) << out;
  }
}
