// The settings page's model: merged descriptions, the load from a simulated
// receiver, and what the rows write to a port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dialog/settings_model.h"
#include "pty_pair.h"
#include "setting_rows.h"
#include "sim_receiver.h"
#include "src/serial.h"
#include "wx_test.h"

using namespace nDialog;
using nTest::settingRow;
using nTest::tSimReceiver;

// Each case merges the built-in descriptions for one firmware version with a help list and looks
// up one key. The versions 19999999 and 20000000 are neighbours on the two sides of the step from
// major 1 to major 2, so the PROTOCOL text must change exactly there. Text from the help replaces
// the built-in text in either table, but it does not make a hidden key visible.
TEST(SettingDescriptions, MergeRules) {
  const std::vector<tSettingDescription> noHelp;
  const std::vector<tSettingDescription> help = {
      {"PROTOCOL", "from help"}, {"NEW_ONE", "only in help"}, {"LOCK", "hidden in help"}};
  struct tCase {
    const char* name;
    uint32_t version;
    const std::vector<tSettingDescription>* help;
    const char* key;
    const char* description;
    bool visible;
  } cases[] = {
      {"major 1 keeps the three protocols", 19999999, &noHelp, "PROTOCOL",
       "Protocol in RUN state (0: QUEL, 1: MAVLink, 2: ASTERIX)", true},
      {"major 2 takes the five protocols", 20000000, &noHelp, "PROTOCOL",
       "Protocol in RUN state (0: None, 1: RAW, 2: CSV, 3: MAVLink, 4: ASTERIX)", true},
      {"help wins over major 1", 10203, &help, "PROTOCOL", "from help", true},
      {"help wins over major 2", 30000000, &help, "PROTOCOL", "from help", true},
      {"a key only the help lists is shown", 10203, &help, "NEW_ONE", "only in help", true},
      {"a hidden key stays hidden", 10203, &help, "LOCK", "hidden in help", false},
      {"untouched rows keep their text", 20000000, &help, "GNSS",
       "0: GNSS message OFF, 1: RMC message only, 2: full message", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tSettingTable table = mergedDescriptions(c.version, *c.help);
    auto it = table.find(c.key);
    ASSERT_NE(it, table.end());
    EXPECT_EQ(it->second.description, c.description);
    EXPECT_EQ(it->second.visible, c.visible);
  }
  // The largest uint32_t: dropping its last seven decimal digits leaves 429, so the major number
  // is not limited to one or two digits.
  EXPECT_EQ(versionGetMajor(4294967295u), 429u);
  EXPECT_EQ(s_mDescriptionsV1.size(), 31u);
}

// A load against the simulated receiver: configuration mode first, then one row per
// shown key that answers, in byte-wise key order, with the receiver's descriptions.
TEST(SettingsLoad, RowsAndSummaryFromTheReceiver) {
  nTest::ensureWx();
  tSimReceiver sim(false);
  sim.setValue("WLAN_PASS", s_szMask);
  sim.setValue("ZZ_EXTRA", "7");
  sim.setValue("Z_HIDDEN_BY_NOBODY", "x");  // answers, but nothing describes it: never asked
  // The text in square brackets becomes the description. GNSS thereby loses its built-in text, and
  // ZZ_EXTRA gets a row only because it is listed here; an answer alone is not enough, as the key
  // above shows.
  sim.setHelpLines(
      {"SETTINGS:", "AT+GNSS=<0..1> [GNSS receiver on]", "AT+ZZ_EXTRA=<n> [Extra from help]", "COMMANDS:"});
  tSerial port(sim.path(), 115200, 200);
  tVexa link(port);
  const tLoadResult result = loadSettings(link);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(sim.mode(), tSimReceiver::tMode::config);
  EXPECT_EQ(result.firmwareVersion, 10203u);

  std::vector<std::string> keys, descriptions;
  for (const auto& r : result.rows) {
    keys.push_back(r.key);
    descriptions.push_back(r.description);
  }
  // The fixed indexes below rest on this order: 1 is GNSS, 3 is WLAN_PASS and 4 is ZZ_EXTRA.
  EXPECT_EQ(keys, (std::vector<std::string>{"BAUDRATE", "GNSS", "SQUAWK", "WLAN_PASS", "ZZ_EXTRA"}));
  EXPECT_EQ(descriptions[1], "GNSS receiver on");
  EXPECT_EQ(descriptions[4], "Extra from help");
  EXPECT_TRUE(result.rows[3].masked);
  EXPECT_FALSE(result.rows[1].masked);
  EXPECT_EQ(sim.countLine("AT+Z_HIDDEN_BY_NOBODY?"), 0u);
  EXPECT_GE(sim.countLine("AT+CONFIG?"), 1u);
  EXPECT_EQ(result.summary[0], "Device name: Vexa Sim");
  EXPECT_EQ(result.summary[1], "Serial number: 0312345678");
  EXPECT_EQ(result.summary[2], "Firmware version: 10203 (sim)");
  EXPECT_EQ(result.summary[3], "") << "FIRMWARE_VERSION_VEXA does not answer";
}

TEST(SettingsLoad, FailuresOfTheReceiver) {
  nTest::ensureWx();
  {
    SCOPED_TRACE("no firmware version: nothing else is asked");
    tSimReceiver sim(false);
    // The version picks the description table and with it the keys to ask for, so without it the
    // load gives up before the first row.
    sim.eraseValue("FIRMWARE_VERSION");
    tSerial port(sim.path(), 115200, 200);
    tVexa link(port);
    EXPECT_FALSE(loadSettings(link).ok);
    EXPECT_EQ(sim.countLine("AT+GNSS?"), 0u);
  }
  {
    SCOPED_TRACE("no device name: only that label is empty");
    tSimReceiver sim(false);
    sim.eraseValue("DEVICE");
    tSerial port(sim.path(), 115200, 200);
    tVexa link(port);
    const tLoadResult result = loadSettings(link);
    ASSERT_TRUE(result.ok);
    // Each summary line has its fixed place: a missing answer leaves an empty string there and
    // does not move the serial number up from index 1.
    EXPECT_EQ(result.summary[0], "");
    EXPECT_EQ(result.summary[1], "Serial number: 0312345678");
  }
}

// The exact bytes on the line: one CR LF line per saved row, in row order; an
// untouched mask and a refused value send nothing; a typed password is sent but
// logged as the mask. Each line goes out once the one before was answered.
TEST(SettingRows, SaveWritesOneLinePerSavedRow) {
  nTest::ensureWx();
  tSettingRows rows;
  rows.assign({settingRow("GNSS", "1"), settingRow("WLAN_PASS", s_szMask, true), settingRow("WLAN_SSID", "net"),
               settingRow("SQUAWK", "7000"), settingRow("IDENT", s_szMask, true)});
  // The CR LF in this text would end the setting's line early and send a second command behind it.
  // The refusal holds for the row as a whole: WLAN_SSID is left out of the save, and its earlier
  // value "net" is not written either.
  ASSERT_FALSE(rows.setValue(2, "x\r\nAT+REBOOT_BOOTLOADER"));
  ASSERT_TRUE(rows.setValue(4, "secret"));

  nTest::tPtyPair pty;
  tSerial port(pty.path(), 115200, 200);
  // The far side answers every line it gets, and keeps what came.
  std::string got;
  // Set by the test's thread and read by the answerer. The string got needs no lock, because one
  // thread fills it and the other reads it only after the join.
  std::atomic<bool> stop{false};
  // save waits for each line's answer, so the answers have to come from a second thread.
  std::thread answerer([&] {
    size_t answered = 0;
    while (!stop) {
      char buffer[256];
      const ssize_t n = read(pty.master(), buffer, sizeof buffer);
      if (n > 0) got.append(buffer, (size_t)n);
      // answered is the offset just behind the last line that was answered. For "AT+GNSS=1" the CR
      // stands at 9, so it moves to 11. A line that has come only in part waits for the next read,
      // and two lines in one read get two answers.
      for (size_t end; (end = got.find("\r\n", answered)) != std::string::npos; answered = end + 2)
        EXPECT_EQ(write(pty.master(), "AT+OK\r\n", 7), 7);
      if (n <= 0) usleep(1000);
    }
  });
  nTest::tLogCapture logs;
  // The "Setting: " lines are debug messages, which a lower log level would drop before the
  // capture sees them.
  wxLog::SetLogLevel(wxLOG_Debug);
  const tSaveResult saved = rows.save(&port);
  EXPECT_TRUE(rows.save(nullptr).rows.empty());
  stop = true;
  answerer.join();
  EXPECT_EQ(got, "AT+GNSS=1\r\nAT+SQUAWK=7000\r\nAT+IDENT=secret\r\n");
  EXPECT_TRUE(saved.notTaken().empty());

  const auto texts = logs.texts(wxLOG_Debug);
  std::vector<std::string> settingLogs;
  for (const auto& t : texts)
    if (t.rfind("Setting: ", 0) == 0) settingLogs.push_back(t);
  EXPECT_EQ(settingLogs,
            (std::vector<std::string>{"Setting: AT+GNSS=1", "Setting: AT+SQUAWK=7000", "Setting: AT+IDENT=********"}));
}

// A row is taken only on its own "AT+OK". A refusal, no answer in the whole wait, a
// failed write or a closed port is not taken; an answer that comes late counts for its
// own line, and one already waiting before a line for none; a receiver that answers
// nothing gets no more lines.
TEST(SettingRows, SaveCountsOnlyEachLinesOwnAnswer) {
  nTest::ensureWx();
  using tOutcomes = std::vector<std::pair<std::string, tSaveOutcome>>;
  constexpr auto taken = tSaveOutcome::taken, refused = tSaveOutcome::refused, unanswered = tSaveOutcome::unanswered,
                 notSent = tSaveOutcome::notSent;
  // The receiver answers IDENT with "AT+ERROR" after delayMs, every other line as usual.
  const auto refuseIdentAfter = [](int delayMs) {
    return [delayMs](tSimReceiver& sim) {
      sim.setLineHandler([delayMs](tSimReceiver& s, const std::string& line) {
        if (line.rfind("AT+IDENT=", 0) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        s.sendLine(tSimReceiver::kError);
        return true;
      });
    };
  };
  // WLAN_PASS is missing here and in the outcomes: its row still holds the mask, so it is neither
  // sent nor counted.
  const std::vector<std::string> kAllSent{"AT+BAUDRATE=2", "AT+IDENT=NEW1", "AT+PROTOCOL=1", "AT+SQUAWK=1200"};
  struct tCase {
    const char* name;
    std::function<void(tSimReceiver&)> scene;
    tOutcomes outcomes;
    bool answered, lost;
    std::vector<std::string> received;  // the lines that reached the receiver
  } cases[] = {
      {"every line answered",
       [](tSimReceiver&) {},
       {{"BAUDRATE", taken}, {"IDENT", taken}, {"PROTOCOL", taken}, {"SQUAWK", taken}},
       true,
       false,
       kAllSent},
      {"refused lines",
       refuseIdentAfter(0),
       {{"BAUDRATE", taken}, {"IDENT", refused}, {"PROTOCOL", taken}, {"SQUAWK", taken}},
       true,
       false,
       kAllSent},
      {"IDENT refused late: refused, and not blamed on PROTOCOL",
       refuseIdentAfter(s_iSaveReplyMs + 150),
       {{"BAUDRATE", taken}, {"IDENT", refused}, {"PROTOCOL", taken}, {"SQUAWK", taken}},
       true,
       false,
       kAllSent},
      {"late AT+OK to BAUDRATE and PROTOCOL: taken",
       [](tSimReceiver& sim) {
         // The reply comes 150 ms after s_iSaveReplyMs has run out but within the whole wait, so
         // it still counts for the line that caused it. The sleep holds up the handler, and
         // returning false then lets the usual AT+OK go out.
         sim.setLineHandler([](tSimReceiver&, const std::string& line) {
           if (line.rfind("AT+BAUDRATE=", 0) == 0 || line.rfind("AT+PROTOCOL=", 0) == 0)
             std::this_thread::sleep_for(std::chrono::milliseconds(s_iSaveReplyMs + 150));
           return false;
         });
       },
       {{"BAUDRATE", taken}, {"IDENT", taken}, {"PROTOCOL", taken}, {"SQUAWK", taken}},
       true,
       false,
       kAllSent},
      {"AT+OK near the end of the whole wait: taken",
       [](tSimReceiver& sim) {
         sim.setLineHandler([](tSimReceiver&, const std::string& line) {
           if (line.rfind("AT+IDENT=", 0) == 0)
             std::this_thread::sleep_for(std::chrono::milliseconds(950));  // the wait is 500 + 500 ms
           return false;
         });
       },
       {{"BAUDRATE", taken}, {"IDENT", taken}, {"PROTOCOL", taken}, {"SQUAWK", taken}},
       true,
       false,
       kAllSent},
      {"answers behind stream bytes on their lines",
       [](tSimReceiver& sim) {
         // The bytes in front have no line end after them, so the reply arrives on the same line
         // behind 200 bytes of filler. They also hold a CR LF and an "AT+" of their own, neither
         // of which may be taken for an answer.
         sim.setLineHandler([](tSimReceiver& s, const std::string& line) {
           s.sendRaw(std::string("\xFE\x26\x01\xC0\r\nAT+\x41\x4C", 10) + std::string(200, '\x7F'));
           if (line.rfind("AT+IDENT=", 0) != 0) return false;
           s.sendLine(tSimReceiver::kError);
           return true;
         });
       },
       {{"BAUDRATE", taken}, {"IDENT", refused}, {"PROTOCOL", taken}, {"SQUAWK", taken}},
       true,
       false,
       kAllSent},
      {"a stray reply already waiting is not the next line's answer",
       [](tSimReceiver& sim) {
         // Both lines go out in one write, so the error is already waiting when IDENT is sent.
         // Counted for IDENT it would give refused; the expected outcome is unanswered, and the
         // two rows behind it are then not sent.
         sim.setLineHandler([](tSimReceiver& s, const std::string& line) {
           // BAUDRATE's answer comes with a stray error line behind it, IDENT gets none.
           if (line.rfind("AT+BAUDRATE=", 0) == 0) s.sendRaw("AT+OK\r\n" + std::string(tSimReceiver::kError) + "\r\n");
           return line.rfind("AT+BAUDRATE=", 0) == 0 || line.rfind("AT+IDENT=", 0) == 0;
         });
       },
       {{"BAUDRATE", taken}, {"IDENT", unanswered}, {"PROTOCOL", notSent}, {"SQUAWK", notSent}},
       true,
       false,
       {"AT+BAUDRATE=2", "AT+IDENT=NEW1"}},
      {"a silent receiver: nothing taken, and one line only",
       [](tSimReceiver& sim) { sim.setBehaviour(tSimReceiver::tBehaviour::silent); },
       {{"BAUDRATE", unanswered}, {"IDENT", notSent}, {"PROTOCOL", notSent}, {"SQUAWK", notSent}},
       false,
       false,
       {"AT+BAUDRATE=2"}},
      {"silent from IDENT on",
       [](tSimReceiver& sim) {
         // The switch to silence happens before the usual answer to this same line, so IDENT is
         // already the first line without one.
         sim.setLineHandler([](tSimReceiver& s, const std::string& line) {
           if (line.rfind("AT+IDENT=", 0) == 0) s.setBehaviour(tSimReceiver::tBehaviour::silent);
           return false;
         });
       },
       {{"BAUDRATE", taken}, {"IDENT", unanswered}, {"PROTOCOL", notSent}, {"SQUAWK", notSent}},
       true,
       false,
       {"AT+BAUDRATE=2", "AT+IDENT=NEW1"}},
      {"unplugged before the save",
       [](tSimReceiver& sim) { sim.unplug(); },
       {{"BAUDRATE", notSent}, {"IDENT", notSent}, {"PROTOCOL", notSent}, {"SQUAWK", notSent}},
       false,
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tSimReceiver sim(false);
    // The lists of received lines hold no AT+CONFIG: save does not change the mode, so the
    // receiver is put in configuration mode beforehand.
    sim.setMode(tSimReceiver::tMode::config);
    tSerial port(sim.path(), 115200, 200);
    // Runs after the port was opened, so that the unplugged case loses a port that was open.
    c.scene(sim);
    tSettingRows rows;
    rows.assign({settingRow("BAUDRATE", "2"), settingRow("IDENT", "NEW1"), settingRow("WLAN_PASS", s_szMask, true),
                 settingRow("PROTOCOL", "1"), settingRow("SQUAWK", "1200")});
    const tSaveResult saved = rows.save(&port);
    EXPECT_EQ(saved.rows, c.outcomes);
    EXPECT_EQ(saved.answered, c.answered);
    EXPECT_EQ(saved.portLost, c.lost);
    // True exactly if some row is unanswered. The unplugged case has notSent rows alone, so there
    // the flag stays false and portLost tells the reason.
    EXPECT_EQ(saved.fellSilent, std::any_of(c.outcomes.begin(), c.outcomes.end(),
                                            [](const auto& row) { return row.second == unanswered; }));
    EXPECT_EQ(saved.taken("BAUDRATE"), c.outcomes[0].second == taken);
    std::vector<std::string> notTaken;
    for (const auto& [key, outcome] : c.outcomes)
      if (outcome != taken) notTaken.push_back(key);
    EXPECT_EQ(saved.notTaken(), notTaken);
    EXPECT_EQ(sim.lines(), c.received);
  }
}

// The whole text has to be a decimal number that fits an int: a trailing letter, a leading space,
// an empty text, the mask and 99999999999 all fail.
TEST(SettingRows, ValuesAsNumbersAndBaudRates) {
  tSettingRows rows;
  rows.assign({settingRow("A", "1"), settingRow("B", "2x"), settingRow("C", ""), settingRow("D", "-3"),
               settingRow("E", "256"), settingRow("F", " 1"), settingRow("G", s_szMask, true),
               settingRow("H", "99999999999"), settingRow("I", "1")});
  // The row held a valid 1 before; once it has refused a value it yields no number.
  rows.setValue(8, "1\n");
  struct tCase {
    const char* key;
    bool ok;
    int value;
  } cases[] = {{"A", true, 1},  {"B", false, 0}, {"C", false, 0}, {"D", true, -3},       {"E", true, 256},
               {"F", false, 0}, {"G", false, 0}, {"H", false, 0}, {"MISSING", false, 0}, {"I", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    int value = 12345;
    EXPECT_EQ(rows.getSetting(c.key, value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }

  // 256 and 257 would become 0 and 1 if the setting were cut to eight bits, and would then pass
  // for valid rates.
  struct tBaud {
    int setting;
    bool ok;
    uint32_t baud;
  } bauds[] = {{0, true, 115200}, {1, true, 921600}, {2, true, 3000000}, {3, false, 0},
               {5, false, 0},     {256, false, 0},   {257, false, 0},    {-1, false, 0}};
  for (const auto& b : bauds) {
    SCOPED_TRACE(b.setting);
    uint32_t baud = 42;
    EXPECT_EQ(baudRateForSetting(b.setting, baud), b.ok);
    EXPECT_EQ(baud, b.ok ? b.baud : 42u);
  }
}

// Text is read as UTF-8 if all of it is valid, else byte by byte as Latin-1, and the resulting
// code points are what is tested. "\xe2\x80\xa7" passes as U+2027 though its middle byte, taken
// alone, would be a C1 control; a lone 0x85 is no UTF-8 and so counts as NEL.
TEST(SettingRows, ControlCharactersAndText) {
  struct tCase {
    // A std::string and not a C string, because one case holds a NUL byte.
    std::string text;
    bool control;
  } cases[] = {{"plain", false},
               {"a\rb", true},
               {"a\nb", true},
               {"tab\t", true},
               {std::string("\0", 1), true},
               {"\x7f", true},
               {"Z\xc3\xbcrich", false},
               {"\xe9t\xe9", false},
               {"a\xc2\x85-", true} /* NEL */,
               {"\xc2\x9f", true},
               {"\xc2\xa0", false},
               {"a\x85", true} /* Latin-1 NEL */,
               {"\xe2\x80\xa8", true} /* line separator */,
               {"\xe2\x80\xa9", true},
               {"\xe2\x80\xa7", false},
               {"\xf0\x9f\x9b\xa9", false},
               {"\xf4\x90\x80\x80", true} /* U+110000 is past the range: Latin-1, with C1 controls */};
  for (const auto& c : cases) EXPECT_EQ(hasControlCharacter(c.text), c.control) << c.text;

  EXPECT_EQ(textToUtf8("Z\xc3\xbcrich"), "Z\xc3\xbcrich");
  // 0xE9 becomes two bytes: 0xC0 plus its top two bits (3) gives 0xC3, and 0x80 plus the low six
  // (0x29) gives 0xA9.
  EXPECT_EQ(textToUtf8("\xe9t\xe9"), "\xc3\xa9t\xc3\xa9") << "not UTF-8: read as Latin-1";
  EXPECT_EQ(textToUtf8("\xc0\xaf"), "\xc3\x80\xc2\xaf") << "an overlong form is not UTF-8";
  EXPECT_EQ(textToUtf8("\xed\xa0\x80"), "\xc3\xad\xc2\xa0\xc2\x80") << "nor is a surrogate";
  EXPECT_EQ(textToUtf8("\xf4\x90\x80\x80"), "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80") << "nor U+110000";

  // A refused value clears once a clean one is given.
  tSettingRows rows;
  rows.assign({settingRow("GNSS", "1")});
  EXPECT_FALSE(rows.setValue(0, "2\r"));
  EXPECT_TRUE(rows[0].refused);
  EXPECT_FALSE(rows.isSaved(0));
  EXPECT_TRUE(rows.setValue(0, "2"));
  EXPECT_TRUE(rows.isSaved(0));
  EXPECT_EQ(rows[0].value, "2");
}
