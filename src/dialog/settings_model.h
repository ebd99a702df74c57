// What the settings page knows apart from its grid: the built-in setting
// descriptions and how they merge with the receiver's own listing, the load of
// every value from a receiver, the rows as they are edited, and the lines and
// file sections made from them. No window here; the panel shows these rows.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/vexa.h"

class tSerial;

namespace nDialog {

// One described setting. Hidden settings are still queried but get no row.
struct tSetting {
  std::string description;
  bool visible = true;

  tSetting(std::string description, bool visible) : description(std::move(description)), visible(visible) {}
};

// Setting key to description, in byte-wise key order.
using tSettingTable = std::map<std::string, tSetting>;

// Receivers of every firmware; the second table corrects it above major version 1.
extern const tSettingTable s_mDescriptionsV1;
extern const tSettingTable s_mDescriptionsV2;

// Major version of a long-form firmware version number (major x 10000000 + ...).
uint32_t versionGetMajor(uint32_t version);

// Adds the keys of from that into lacks; for a key both have, only the description is taken.
void mergeDescriptions(tSettingTable& into, const tSettingTable& from);
// The receiver's help listing: a new name becomes a shown setting; a known one takes the
// listed description and keeps its visibility.
void mergeHelp(tSettingTable& into, const std::vector<tSettingDescription>& help);
// The descriptions for a firmware version and a help listing.
tSettingTable mergedDescriptions(uint32_t firmwareVersion, const std::vector<tSettingDescription>& help);

// The labels under the grid, left to right.
struct tSummaryFieldDef {
  const char* key;
  const char* format;  // printf format with one %s
};
constexpr size_t s_uSummaryFieldCount = 4;
extern const std::array<tSummaryFieldDef, s_uSummaryFieldCount> s_aSummaryFields;

// The value a receiver reports for a setting it hides (a password).
constexpr const char* s_szMask = "********";

// Why a value is refused: it would break the "AT+KEY=VALUE" line apart.
constexpr const char* s_szRefusedControl = "Refused: control character";

// True when text holds a control character (U+0000 to U+001F, U+007F to U+009F) or a
// line or paragraph separator (U+2028, U+2029): a receiver may end its line at any of them.
// UTF-8 is read as such; bytes that are not UTF-8 as Latin-1, as textToUtf8 does.
bool hasControlCharacter(const std::string& text);
// Text as UTF-8: kept when it already is, otherwise its bytes read as Latin-1.
std::string textToUtf8(const std::string& text);

// One row of the grid.
struct tSettingRow {
  std::string key;
  std::string value;  // receiver bytes, or UTF-8 of a typed or imported value
  std::string description;
  bool masked = false;   // reported as s_szMask: the cell always shows the mask
  bool refused = false;  // the last value given held a control character: not sent
};

// What a load read from a receiver.
struct tLoadResult {
  bool ok = false;  // false: the firmware version did not read, nothing else was loaded
  uint32_t firmwareVersion = 0;
  std::vector<tSettingRow> rows;              // shown settings that answered, in key order
  std::map<std::string, std::string> values;  // every answer, the summary keys asked last
  // The filled summary texts, empty where the key did not answer.
  std::array<std::string, s_uSummaryFieldCount> summary;
};

// Puts the receiver into configuration mode and reads every setting the merged
// descriptions name. Blocks for the whole exchange.
tLoadResult loadSettings(tVexa& link);

// What became of one row a save wrote.
enum class tSaveOutcome {
  taken,       // the receiver answered "AT+OK", on time or late
  refused,     // it answered with its error reply, on time or late
  unanswered,  // no answer within the whole wait
  notSent,     // the write failed, or an earlier row found the port closed or the receiver silent
};

// What a save did, row by row.
struct tSaveResult {
  std::vector<std::pair<std::string, tSaveOutcome>> rows;  // every saved row, in row order
  bool answered = false;                                   // some line got an answer, on time or late
  bool portLost = false;                                   // a write or read failed: the port is closed
  bool fellSilent = false;  // a line got no answer within the whole wait: none after it was sent

  // The keys of the rows not taken, in row order.
  std::vector<std::string> notTaken() const;
  // Whether every row of key that was saved was taken; false when none was saved.
  bool taken(const std::string& key) const;
  // Whether a row of key got no answer within the whole wait.
  bool unanswered(const std::string& key) const;
  // The receiver said afterwards that it holds the value sent for key: its rows count as taken.
  void confirm(const std::string& key);
};

// The rows of the page and every operation on them that does not need the grid.
class tSettingRows {
 public:
  void assign(std::vector<tSettingRow> rows) { m_rows = std::move(rows); }
  const std::vector<tSettingRow>& rows() const { return m_rows; }
  size_t size() const { return m_rows.size(); }
  const tSettingRow& operator[](size_t i) const { return m_rows[i]; }

  // Index of the first row of key, or -1.
  int find(const std::string& key) const;
  // A new value for a row (typed or imported). One with a control character is refused:
  // the row keeps no value to send until a clean one is given. False when refused.
  bool setValue(size_t row, const std::string& value);

  // Whether a row goes to the receiver and into a file: not refused, not the untouched mask.
  bool isSaved(size_t row) const;
  // Writes "AT+KEY=VALUE" for every saved row, top to bottom (the port adds CR LF), logs
  // each at debug level with a masked row's value as the mask, and waits for the receiver's
  // answer to each before the next. Only "AT+OK" takes a row. A row with no answer in
  // s_iSaveReplyMs is waited for up to s_iSaveLateMs more, and a late answer counts as on
  // time; when none comes the row is unanswered, the receiver has stopped answering and the
  // rows after it are not sent. A failed write or a closed port ends the save the same way.
  // A null port does nothing.
  tSaveResult save(tSerial* port) const;
  // Every saved row as a JSON string member of section (added or replaced), as UTF-8.
  void save(nlohmann::json& section) const;
  // The value of the row of key as a whole base-10 integer; false for a missing or
  // refused row and for anything but a whole number.
  bool getSetting(const std::string& key, int& value) const;

 private:
  std::vector<tSettingRow> m_rows;
};

// How long a save waits for the receiver's answer to one line, and then for one that
// comes late before it writes the next line.
constexpr int s_iSaveReplyMs = 500;
constexpr int s_iSaveLateMs = 500;

// The port rate the BAUDRATE setting selects; false for a value outside the table.
bool baudRateForSetting(int setting, uint32_t& baud);

}  // namespace nDialog
