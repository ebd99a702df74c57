#include "device/file_log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <sys/stat.h>

#include "wx_test.h"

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

TEST(FileLog, FailedWritesAreReportedOncePerWriter) {
  struct stat st {};
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
  nTest::tLogCapture capture;
  for (int writer = 0; writer < 2; ++writer) {
    tFileLog log("/dev/full");
    ASSERT_TRUE(log.isOk());
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(log.write("#T:1\n"));
  }
  auto errors = capture.texts(wxLOG_Error);
  size_t reports = 0;
  for (const auto& e : errors) reports += e.find("Recording file write failed") != std::string::npos;
  EXPECT_EQ(reports, 2u);
}
