#include "device/file_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "peer_tools.h"
#include "test_env.h"
#include "wx_test.h"

using namespace std::chrono_literals;

namespace {

const std::string s_marker = R"(\r\nL -{21} Log (started|stopped): \d{4}\.\d{2}\.\d{2} \| \d{2}:\d{2}:\d{2} -{21}\r\n)";

std::string localMarker(bool start, time_t t) {
  struct tm local {};
  localtime_r(&t, &local);
  return tFileLog::formatMarker(start, local);
}

}  // namespace

TEST(FileLog, MarkerTextIsByteExact) {
  struct tm t {};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  EXPECT_EQ(tFileLog::formatMarker(true, t),
            "\r\nL --------------------- Log started: 2024.03.05 | 07:08:09 ---------------------\r\n");
  EXPECT_EQ(tFileLog::formatMarker(false, t),
            "\r\nL --------------------- Log stopped: 2024.03.05 | 07:08:09 ---------------------\r\n");
}

TEST(FileLog, EmptyRecordingIsTwoMarkersAroundTwoLineEnds) {
  nTest::ensureWx();
  nTest::tTempDir dir;
  std::string path = dir.file("empty.vxl");
  time_t before = time(nullptr);
  // clang-format off
  { tFileLog log(path); ASSERT_TRUE(log.isOk()); }
  // clang-format on
  time_t after = time(nullptr);

  std::string content = nTest::readFile(path);
  ASSERT_TRUE(std::regex_match(content, std::regex(s_marker + "\r\n\r\n" + s_marker))) << content;
  // The start marker carries the local time at which the recording began.
  std::string start = content.substr(0, content.find("\r\n", 2) + 2);
  bool matches = false;
  for (time_t t = before; t <= after; ++t) matches |= start == localMarker(true, t);
  EXPECT_TRUE(matches) << start;
  EXPECT_NE(content.find("Log stopped"), std::string::npos);
}

TEST(FileLog, PiecesAreStoredUnchangedAndRecordingsAppend) {
  nTest::ensureWx();
  nTest::tTempDir dir;
  std::string path = dir.file("two.vxl");
  const std::string quel = "#T:100\n";  // a record is handed over with a single LF
  const std::string binary("\x15\x00\x07\xFE\x0D\x0A\x00", 7);
  {
    tFileLog log(path);
    EXPECT_TRUE(log.write(quel));
    EXPECT_TRUE(log.write(binary));
  }
  {
    tFileLog log(path);
    EXPECT_TRUE(log.write("AT+OK\n"));
  }
  std::string content = nTest::readFile(path);
  std::regex block("^(" + s_marker + "\r\n)([\\s\\S]*?)(\r\n" + s_marker + ")");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(content, m, block));
  EXPECT_EQ(m[3].str(), quel + binary);
  std::string rest = m.suffix();
  ASSERT_TRUE(std::regex_search(rest, m, block));
  EXPECT_EQ(m[3].str(), "AT+OK\n");
  EXPECT_TRUE(m.suffix().str().empty());
}

TEST(FileLog, PathInMissingFolderGivesUnusableWriter) {
  nTest::tLogCapture capture;
  nTest::tTempDir dir;
  std::string path = dir.file("no/such/folder/x.vxl");
  {
    tFileLog log(path);
    EXPECT_FALSE(log.isOk());
    EXPECT_FALSE(log.write("#T:1\n"));
  }
  struct stat st {};
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

// What the user may pick in the save dialog that is not a regular file is refused at
// once: a FIFO without a reader would otherwise hold the GUI thread in open().
TEST(FileLog, OnlyRegularFilesAreRecordedInto) {
  nTest::tLogCapture capture;
  nTest::tTempDir dir;
  const std::string fifo = dir.file("fifo.vxl");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct tCase {
    std::string path;
    const char* failure;
  } cases[] = {
      {fifo, "it is not a regular file"},
      {"/dev/full", "it is not a regular file"},
      {dir.path(), "it is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    tFileLog log(c.path);
    EXPECT_FALSE(log.isOk());
    EXPECT_FALSE(log.write("#T:1\n"));
    EXPECT_EQ(log.failure(), c.failure);
  }
}

namespace {

// A file system of 64 KiB of its own (tmpfs), so a disk fills for real. Needs the
// right to mount; the tests skip without it.
class tSmallDisk {
 public:
  tSmallDisk() {
    if (mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, "size=64k") == 0)
      m_mounted = true;
    else
      m_why = std::string("cannot mount a 64 KiB tmpfs: ") + strerror(errno);
  }
  ~tSmallDisk() {
    if (m_mounted) umount2(m_dir.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }
  const std::string& why() const { return m_why; }
  std::string file(const std::string& name) const { return m_dir.file(name); }

 private:
  nTest::tTempDir m_dir;
  bool m_mounted = false;
  std::string m_why;
};

// The pieces frame_dump cuts from a file: {flags, length} and the frame's validity.
std::vector<std::string> dumpPieces(const std::string& path) {
  std::string out;
  EXPECT_EQ(nTest::runCapture("'" + nTest::binaryDir() + "/frame_dump' '" + path + "'", out), 0);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string aircraftLine(int n) {
  char line[128];
  // Lengths vary with n, so the disk fills in the middle of some record.
  std::snprintf(line, sizeof line, "#A:%06X,0,T%0*d,1000,54.%05d,18.40000,%d,90,0,0,-60.0,90,10,9A,5150,3,AB\n",
                0x400000 + n, 1 + n % 7, n, n % 100000, 1000 + n % 3000);
  return line;
}

}  // namespace

// On a full disk the recording ends on the last whole piece, with the stop marker
// when the room freed by cutting off the partial piece holds it; the user's side
// hears of it once, with this writer's serial number.
TEST(FileLog, AFullDiskEndsTheRecordingOnAWholePiece) {
  nTest::ensureWx();
  if (tSmallDisk probe; !probe.mounted()) GTEST_SKIP() << probe.why();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t startBlock = tFileLog::formatMarker(true, {}).size() + 2;
  const size_t stopBlock = 2 + tFileLog::formatMarker(false, {}).size();
  struct tCase {
    const char* name;
    std::string file;
    size_t cutAt;  // where the last whole piece ends: just past a page, or just before the end
    bool marker;
  } cases[] = {
      {"room for the marker", "room.vxl", 15 * page + 10, true},
      {"no room for the marker", "full.vxl", 16 * page - 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tSmallDisk disk;
    ASSERT_TRUE(disk.mounted());
    const std::string path = disk.file(c.file);
    nTest::tLogCapture capture;
    nTest::tEventSink user;
    std::string kept;
    {
      tFileLog log(path, &user);
      ASSERT_TRUE(log.isOk());
      // Records up to just before cutAt, a pass-through line to reach it exactly, then
      // records that do not fit.
      int n = 0;
      while (startBlock + kept.size() + 200 < c.cutAt) {
        const std::string line = aircraftLine(n++);
        ASSERT_TRUE(log.write(line));
        kept += line;
      }
      const std::string filler = "L " + std::string(c.cutAt - startBlock - kept.size() - 3, '-') + "\n";
      ASSERT_TRUE(log.write(filler));
      kept += filler;
      std::string tooMuch;
      while (tooMuch.size() < 2 * page) tooMuch += aircraftLine(n++);
      EXPECT_FALSE(log.write(tooMuch));
      EXPECT_FALSE(log.isOk());
      EXPECT_FALSE(log.write(aircraftLine(0)));
      EXPECT_EQ(log.failure(), strerror(ENOSPC));
      ASSERT_TRUE(user.waitFor(1, 5s));
      const auto events = user.entries();
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].type, wxMYEVT_RECORDING_FAILED);
      EXPECT_NE(events[0].text.find(path), std::string::npos) << events[0].text;
      EXPECT_NE(events[0].text.find(strerror(ENOSPC)), std::string::npos) << events[0].text;
    }
    const std::string content = nTest::readFile(path);
    ASSERT_EQ(content.size(), c.cutAt + (c.marker ? stopBlock : 0));
    ASSERT_TRUE(std::regex_match(content.substr(0, startBlock - 2), std::regex(s_marker)));
    EXPECT_EQ(content.substr(startBlock - 2, 2), "\r\n");
    EXPECT_EQ(content.substr(startBlock, kept.size()), kept);
    if (c.marker) {
      EXPECT_EQ(content.substr(c.cutAt, 2), "\r\n");
      EXPECT_TRUE(std::regex_match(content.substr(c.cutAt + 2), std::regex(s_marker)));
      EXPECT_NE(content.find("Log stopped"), std::string::npos);
    }
    EXPECT_EQ(capture.count("Recording to " + path + " stopped: " + strerror(ENOSPC)), 1u);

    // frame_dump reads every record whole, and nothing after the last one but the
    // marker's line and the dropped line ends around it.
    const std::vector<std::string> pieces = dumpPieces(path);
    size_t records = 0, lastRecord = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (pieces[i].find("\"valid\":true") != std::string::npos && pieces[i].find("\"kind\":2") != std::string::npos) {
        ++records;
        lastRecord = i;
      }
    }
    EXPECT_EQ(records, static_cast<size_t>(std::count(kept.begin(), kept.end(), '\n')) - 1);  // but the filler
    for (size_t i = lastRecord + 1; i < pieces.size(); ++i)
      EXPECT_EQ(pieces[i].find("\"frame\""), std::string::npos) << pieces[i];
  }
}

// A recording whose file (with its folder) is removed would go on into a file that no
// longer exists; the flush notices and ends it like a failed write.
TEST(FileLog, ARemovedFileEndsTheRecording) {
  nTest::ensureWx();
  nTest::tLogCapture capture;
  nTest::tEventSink user;
  auto dir = std::make_unique<nTest::tTempDir>();
  const std::string folder = dir->path() + "/recordings";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "/rec.vxl";
  tFileLog log(path, &user);
  ASSERT_TRUE(log.isOk());
  EXPECT_TRUE(log.write(aircraftLine(1)));
  dir.reset();  // the folder and everything in it
  ASSERT_TRUE(user.waitFor(1, 10s));
  const auto events = user.entries();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, wxMYEVT_RECORDING_FAILED);
  EXPECT_EQ(events[0].text, "The recording file " + path + " was removed.");
  EXPECT_FALSE(log.isOk());
  EXPECT_FALSE(log.write(aircraftLine(2)));
  EXPECT_EQ(log.failure(), "the file was removed");
  EXPECT_EQ(capture.count("Recording to " + path + " stopped: the file was removed"), 1u);
}

// The folder goes just before the recording ends, long before the first flush: the
// end finds it, logs it and tells the owner through stop's result, not through an
// event; a file still there ends with its stop marker.
TEST(FileLog, TheEndFindsAFileRemovedSinceTheLastFlush) {
  nTest::ensureWx();
  struct tCase {
    const char* name;
    bool remove;
    bool byStop;  // else the destructor ends it
  } cases[] = {
      {"removed, stopped", true, true},
      {"removed, destroyed", true, false},
      {"kept, stopped", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nTest::tLogCapture capture;
    nTest::tEventSink user;
    auto dir = std::make_unique<nTest::tTempDir>();
    const std::string folder = dir->path() + "/recordings";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/rec.vxl";
    auto log = std::make_unique<tFileLog>(path, &user);
    ASSERT_TRUE(log->isOk());
    EXPECT_TRUE(log->write(aircraftLine(1)));
    if (c.remove) dir.reset();
    if (c.byStop) {
      EXPECT_EQ(log->stop(), !c.remove);
      EXPECT_FALSE(log->isOk());
      EXPECT_FALSE(log->write(aircraftLine(2)));
      EXPECT_EQ(log->failure(), c.remove ? "the file was removed" : "");
      EXPECT_EQ(log->userText(), c.remove ? "The recording file " + path + " was removed." : "");
      EXPECT_TRUE(log->stop()) << "nothing more is lost";
    }
    log.reset();
    EXPECT_EQ(capture.count("Recording to " + path + " stopped: the file was removed"), c.remove ? 1u : 0u);
    EXPECT_TRUE(user.entries().empty());
    if (!c.remove) {
      const std::string content = nTest::readFile(path);
      EXPECT_NE(content.find(aircraftLine(1) + "\r\n\r\nL --------------------- Log stopped: "), std::string::npos)
          << content;
    }
  }
}
