/*
 * Builds the table of known settings, asks the receiver for each, and keeps the answers as rows
 * that can be edited, sent back or put into a file section. The built-in tables and the receiver's
 * help listing merge into one table, which drives the queries in loadSettings. Its rows are meant
 * for tSettingRows, where setValue changes them and both save methods pass over those isSaved
 * rules out. hasControlCharacter is the common gate: a row that fails it, at load or on a new
 * value, is not sent. Sending is strictly one line, one answer, and stops at the first silence or
 * lost port.
 */
#include "settings_model.h"

#include <wx/log.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "src/serial.h"

namespace nDialog {

// The map sorts by key, so the order written here has no effect on queries or rows. Entries with
// false are queried too, but their values only reach the result's values and the summary.
const tSettingTable s_mDescriptionsV1 = {
    {"RAW_S", {"Display raw MODE-S frames in QUEL protocol", true}},
    {"RAW_AC", {"Display raw MODE-AC frames in QUEL protocol", true}},
    {"RAW_S_EX", {"Extended format for raw MODE-S frames", true}},
    {"RAW_AC_EX", {"Extended format for raw MODE-AC frames", true}},
    {"EXTENDED_DF_SET", {"Decode computation-intensive frames (DF 0, 4, 16, 20)", true}},
    {"QUEL", {"Display aircraft messages in QUEL protocol", true}},
    {"STATS", {"Display statistics messages in QUEL protocol", true}},
    {"BAUDRATE", {"Baudrate in RUN state (0: 115200bps, 1: 921600bps, 2: 3000000bps)", true}},
    {"PROTOCOL", {"Protocol in RUN state (0: QUEL, 1: MAVLink, 2: ASTERIX)", true}},
    {"GNSS", {"0: GNSS message OFF, 1: RMC message only, 2: full message", true}},
    {"SQUAWK", {"Squawk code of aircraft", true}},
    {"ICAO", {"ICAO aircraft type designator", true}},
    {"IDENT", {"Flight number", true}},
    {"EMITTER_CAT", {"Category of sender", true}},
    {"ADSB_TX_ENABLED", {"Enable ADS-B broadcasting", true}},
    {"ADSB_TX_ON_BOOT", {"Sets on-boot value of 'ADSB_TX_ENABLED'", true}},
    {"ADSB_TX_SURFACE", {"Transmit surface ADS-B frames", true}},
    {"CUSTOM_POSITION_MODE",
     {"ADS-B OUT mode:\n0: Default mode,\n1: Send only predefined ADS-B OUT frames,\n2: Send only frames passed by "
      "'AT+SEND_CUSTOM_MESSAGE' command",
      true}},
    {"WLAN_MODE", {"WLAN connection mode (0: disabled, 1: Access Point, 2: Station mode)", true}},
    {"WLAN_PORT", {"TCP port on which WLAN transmits data", true}},
    {"WLAN_SSID",
     {"WLAN wireless network name - max 63 chars. \"{sn}\" translates to last 4 digits of serial number", true}},
    {"WLAN_PASS", {"WLAN wireless network password - max 31 chars", true}},
    {"WLAN_POWER", {"WLAN transmit power. Min: -128, max: 127", true}},
    {"EXTERNAL_ANTENNA", {"Toggles antenna to be used (1: use external antenna, 0: use internal (PCB) antenna)", true}},
    {"BOOT", {"", false}},
    {"CONFIG", {"", false}},
    {"LOCK", {"", false}},
    {"SERIAL_NUMBER", {"", false}},
    {"FIRMWARE_VERSION", {"", false}},
    {"FIRMWARE_VERSION_VEXA", {"", false}},
    {"DEVICE", {"", false}},
};

// Its key is in the first table as well, so the merge replaces the text and leaves visibility
// alone.
const tSettingTable s_mDescriptionsV2 = {
    {"PROTOCOL", {"Protocol in RUN state (0: None, 1: RAW, 2: CSV, 3: MAVLink, 4: ASTERIX)", true}},
};

// A field's position is its index in tLoadResult::summary. Each format must keep its "%s":
// loadSettings replaces it by position, and std::string::replace throws when it was not found.
const std::array<tSummaryFieldDef, s_uSummaryFieldCount> s_aSummaryFields = {{
    {"DEVICE", "Device name: %s"},
    {"SERIAL_NUMBER", "Serial number: %s"},
    {"FIRMWARE_VERSION", "Firmware version: %s"},
    {"FIRMWARE_VERSION_VEXA", "Vexa Firmware version: %s"},
}};

// Integer division drops the lower seven digits: 20512003 gives 2, and a number below 10000000
// gives 0.
uint32_t versionGetMajor(uint32_t version) { return version / 10000000u; }

void mergeDescriptions(tSettingTable& into, const tSettingTable& from) {
  for (const auto& [key, setting] : from) {
    auto it = into.find(key);
    if (it == into.end())
      into.emplace(key, setting);
    else
      it->second.description = setting.description;
  }
}

// When the listing names a setting twice, the later description stays.
void mergeHelp(tSettingTable& into, const std::vector<tSettingDescription>& help) {
  for (const auto& d : help) {
    auto it = into.find(d.name);
    if (it == into.end())
      into.emplace(d.name, tSetting(d.description, true));
    else
      it->second.description = d.description;
  }
}

// Works on a copy, so the shared table keeps its texts. The order sets the priority: the version's
// correction goes over the base, and the receiver's own listing over both.
tSettingTable mergedDescriptions(uint32_t firmwareVersion, const std::vector<tSettingDescription>& help) {
  tSettingTable table = s_mDescriptionsV1;
  if (versionGetMajor(firmwareVersion) > 1) mergeDescriptions(table, s_mDescriptionsV2);
  mergeHelp(table, help);
  return table;
}

namespace {

// Length of the UTF-8 sequence at text[i], 0 when it is not a valid one.
size_t utf8SequenceLength(const std::string& text, size_t i) {
  // Plain char may be signed; without the cast bytes from 0x80 up could compare as negative.
  const auto byte = [&](size_t k) { return (unsigned char)text[k]; };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  // The high bits of the lead byte give the length, its remaining bits the top of the code point.
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    // A continuation byte (0x80 to 0xBF) or one from 0xF8 up cannot start a sequence.
    return 0;
  }
  // Tested before the following bytes are read, so a sequence cut off by the end of the text
  // counts as invalid.
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points past the range are not UTF-8.
  static const uint32_t s_aMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // s_aMin is indexed by the length: C0 80 decodes to 0, below the 0x80 a two-byte form must
  // reach, and is rejected.
  if (cp < s_aMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool isUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

// Decodes character by character instead of testing bytes, since 0x85 is a control on its own but
// an ordinary part of C3 85 (U+00C5). E2 80 A8 gives U+2028 and is found.
bool hasControlCharacter(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8SequenceLength(text, i);
    uint32_t cp = (unsigned char)text[i];
    if (n == 2)
      cp = ((cp & 0x1Fu) << 6) | ((unsigned char)text[i + 1] & 0x3Fu);
    else if (n == 3)
      cp = ((cp & 0x0Fu) << 12) | (((unsigned char)text[i + 1] & 0x3Fu) << 6) | ((unsigned char)text[i + 2] & 0x3Fu);
    // A 4-byte sequence is above U+FFFF, where no control lies; a lone byte reads as Latin-1.
    if (n == 4) cp = 0x10000;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return true;
    // An invalid byte counts as one character; a step of 0 would never end the loop.
    i += n ? n : 1;
  }
  return false;
}

// The choice is made for the whole text: one invalid sequence makes each byte from 0x80 up a
// Latin-1 character. A lone E9 becomes C3 A9.
std::string textToUtf8(const std::string& text) {
  if (isUtf8(text)) return text;
  std::string out;
  // A byte grows to two at most, so the string need not be enlarged on the way.
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += (char)c;
    } else {
      out += (char)(0xC0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
  return out;
}

tLoadResult loadSettings(tVexa& link) {
  tLoadResult result;
  link.runToConfig();  // a receiver that stays in run mode may still answer queries
  _tVersion version{};
  // The version decides which descriptions apply, so without it the result goes back empty with ok
  // still false.
  if (!link.getFirmwareVersion(version)) return result;
  result.ok = true;
  result.firmwareVersion = version.number;

  const tSettingTable table = mergedDescriptions(version.number, link.getSettingDescriptions());
  for (const auto& [key, setting] : table) {
    std::string value;
    // A setting that gives no answer gets neither a value nor a row.
    if (!link.queryCmd(key, value)) continue;
    result.values[key] = value;
    if (!setting.visible) continue;
    tSettingRow row;
    row.key = key;
    row.value = value;
    row.description = setting.description;
    row.masked = value == s_szMask;
    // The row keeps the value it was read with, but the flag keeps it out of save and getSetting
    // until setValue gives it a clean one.
    row.refused = hasControlCharacter(value);
    result.rows.push_back(std::move(row));
  }
  for (size_t i = 0; i < s_aSummaryFields.size(); ++i) {
    const auto& field = s_aSummaryFields[i];
    std::string value;
    // If this second query fails, the answer from the loop above, where there was one, still fills
    // the label.
    if (link.queryCmd(field.key, value)) result.values[field.key] = value;
    auto it = result.values.find(field.key);
    if (it == result.values.end()) continue;
    // The one "%s" of the format takes the value, whatever the value holds.
    std::string text = field.format;
    text.replace(text.find("%s"), 2, it->second);
    result.summary[i] = text;
  }
  return result;
}

int tSettingRows::find(const std::string& key) const {
  for (size_t i = 0; i < m_rows.size(); ++i)
    if (m_rows[i].key == key) return (int)i;
  return -1;
}

// A refused value is replaced by an empty one, so its control character cannot reach a command
// line. The row index must exist: at() throws otherwise.
bool tSettingRows::setValue(size_t row, const std::string& value) {
  auto& r = m_rows.at(row);
  r.refused = hasControlCharacter(value);
  r.value = r.refused ? std::string() : value;
  return !r.refused;
}

// The mask only stands in for the real value; sending it would set the password to the asterisks
// themselves.
bool tSettingRows::isSaved(size_t row) const {
  const auto& r = m_rows.at(row);
  return !r.refused && r.value != s_szMask;
}

std::vector<std::string> tSaveResult::notTaken() const {
  std::vector<std::string> keys;
  for (const auto& [key, outcome] : rows)
    if (outcome != tSaveOutcome::taken) keys.push_back(key);
  return keys;
}

// With several rows of one key, a single one that was not taken is enough for false.
bool tSaveResult::taken(const std::string& key) const {
  bool found = false;
  for (const auto& [k, outcome] : rows) {
    if (k != key) continue;
    if (outcome != tSaveOutcome::taken) return false;
    found = true;
  }
  return found;
}

bool tSaveResult::unanswered(const std::string& key) const {
  return std::any_of(rows.begin(), rows.end(),
                     [&](const auto& row) { return row.first == key && row.second == tSaveOutcome::unanswered; });
}

// Only unanswered rows change: a refusal stays a refusal, and a line that was not sent cannot have
// been taken.
void tSaveResult::confirm(const std::string& key) {
  for (auto& [k, outcome] : rows)
    if (k == key && outcome == tSaveOutcome::unanswered) outcome = tSaveOutcome::taken;
}

namespace {

enum class tAnswer { ok, error, none, closed };

// The receiver's answer to the line just written, past any other line it still had to say.
// The answer is the tail of its line: stream bytes may come before it.
tAnswer readAnswer(tSerial& port, int waitMs) {
  // One fixed deadline for the whole wait: other lines arriving in between do not extend it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  std::string line, text;
  while (std::chrono::steady_clock::now() < until) {
    if (port.readLineBefore(line, until) < 0) return tAnswer::closed;
    if (tVexa::isReply(line, "AT+OK")) return tAnswer::ok;
    // The error's text is not used; replyValue only needs somewhere to put it.
    if (tVexa::replyValue(line, "AT+ERROR", text)) return tAnswer::error;
  }
  return tAnswer::none;
}

}  // namespace

// Rows are handled in order, and each saved one gets an outcome even after the exchange has
// stopped, so notTaken can name it.
tSaveResult tSettingRows::save(tSerial* port) const {
  tSaveResult result;
  if (!port) return result;
  bool going = true;  // false once the port closed or the receiver stopped answering
  for (size_t i = 0; i < m_rows.size(); ++i) {
    if (!isSaved(i)) continue;
    const auto& r = m_rows[i];
    if (!going) {
      result.rows.emplace_back(r.key, tSaveOutcome::notSent);
      continue;
    }
    const std::string head = "AT+" + r.key + "=";
    // A password never reaches the log.
    wxLogDebug("Setting: %s", (head + (r.masked ? std::string(s_szMask) : r.value)).c_str());
    // Nothing read before the line is its answer.
    port->flushInput();
    if (!port->writeLine(head + r.value)) {
      result.portLost = true;
      going = false;
      result.rows.emplace_back(r.key, tSaveOutcome::notSent);
      continue;
    }
    // The input was dropped before the line, so a late answer is still this line's own. One
    // wait for both: an answer that comes as the first ends is not cut in two.
    const tAnswer answer = readAnswer(*port, s_iSaveReplyMs + s_iSaveLateMs);
    // A port that closed during the wait gives unanswered, not notSent: the line was written, and
    // the receiver may have acted on it.
    const tSaveOutcome outcome = answer == tAnswer::ok      ? tSaveOutcome::taken
                                 : answer == tAnswer::error ? tSaveOutcome::refused
                                                            : tSaveOutcome::unanswered;
    if (answer == tAnswer::closed) result.portLost = true;
    // A refusal is an answer too, so the rows after it are still sent. Silence or a closed port
    // ends the sending, which limits a mute receiver to one wait of 500 + 500 ms.
    if (answer == tAnswer::ok || answer == tAnswer::error)
      result.answered = true;
    else
      going = false;
    if (answer == tAnswer::none) result.fellSilent = true;
    result.rows.emplace_back(r.key, outcome);
  }
  return result;
}

// Keys and values are converted because JSON text must be UTF-8, while a loaded value holds the
// receiver's bytes. Of two rows with the same key the later one stays.
void tSettingRows::save(nlohmann::json& section) const {
  for (size_t i = 0; i < m_rows.size(); ++i)
    if (isSaved(i)) section[textToUtf8(m_rows[i].key)] = textToUtf8(m_rows[i].value);
}

bool tSettingRows::getSetting(const std::string& key, int& value) const {
  int row = find(key);
  if (row < 0 || m_rows[row].refused) return false;
  const std::string& text = m_rows[row].value;
  if (text.empty()) return false;
  // Parsed into a local, so value is untouched when the result is false, even for "12a", where the
  // digits in front do parse.
  int number = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), number, 10);
  // The end must be reached as well: from_chars stops quietly at the first other character. It
  // takes "-5", but not "+5", " 5" or a number too large for int.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
  value = number;
  return true;
}

// Setting 1 gives 921600; 3 is not in the table, so the result is false and baud keeps what it
// held.
bool baudRateForSetting(int setting, uint32_t& baud) {
  static const std::map<int, uint32_t> s_mBaudRates = {{0, 115200}, {1, 921600}, {2, 3000000}};
  auto it = s_mBaudRates.find(setting);
  if (it == s_mBaudRates.end()) return false;
  baud = it->second;
  return true;
}

}  // namespace nDialog
