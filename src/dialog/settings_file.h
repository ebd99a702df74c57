// The settings file: a JSON document {"settings": {"device": {SECTION: {KEY: "VALUE"}}},
// "version": 1}. Export writes the section "any"; import applies "any" and then the
// section named after the connected receiver's serial number. An import checks the
// whole document before the page takes any value from it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings_model.h"

namespace nDialog {

constexpr const char* s_szSettingsFileName = "settings.json";
constexpr const char* s_szSettingsFileFilter = "Settings file (*.json)|*.json";
constexpr const char* s_szSettingsAnySection = "any";
constexpr int s_iSettingsFileVersion = 1;
// A settings file is a few KB; anything much larger is no settings file.
constexpr size_t s_uSettingsFileMaxBytes = 1024 * 1024;
// The longest value an imported setting may have, in UTF-8 bytes: well above the longest
// the receiver documents (63 characters), well below what its command line holds.
constexpr size_t s_uSettingsMaxValueBytes = 255;

// The document text with section as "any" (members as the page saved them): two-space
// indentation, keys in byte-wise order, UTF-8 as it is, no line end after the last brace.
std::string exportSettingsText(const nlohmann::json& anySection);
// Writes text into a new file beside path and renames it over path only once it was
// written and closed whole: a failed write leaves the old file as it was. False with the
// system's reason when it could not be written.
bool writeSettingsFile(const std::string& path, const std::string& text, std::string& error);

// A byte-order mark for UTF-8, UTF-16 or UTF-32 selects that encoding, otherwise the
// bytes are taken as UTF-8 (the parser checks them). False when they do not decode: a
// cut unit, an unpaired surrogate, a code point above U+10FFFF.
bool decodeSettingsText(const std::string& bytes, std::string& utf8);

class tSettingsImport {
 public:
  enum class tStatus { ok, unsupportedVersion, parseError, refused, tooLarge, valueTooLong };
  // A key and the value the page is to take for it.
  using tValues = std::vector<std::pair<std::string, std::string>>;

  // Reads the file (a regular file of at most s_uSettingsFileMaxBytes; opening does not wait
  // on a FIFO or device); decodes and parses it as strict JSON; checks the version and that
  // the levels down to "device" are objects where present.
  tStatus read(const std::string& path);
  tStatus parse(const std::string& fileBytes);
  // After a parse that gave ok: the values of "any", then those of the receiver's section
  // (serialNumber null: none), each in key order. Values that are no JSON string are left
  // out; a section that is no object, or any value with a control character or longer than
  // s_uSettingsMaxValueBytes, fails the whole import and gives no value.
  tStatus collect(const std::string* serialNumber, tValues& values);

  // What to tell the user about a status other than ok.
  std::string message(tStatus status) const;

 private:
  nlohmann::json m_device = nlohmann::json::object();
  std::string m_refusedKey;

  tStatus collectSection(const std::string& name, tValues& values);
  std::string shownKey() const;
};

}  // namespace nDialog
