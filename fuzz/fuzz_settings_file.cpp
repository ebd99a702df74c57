// The settings-file import on whatever a user may pick: decoding by byte-order
// mark, strict parsing, the sections' checks. Contract: a text with a UTF-16 or
// UTF-32 mark decodes exactly when glibc's iconv decodes it, to the same UTF-8;
// a file over the size bound is refused; the values an import gives are UTF-8
// within the value bound and hold no control character nor line or paragraph
// separator (checked on iconv's code points); a refused import gives nothing.
#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "dialog/settings_file.h"
#include "fuzz_check.h"

namespace {

// bytes in encoding as UTF-8 (or UTF-32LE), by iconv; false when it does not convert.
bool convert(const char* from, const char* to, const std::string& bytes, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  FUZZ_CHECK(cd != (iconv_t)-1, "no iconv from %s to %s", from, to);
  out.assign(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  const bool ok = iconv(cd, &in, &inLeft, &outPtr, &outLeft) != (size_t)-1 && inLeft == 0;
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return ok;
}

bool startsWith(const std::string& bytes, const char* mark, size_t length) {
  return bytes.size() >= length && bytes.compare(0, length, mark, length) == 0;
}

void checkValue(const std::string& value) {
  FUZZ_CHECK(value.size() <= nDialog::s_uSettingsMaxValueBytes, "a value of %zu bytes", value.size());
  std::string units;
  FUZZ_CHECK(convert("UTF-8", "UTF-32LE", value, units), "a value that is no UTF-8");
  for (size_t i = 0; i + 4 <= units.size(); i += 4) {
    uint32_t cp;
    std::memcpy(&cp, units.data() + i, 4);
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
    FUZZ_CHECK(!control, "a value with U+%04X", (unsigned)cp);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes((const char*)data, size);

  std::string mine, theirs;
  const bool decoded = nDialog::decodeSettingsText(bytes, mine);
  struct tMark {
    const char* bytes;
    size_t length;
    const char* encoding;
  } marks[] = {{"\x00\x00\xFE\xFF", 4, "UTF-32BE"},
               {"\xFF\xFE\x00\x00", 4, "UTF-32LE"},
               {"\xFE\xFF", 2, "UTF-16BE"},
               {"\xFF\xFE", 2, "UTF-16LE"}};
  for (const auto& mark : marks) {
    if (!startsWith(bytes, mark.bytes, mark.length)) continue;
    const bool converted = convert(mark.encoding, "UTF-8", bytes.substr(mark.length), theirs);
    FUZZ_CHECK(decoded == converted, "%s: decoded %d, iconv %d", mark.encoding, decoded, converted);
    FUZZ_CHECK(!decoded || mine == theirs, "%s: not iconv's text", mark.encoding);
    break;
  }

  nDialog::tSettingsImport import;
  using tStatus = nDialog::tSettingsImport::tStatus;
  const tStatus status = import.parse(bytes);
  if (size > nDialog::s_uSettingsFileMaxBytes) FUZZ_CHECK(status == tStatus::tooLarge, "a file of %zu taken", size);
  if (status != tStatus::ok) return 0;
  nDialog::tSettingsImport::tValues values = {{"UNTOUCHED", "1"}};
  const std::string serial = "0312345678";
  const tStatus collected = import.collect(&serial, values);
  if (collected != tStatus::ok) {
    FUZZ_CHECK(values.size() == 1 && values[0].first == "UNTOUCHED", "a refused import gave values");
    FUZZ_CHECK(!import.message(collected).empty(), "no message for a refusal");
    return 0;
  }
  for (const auto& [key, value] : values) checkValue(value);
  return 0;
}
