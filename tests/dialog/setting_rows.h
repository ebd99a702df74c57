#pragma once
// A settings-page row as the tests write it.
#include <string>

#include "dialog/settings_model.h"

namespace nTest {

inline nDialog::tSettingRow settingRow(const std::string& key, const std::string& value, bool masked = false) {
  nDialog::tSettingRow r;
  r.key = key;
  r.value = value;
  r.masked = masked;
  return r;
}

}  // namespace nTest
