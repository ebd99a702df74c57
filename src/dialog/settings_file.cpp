/*
 * Turns a settings section into a versioned JSON text, puts such a text on disk, and brings one
 * back. An import runs in the order read, parse, collect: parse decodes the bytes, checks version
 * and levels and keeps the "device" object in m_device, which collect then searches by section
 * name. A collect that refuses a value leaves its key in m_refusedKey, and message reads it from
 * there. Writing goes through a temporary file and a rename, so the name holds either the old text
 * or the whole new one.
 */
#include "settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nDialog {

using json = nlohmann::json;

std::string exportSettingsText(const nlohmann::json& anySection) {
  json doc = json::object();
  doc["version"] = s_iSettingsFileVersion;
  // Indexing a missing key creates it, and the null found there becomes an object at the next
  // index, so the middle levels need no setup.
  doc["settings"]["device"][s_szSettingsAnySection] = anySection;
  // Values are UTF-8 already; replace only guards the serialiser's own check.
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

// The first error is kept in one variable and each later step runs only while that is zero.
// Closing is the exception: it happens either way.
bool writeSettingsFile(const std::string& chosen, const std::string& text, std::string& error) {
  // Only a regular file is replaced (never a device the name points at); through a link, the
  // file it names, so that the link stays.
  std::string path = chosen;
  // Zeroed, so that after a failed stat the mode is 0, which is no regular file, and the new file
  // gets 0644 further down.
  struct stat target {};
  if (::stat(chosen.c_str(), &target) == 0) {
    if (!S_ISREG(target.st_mode)) {
      error = "not a regular file";
      return false;
    }
    // With a null buffer realpath allocates the result, which is freed here; if it fails, the
    // chosen name is used as it stands.
    if (char* real = ::realpath(chosen.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  // In the target's own directory, because rename cannot cross file systems. mkostemp overwrites
  // the six X in place, hence a writable string.
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  int failure = 0;
  // A write may take only part of the text, so done moves by what was taken. EINTR changes nothing
  // and the same piece is tried again.
  for (size_t done = 0; done < text.size() && !failure;) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0)
      done += (size_t)n;
    else if (n < 0 && errno != EINTR)
      failure = errno;
    else if (n == 0)
      failure = ENOSPC;
  }
  // The replaced file's permissions, or those of an ordinary new file (mkostemp's are 0600).
  const mode_t mode = S_ISREG(target.st_mode) ? (target.st_mode & 07777) : 0644;
  if (!failure && fchmod(fd, mode) != 0) failure = errno;
  // Before the rename, so that a crash cannot leave the final name on a file whose data had not
  // reached the disk.
  if (!failure && fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && !failure) failure = errno;
  if (!failure && std::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (!failure) return true;
  ::unlink(temp.c_str());
  // From the saved number, as the unlink may have changed errno.
  error = std::strerror(failure);
  return false;
}

namespace {

// Takes a code point already checked by decodeUnits. The lead byte carries the top bits, each
// following byte six more: U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += (char)cp;
  } else if (cp < 0x800) {
    out += (char)(0xC0 | (cp >> 6));
    out += (char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += (char)(0xE0 | (cp >> 12));
    out += (char)(0x80 | ((cp >> 6) & 0x3F));
    out += (char)(0x80 | (cp & 0x3F));
  } else {
    out += (char)(0xF0 | (cp >> 18));
    out += (char)(0x80 | ((cp >> 12) & 0x3F));
    out += (char)(0x80 | ((cp >> 6) & 0x3F));
    out += (char)(0x80 | (cp & 0x3F));
  }
}

bool isSurrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// unitBytes 2 or 4, from offset on.
bool decodeUnits(const std::string& bytes, size_t offset, size_t unitBytes, bool bigEndian, std::string& utf8) {
  // With whole units only, unit() cannot read past the end.
  if ((bytes.size() - offset) % unitBytes) return false;
  const auto unit = [&](size_t at) {
    uint32_t value = 0;
    for (size_t k = 0; k < unitBytes; ++k) {
      // The most significant byte comes first into value: little-endian 41 00 is read as 00, then
      // 41, giving 0x0041.
      const uint32_t byte = (unsigned char)bytes[at + (bigEndian ? k : unitBytes - 1 - k)];
      value = (value << 8) | byte;
    }
    return value;
  };
  utf8.clear();
  for (size_t at = offset; at < bytes.size(); at += unitBytes) {
    uint32_t cp = unit(at);
    if (unitBytes == 2 && cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate takes the low one that must follow it.
      if (at + 2 >= bytes.size()) return false;
      const uint32_t low = unit(at + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // Each half gives ten bits: D83D DE00 is 0x10000 + 0xF400 + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      at += 2;
    } else if (isSurrogate(cp) || cp > 0x10FFFF) {
      // A low surrogate with no high one before it, or a surrogate in four-byte units, stands for
      // no character.
      return false;
    }
    appendUtf8(utf8, cp);
  }
  return true;
}

// The length is passed because some marks contain zero bytes, where a C string would end.
bool startsWith(const std::string& bytes, const char* mark, size_t length) {
  return bytes.size() >= length && bytes.compare(0, length, mark, length) == 0;
}

}  // namespace

bool decodeSettingsText(const std::string& bytes, std::string& utf8) {
  // UTF-32 LE's mark begins with UTF-16 LE's: the longer marks first.
  if (startsWith(bytes, "\x00\x00\xFE\xFF", 4)) return decodeUnits(bytes, 4, 4, true, utf8);
  if (startsWith(bytes, "\xFF\xFE\x00\x00", 4)) return decodeUnits(bytes, 4, 4, false, utf8);
  if (startsWith(bytes, "\xFE\xFF", 2)) return decodeUnits(bytes, 2, 2, true, utf8);
  if (startsWith(bytes, "\xFF\xFE", 2)) return decodeUnits(bytes, 2, 2, false, utf8);
  utf8 = startsWith(bytes, "\xEF\xBB\xBF", 3) ? bytes.substr(3) : bytes;
  return true;
}

tSettingsImport::tStatus tSettingsImport::read(const std::string& path) {
  // Not blocking on a FIFO's open; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return tStatus::parseError;
  struct stat info {};
  tStatus status = tStatus::ok;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    status = tStatus::parseError;
  else if ((uint64_t)info.st_size > s_uSettingsFileMaxBytes)
    status = tStatus::tooLarge;
  std::string bytes;
  // One byte past the bound tells a file that grew since.
  char buffer[16384];
  while (status == tStatus::ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      status = tStatus::parseError;
      break;
    }
    bytes.append(buffer, (size_t)n);
    // Checked after each piece, so at most one buffer beyond the bound is held in memory.
    if (bytes.size() > s_uSettingsFileMaxBytes) status = tStatus::tooLarge;
  }
  ::close(fd);
  if (status != tStatus::ok) {
    m_device = json::object();
    return status;
  }
  return parse(bytes);
}

// Clears the earlier result first and fills m_device only at the end, so after a failure collect
// finds no section.
tSettingsImport::tStatus tSettingsImport::parse(const std::string& fileBytes) {
  m_device = json::object();
  m_refusedKey.clear();
  if (fileBytes.size() > s_uSettingsFileMaxBytes) return tStatus::tooLarge;
  std::string text;
  if (!decodeSettingsText(fileBytes, text)) return tStatus::parseError;
  // Strict: no comments; a failure gives a discarded value instead of an exception.
  json doc = json::parse(text, nullptr, false, false);
  if (doc.is_discarded() || !doc.is_object()) return tStatus::parseError;
  auto version = doc.find("version");
  // Compared as a number: 1 and 1.0 pass, the string "1" does not.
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

// Stops at the first bad value with the earlier ones already appended, which is why collect hands
// it a local list.
tSettingsImport::tStatus tSettingsImport::collectSection(const std::string& name, tValues& values) {
  auto section = m_device.find(name);
  if (section == m_device.end()) return tStatus::ok;
  if (!section->is_object()) return tStatus::parseError;
  for (auto it = section->begin(); it != section->end(); ++it) {
    if (!it->is_string()) continue;
    const std::string& value = it->get_ref<const std::string&>();
    if (value.size() > s_uSettingsMaxValueBytes || hasControlCharacter(value)) {
      m_refusedKey = it.key();
      // Length wins when both faults apply: 300 bytes with a tab among them report valueTooLong.
      return value.size() > s_uSettingsMaxValueBytes ? tStatus::valueTooLong : tStatus::refused;
    }
    // A key present in both sections is listed twice, the receiver's own value later.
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

std::string tSettingsImport::shownKey() const {
  // A key is the file's text: a long one is cut (at a character's start) for the message box.
  constexpr size_t kShown = 64;
  if (m_refusedKey.size() <= kShown) return m_refusedKey;
  size_t cut = kShown;
  while (cut > 0 && ((unsigned char)m_refusedKey[cut] & 0xC0) == 0x80) --cut;
  // If a two-byte character starts at byte 63, byte 64 is its second half and the cut moves back
  // to 63.
  return m_refusedKey.substr(0, cut) + "...";
}

// The two texts that name a key need the object whose collect failed, as only that one holds the
// key.
std::string tSettingsImport::message(tStatus status) const {
  switch (status) {
    case tStatus::ok:
      return std::string();
    case tStatus::unsupportedVersion:
      return "Unsupported settings format - please update application";
    case tStatus::parseError:
      return "Settings file parse error";
    case tStatus::refused:
      return "Settings file refused: the value of " + shownKey() + " holds a control character. Nothing was applied.";
    case tStatus::valueTooLong:
      return "Settings file refused: the value of " + shownKey() + " is longer than the receiver takes (" +
             std::to_string(s_uSettingsMaxValueBytes) + " bytes). Nothing was applied.";
    case tStatus::tooLarge:
      return "Settings file refused: it is larger than " + std::to_string(s_uSettingsFileMaxBytes / 1024) +
             " KB, which no settings file is. Nothing was applied.";
  }
  return std::string();
}

}  // namespace nDialog
