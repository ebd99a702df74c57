// The settings file: export checked byte for byte against Python's json module,
// import checked for every way a file can be refused before anything is applied.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <wx/debug.h>

#include "dialog/settings_file.h"
#include "peer_tools.h"
#include "setting_rows.h"
#include "test_env.h"
#include "wx_test.h"

using namespace nDialog;
using nTest::settingRow;
using tStatus = tSettingsImport::tStatus;
using tValues = tSettingsImport::tValues;

namespace {

std::string tool() { return "python3 '" + nTest::sourceDir() + "/tests/tools/settings_json.py'"; }

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The values an import of the file at path gives (no receiver section).
tValues importedValues(const std::string& path) {
  tSettingsImport import;
  tValues values;
  EXPECT_EQ(import.read(path), tStatus::ok);
  EXPECT_EQ(import.collect(nullptr, values), tStatus::ok);
  return values;
}

// What the page would export for its rows.
std::string exportText(const tSettingRows& rows) {
  nlohmann::json any = nlohmann::json::object();
  rows.save(any);
  return exportSettingsText(any);
}

// Python's text for a section of (key, UTF-8 value) members.
std::string pythonExport(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string cmd = tool() + " export";
  for (const auto& [k, v] : members) cmd += " '" + k + "=" + hex(v) + "'";
  std::string out;
  EXPECT_EQ(nTest::runCapture(cmd, out), 0) << cmd;
  return out;
}

// Every toolkit assertion in its lifetime, recorded instead of shown.
struct tAssertsSeen {
  wxAssertHandler_t previous;
  tAssertsSeen() : previous(wxSetAssertHandler(&record)) { texts().clear(); }
  ~tAssertsSeen() { wxSetAssertHandler(previous); }
  static std::vector<std::string>& texts() {
    static std::vector<std::string> seen;
    return seen;
  }
  static void record(const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
    texts().push_back((file + ":" + std::to_string(line) + " " + cond + " " + msg).ToStdString());
  }
};

}  // namespace

TEST(SettingsFileExport, SameBytesAsPythonJson) {
  {
    SCOPED_TRACE("two plain rows: eleven lines");
    tSettingRows rows;
    rows.assign({settingRow("SQUAWK", "7000"), settingRow("GNSS", "1")});
    const std::string text = exportText(rows);
    EXPECT_EQ(text, pythonExport({{"GNSS", "1"}, {"SQUAWK", "7000"}}));
    EXPECT_EQ(text,
              "{\n  \"settings\": {\n    \"device\": {\n      \"any\": {\n        \"GNSS\": \"1\",\n"
              "        \"SQUAWK\": \"7000\"\n      }\n    }\n  },\n  \"version\": 1\n}");
  }
  {
    SCOPED_TRACE("nothing to export: an empty section");
    EXPECT_EQ(exportText(tSettingRows()), pythonExport({}));
  }
  {
    SCOPED_TRACE("non-ASCII as it is, Latin-1 bytes through UTF-8, masks and refusals left out");
    tSettingRows rows;
    rows.assign({settingRow("WLAN_SSID", "Z\xc3\xbcrich \xe2\x9c\x88"), settingRow("IDENT", "caf\xe9"),
                 settingRow("WLAN_PASS", s_szMask, true), settingRow("ICAO", "A320"),
                 settingRow("B_TYPED", s_szMask, true), settingRow("QUOTE", "a\"b\\c")});
    rows.setValue(3, "bad\n");
    rows.setValue(4, "typed secret");
    EXPECT_EQ(exportText(rows), pythonExport({{"WLAN_SSID", "Z\xc3\xbcrich \xe2\x9c\x88"},
                                              {"IDENT", "caf\xc3\xa9"},
                                              {"B_TYPED", "typed secret"},
                                              {"QUOTE", "a\"b\\c"}}));
  }
}

TEST(SettingsFileExport, WriteReplacesTheFileOrSaysWhy) {
  nTest::tTempDir dir;
  const std::string path = dir.file("settings.json");
  nTest::writeFile(path, std::string(500, 'x'));
  std::string error;
  ASSERT_TRUE(writeSettingsFile(path, "{}", error));
  EXPECT_EQ(nTest::readFile(path), "{}");
  EXPECT_FALSE(writeSettingsFile(dir.file("missing/settings.json"), "{}", error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(writeSettingsFile("/dev/full", "{}", error)) << "a device is never replaced";
  EXPECT_EQ(error, "not a regular file");
  struct stat device {};
  ASSERT_EQ(stat("/dev/full", &device), 0);
  EXPECT_TRUE(S_ISCHR(device.st_mode));

  {
    SCOPED_TRACE("a disk that fills half way: the old file stays whole, no temporary stays");
    const std::string old = R"({"version":1})";
    nTest::writeFile(path, old);
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    rlimit small = was;
    small.rlim_cur = 4096;
    auto handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = writeSettingsFile(path, std::string(8192, 'y'), error);
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, handler);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(nTest::readFile(path), old);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
  }
  {
    SCOPED_TRACE("through a link: the file it names is replaced, the link stays");
    const std::string link = dir.file("link.json");
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(writeSettingsFile(link, "{\"a\":1}", error));
    EXPECT_EQ(nTest::readFile(path), "{\"a\":1}");
    struct stat info {};
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
  }
}

TEST(SettingsFileImport, DocumentsAndWhatTheyGive) {
  nTest::ensureWx();
  const std::string serial = "0312345678";
  struct tCase {
    const char* name;
    std::string text;
    tStatus status;
    tValues values;  // "any" first, then the receiver's own section
  } cases[] = {
      {"both sections, the receiver's last",
       R"({"version":1,"settings":{"device":{"0312345678":{"GNSS":"2"},"any":{"GNSS":"0","SQUAWK":"1200"},
           "999":{"GNSS":"9"}}}})",
       tStatus::ok,
       {{"GNSS", "0"}, {"SQUAWK", "1200"}, {"GNSS", "2"}}},
      {"numbers and other types are ignored",
       R"({"version":1,"settings":{"device":{"any":{"GNSS":"2","SQUAWK":1200,
           "X":null,"Y":["1"]}}}})",
       tStatus::ok,
       {{"GNSS", "2"}}},
      {"missing levels are empty", R"({"version":1})", tStatus::ok, {}},
      {"version 1.0 equals 1", R"({"version":1.0,"settings":{}})", tStatus::ok, {}},
      {"UTF-8 value",
       "{\"version\":1,\"settings\":{\"device\":{\"any\":{\"IDENT\":\"Z\xc3\xbcrich\"}}}}",
       tStatus::ok,
       {{"IDENT", "Z\xc3\xbcrich"}}},
      {"version 2", R"({"version":2,"settings":{"device":{"any":{"GNSS":"2"}}}})", tStatus::unsupportedVersion, {}},
      {"version missing", R"({"settings":{"device":{"any":{"GNSS":"2"}}}})", tStatus::unsupportedVersion, {}},
      {"version as text", R"({"version":"1"})", tStatus::unsupportedVersion, {}},
      {"version true", R"({"version":true})", tStatus::unsupportedVersion, {}},
      {"not JSON", "GNSS=1", tStatus::parseError, {}},
      {"empty file", "", tStatus::parseError, {}},
      {"truncated", R"({"version":1,"settings":{"device":{"any":{"GNSS":"2")", tStatus::parseError, {}},
      {"comments are not JSON", "{\"version\":1 // one\n}", tStatus::parseError, {}},
      {"top level array", R"([{"version":1}])", tStatus::parseError, {}},
      {"settings as array", R"({"version":1,"settings":[]})", tStatus::parseError, {}},
      {"device as string", R"({"version":1,"settings":{"device":"any"}})", tStatus::parseError, {}},
      {"any as array, applied first",
       R"({"version":1,"settings":{"device":{"any":["GNSS"]}}})",
       tStatus::parseError,
       {}},
      {"receiver section as number",
       R"({"version":1,"settings":{"device":{"any":{"GNSS":"2"},"0312345678":5}}})",
       tStatus::parseError,
       {}},
      {"invalid UTF-8",
       "{\"version\":1,\"settings\":{\"device\":{\"any\":{\"IDENT\":\"\xe9\"}}}}",
       tStatus::parseError,
       {}},
      {"a line break would add a command",
       R"({"version":1,"settings":{"device":{"any":{"GNSS":"1","SQUAWK":"7000\r\nAT+REBOOT_BOOTLOADER"}}}})",
       tStatus::refused,
       {}},
      {"a C1 control (NEL) ends a line too",
       R"({"version":1,"settings":{"device":{"any":{"GNSS":"1","IDENT":"a\u0085AT+REBOOT_BOOTLOADER"}}}})",
       tStatus::refused,
       {}},
      {"C1 control as UTF-8 bytes",
       "{\"version\":1,\"settings\":{\"device\":{\"any\":{\"IDENT\":\"a\xc2\x9f\"}}}}",
       tStatus::refused,
       {}},
      {"line separator", R"({"version":1,"settings":{"device":{"any":{"IDENT":"a\u2028b"}}}})", tStatus::refused, {}},
      {"paragraph separator",
       R"({"version":1,"settings":{"device":{"any":{"IDENT":"a\u2029b"}}}})",
       tStatus::refused,
       {}},
      {"no control: U+00A0, U+2027, U+202A",
       R"({"version":1,"settings":{"device":{"any":{"IDENT":"\u00a0\u2027\u202a"}}}})",
       tStatus::ok,
       {{"IDENT", "\xc2\xa0\xe2\x80\xa7\xe2\x80\xaa"}}},
      {"the longest value taken",
       R"({"version":1,"settings":{"device":{"any":{"WLAN_SSID":")" + std::string(255, 'w') + R"("}}}})",
       tStatus::ok,
       {{"WLAN_SSID", std::string(255, 'w')}}},
      {"one byte longer: more than the receiver takes",
       R"({"version":1,"settings":{"device":{"any":{"GNSS":"1","WLAN_SSID":")" + std::string(256, 'w') + R"("}}}})",
       tStatus::valueTooLong,
       {}},
      {"a 2 MB value",
       R"({"version":1,"settings":{"device":{"any":{"IDENT":")" + std::string(2 << 20, 'v') + R"("}}}})",
       tStatus::tooLarge,
       {}},
      {"hostile receiver section, clean any",
       R"({"version":1,"settings":{"device":{"any":{"GNSS":"1"},"0312345678":{"IDENT":"x\u0000"}}}})",
       tStatus::refused,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tSettingsImport import;
    tStatus status = import.parse(c.text);
    tValues values = {{"UNTOUCHED", "1"}};
    if (status == tStatus::ok) status = import.collect(&serial, values);
    EXPECT_EQ(status, c.status);
    if (c.status == tStatus::ok)
      EXPECT_EQ(values, c.values);
    else
      EXPECT_EQ(values, (tValues{{"UNTOUCHED", "1"}})) << "nothing given on failure";
  }

  tSettingsImport import;
  EXPECT_EQ(import.message(tStatus::unsupportedVersion), "Unsupported settings format - please update application");
  EXPECT_EQ(import.message(tStatus::parseError), "Settings file parse error");
  ASSERT_EQ(import.parse(R"({"version":1,"settings":{"device":{"any":{"SQUAWK":"1\n"}}}})"), tStatus::ok);
  tValues values;
  ASSERT_EQ(import.collect(nullptr, values), tStatus::refused);
  EXPECT_EQ(import.message(tStatus::refused),
            "Settings file refused: the value of SQUAWK holds a control character. Nothing was applied.");
  ASSERT_EQ(import.parse(R"({"version":1,"settings":{"device":{"any":{")" + std::string(100, 'K') + R"(":")" +
                         std::string(300, 'v') + R"("}}}})"),
            tStatus::ok);
  ASSERT_EQ(import.collect(nullptr, values), tStatus::valueTooLong);
  EXPECT_EQ(import.message(tStatus::valueTooLong), "Settings file refused: the value of " + std::string(64, 'K') +
                                                       "... is longer than the receiver takes (255 bytes). Nothing "
                                                       "was applied.");
  EXPECT_EQ(import.message(tStatus::tooLarge),
            "Settings file refused: it is larger than 1024 KB, which no settings file is. Nothing was applied.");
  {
    SCOPED_TRACE("no receiver: only the any section");
    ASSERT_EQ(import.parse(R"({"version":1,"settings":{"device":{"any":{"GNSS":"1"},"0312345678":{"GNSS":"2"}}}})"),
              tStatus::ok);
    ASSERT_EQ(import.collect(nullptr, values), tStatus::ok);
    EXPECT_EQ(values, (tValues{{"GNSS", "1"}}));
  }
}

// Files written by Python with each byte-order mark import like plain UTF-8; an
// export reads back to the values it was made from.
TEST(SettingsFileImport, ByteOrderMarksAndRoundTrip) {
  nTest::ensureWx();
  nTest::tTempDir dir;
  tSettingRows rows;
  rows.assign({settingRow("GNSS", "1"), settingRow("IDENT", "Z\xc3\xbcrich \xe2\x9c\x88 \xf0\x9f\x9b\xa9")});
  const std::string text = exportText(rows);
  const tValues expected = {{"GNSS", "1"}, {"IDENT", "Z\xc3\xbcrich \xe2\x9c\x88 \xf0\x9f\x9b\xa9"}};
  for (const char* codec : {"utf-8-sig", "utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be"}) {
    SCOPED_TRACE(codec);
    const std::string in = dir.file("in.txt"), out = dir.file(std::string(codec) + ".json");
    nTest::writeFile(in, text);
    std::string ignored;
    ASSERT_EQ(nTest::runCapture(tool() + " encode " + codec + " '" + out + "' < '" + in + "'", ignored), 0);
    EXPECT_EQ(importedValues(out), expected);
  }
  {
    SCOPED_TRACE("plain UTF-8, as exported");
    const std::string path = dir.file("plain.json");
    std::string error;
    ASSERT_TRUE(writeSettingsFile(path, text, error));
    EXPECT_EQ(importedValues(path), expected);
  }
  {
    SCOPED_TRACE("a UTF-16 file cut in the middle of a character, and a missing file");
    tSettingsImport import;
    EXPECT_EQ(import.parse(std::string("\xff\xfe{\0\"", 5)), tStatus::parseError);
    EXPECT_EQ(import.read(dir.file("missing.json")), tStatus::parseError);
  }
}

// Text that does not decode is a parse error, never a toolkit assertion: code points
// past U+10FFFF, surrogates where they do not pair, cut code units.
TEST(SettingsFileImport, EncodingsThatDoNotDecode) {
  nTest::ensureWx();
  tAssertsSeen asserts;
  const std::string doc = R"({"version":1,"settings":{"device":{"any":{"IDENT":"X"}}}})";
  const auto utf32 = [&](bool bigEndian, uint32_t bad) {
    std::string out = bigEndian ? std::string("\0\0\xfe\xff", 4) : std::string("\xff\xfe\0\0", 4);
    for (char c : doc) {
      const uint32_t cp = c == 'X' ? bad : (uint32_t)(unsigned char)c;
      for (int k = 0; k < 4; ++k) out += (char)(cp >> (bigEndian ? 24 - 8 * k : 8 * k));
    }
    return out;
  };
  const auto utf16 = [&](const std::vector<uint16_t>& x) {
    std::string out("\xff\xfe", 2);
    for (char c : doc) {
      if (c == 'X') {
        for (uint16_t u : x) out += std::string{(char)(u & 0xFF), (char)(u >> 8)};
      } else {
        out += std::string{c, '\0'};
      }
    }
    return out;
  };
  struct tCase {
    const char* name;
    std::string bytes;
    tStatus status;
  } cases[] = {
      {"UTF-32 BE, U+10FFFF", utf32(true, 0x10FFFF), tStatus::ok},
      {"UTF-32 BE, U+110000", utf32(true, 0x110000), tStatus::parseError},
      {"UTF-32 LE, U+410000 (its low bits are U+10000)", utf32(false, 0x410000), tStatus::parseError},
      {"UTF-32 LE, U+7FFFFFFF", utf32(false, 0x7FFFFFFF), tStatus::parseError},
      {"UTF-32 LE, U+FFFFFFFF", utf32(false, 0xFFFFFFFF), tStatus::parseError},
      {"UTF-32 LE, a surrogate", utf32(false, 0xD800), tStatus::parseError},
      {"UTF-32 LE, cut", utf32(false, 'X').substr(0, 4 * doc.size() + 2), tStatus::parseError},
      {"UTF-16 LE, a pair", utf16({0xD83D, 0xDEE9}), tStatus::ok},
      {"UTF-16 LE, lone high surrogate", utf16({0xD83D, 'x'}), tStatus::parseError},
      {"UTF-16 LE, lone low surrogate", utf16({0xDEE9}), tStatus::parseError},
      {"UTF-16 LE, high surrogate last", utf16({}).substr(0, 8) + std::string("\x3d\xd8", 2), tStatus::parseError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tSettingsImport import;
    EXPECT_EQ(import.parse(c.bytes), c.status);
  }
  EXPECT_TRUE(asserts.texts().empty()) << asserts.texts().front();
}

// Only a regular file of a settings file's size is read; a FIFO does not hold the reader.
TEST(SettingsFileImport, WhatIsRead) {
  nTest::tTempDir dir;
  const std::string fifo = dir.file("fifo.json");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  tSettingsImport import;
  ASSERT_EQ(import.parse(R"({"version":1,"settings":{"device":{"any":{"GNSS":"2"}}}})"), tStatus::ok);
  EXPECT_EQ(import.read(fifo), tStatus::parseError) << "returns, with no writer at the far end";
  EXPECT_EQ(import.read(dir.path()), tStatus::parseError);
  const std::string big = dir.file("big.json");
  nTest::writeFile(big, R"({"version":1,"settings":{"device":{"any":{"IDENT":")" +
                            std::string(s_uSettingsFileMaxBytes, 'v') + R"("}}}})");
  EXPECT_EQ(import.read(big), tStatus::tooLarge);
  tValues values = {{"UNTOUCHED", "1"}};
  EXPECT_EQ(import.collect(nullptr, values), tStatus::ok);
  EXPECT_TRUE(values.empty()) << "nothing kept of a refused file, nor of the one before";
}

// A regular file whose size reads 0 but that goes on for ever (a procfs file) is refused
// by the read's own bound, not read until memory runs out. It is read in a child held to
// a little more address space than it has, so that a reader without that bound fails
// there instead of taking the machine's memory.
TEST(SettingsFileImport, EndlessFileOfSizeZero) {
  const char* endless = "/proc/self/pagemap";
  struct stat info {};
  ASSERT_EQ(stat(endless, &info), 0);
  ASSERT_TRUE(S_ISREG(info.st_mode));
  ASSERT_EQ(info.st_size, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    unsigned long long kb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string word; status >> word;)
      if (word == "VmSize:" && status >> kb) break;
    rlimit room{};
    room.rlim_cur = room.rlim_max = (rlim_t)(kb * 1024 + (256ull << 20));
    if (kb == 0 || setrlimit(RLIMIT_AS, &room) != 0) _exit(2);
    // The child never returns into the test runner, whatever the read throws.
    try {
      tSettingsImport import;
      _exit(import.read(endless) == tStatus::tooLarge ? 0 : 1);
    } catch (...) {
      _exit(3);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0)
      << "1: not refused as too large; 2: no room set; 3: ran out of room";
}
