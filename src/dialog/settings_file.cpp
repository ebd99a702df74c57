#include "settings_file.h"

#include <wx/convauto.h>
#include <wx/string.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace nDialog {

using json = nlohmann::json;

std::string exportSettingsText(const nlohmann::json& anySection) {
  json doc = json::object();
  doc["version"] = s_iSettingsFileVersion;
  doc["settings"]["device"][s_szSettingsAnySection] = anySection;
  // Values are UTF-8 already; replace only guards the serialiser's own check.
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

bool writeSettingsFile(const std::string& path, const std::string& text, std::string& error) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), (std::streamsize)text.size());
  if (out) out.close();
  if (out) return true;
  error = errno ? std::strerror(errno) : "write failed";
  return false;
}

bool decodeSettingsText(const std::string& bytes, std::string& utf8) {
  std::unique_ptr<wxMBConv> conv;
  size_t skip = 0;  // the mark's bytes
  switch (wxConvAuto::DetectBOM(bytes.data(), bytes.size())) {
    case wxBOM_UTF32BE:
      conv = std::make_unique<wxMBConvUTF32BE>(), skip = 4;
      break;
    case wxBOM_UTF32LE:
      conv = std::make_unique<wxMBConvUTF32LE>(), skip = 4;
      break;
    case wxBOM_UTF16BE:
      conv = std::make_unique<wxMBConvUTF16BE>(), skip = 2;
      break;
    case wxBOM_UTF16LE:
      conv = std::make_unique<wxMBConvUTF16LE>(), skip = 2;
      break;
    case wxBOM_UTF8:
      skip = 3;
      break;
    default:  // no mark: UTF-8, checked by the parser
      break;
  }
  if (!conv) {
    utf8 = bytes.substr(skip);
    return true;
  }
  const char* data = bytes.data() + skip;
  const size_t length = bytes.size() - skip;
  utf8.clear();
  if (length == 0) return true;
  if (conv->ToWChar(nullptr, 0, data, length) == wxCONV_FAILED) return false;
  // Named: the buffer utf8_str gives may point into the string.
  const wxString text(data, *conv, length);
  const wxScopedCharBuffer out = text.utf8_str();
  utf8.assign(out.data(), out.length());
  return true;
}

tSettingsImport::tStatus tSettingsImport::read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tStatus::parseError;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return tStatus::parseError;
  return parse(bytes);
}

tSettingsImport::tStatus tSettingsImport::parse(const std::string& fileBytes) {
  m_device = json::object();
  m_refusedKey.clear();
  std::string text;
  if (!decodeSettingsText(fileBytes, text)) return tStatus::parseError;
  // Strict: no comments; a failure gives a discarded value instead of an exception.
  json doc = json::parse(text, nullptr, false, false);
  if (doc.is_discarded() || !doc.is_object()) return tStatus::parseError;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_number() || *version != s_iSettingsFileVersion)
    return tStatus::unsupportedVersion;
  // Missing levels count as empty; present ones must be objects.
  auto settings = doc.find("settings");
  if (settings == doc.end()) return tStatus::ok;
  if (!settings->is_object()) return tStatus::parseError;
  auto device = settings->find("device");
  if (device == settings->end()) return tStatus::ok;
  if (!device->is_object()) return tStatus::parseError;
  m_device = std::move(*device);
  return tStatus::ok;
}

tSettingsImport::tStatus tSettingsImport::collectSection(const std::string& name, tValues& values) {
  auto section = m_device.find(name);
  if (section == m_device.end()) return tStatus::ok;
  if (!section->is_object()) return tStatus::parseError;
  for (auto it = section->begin(); it != section->end(); ++it) {
    if (!it->is_string()) continue;
    const std::string& value = it->get_ref<const std::string&>();
    if (hasControlCharacter(value)) {
      m_refusedKey = it.key();
      return tStatus::refused;
    }
    values.emplace_back(it.key(), value);
  }
  return tStatus::ok;
}

tSettingsImport::tStatus tSettingsImport::collect(const std::string* serialNumber, tValues& values) {
  tValues found;
  tStatus status = collectSection(s_szSettingsAnySection, found);
  if (status == tStatus::ok && serialNumber) status = collectSection(*serialNumber, found);
  if (status == tStatus::ok) values = std::move(found);
  return status;
}

std::string tSettingsImport::message(tStatus status) const {
  switch (status) {
    case tStatus::ok:
      return std::string();
    case tStatus::unsupportedVersion:
      return "Unsupported settings format - please update application";
    case tStatus::parseError:
      return "Settings file parse error";
    case tStatus::refused:
      return "Settings file refused: the value of " + m_refusedKey + " holds a control character. Nothing was applied.";
  }
  return std::string();
}

}  // namespace nDialog
