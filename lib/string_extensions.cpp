/*
 * Edits, parses, splits and formats NUL-terminated text in the caller's buffers. strCopy, the
 * hexadecimal writers and the number formatters return the position of the new NUL, so the next
 * call can append there. Signed numbers are worked out as uint32_t, where wrapping is defined, and
 * the sign is applied separately. strTryToFloat and strTryToDouble both build on
 * strTryToIntFractDiv, which stays in integers and leaves the division to them.
 */
#include "string_extensions.h"

#include <cstring>

namespace {

constexpr uint32_t s_u32NoLimit = 65535;

bool isBlank(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // NUL is outside the range, which stops the blank-skipping loops at the end of the text. Octets
  // from 128 up are not blank, whether char is signed or not.
  return u >= 1 && u <= 32;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The mask lets strBinToHex pass a whole octet to get its low digit.
char myStrNibbleToHex(uint8_t nibble) { return "0123456789ABCDEF"[nibble & 0x0F]; }

bool strIsCharDigit(char c) { return c >= '0' && c <= '9'; }
bool strIsCharLowercase(char c) { return c >= 'a' && c <= 'z'; }
bool strIsCharUppercase(char c) { return c >= 'A' && c <= 'Z'; }

void strToLowercase(char* text) {
  for (; *text; ++text)
    if (strIsCharUppercase(*text)) *text = static_cast<char>(*text - 'A' + 'a');
}

void strToUppercase(char* text) {
  for (; *text; ++text)
    if (strIsCharLowercase(*text)) *text = static_cast<char>(*text - 'a' + 'A');
}

void strTrimLeft(char* text) {
  const char* p = text;
  while (isBlank(*p)) ++p;
  // A text of blanks only is not shifted; in strTrimBoth it is strTrimRight that empties it.
  if (*p == '\0' || p == text) return;
  // Source and target overlap, hence memmove; the + 1 brings the NUL along.
  std::memmove(text, p, std::strlen(p) + 1);
}

char* strTrimRight(char* text) {
  // The scan goes backwards and tests end > text first, so an empty text never reads the octet
  // before the buffer.
  char* end = text + std::strlen(text);
  while (end > text && isBlank(end[-1])) --end;
  *end = '\0';
  return end;
}

char* strTrimBoth(char* text) {
  // The left side goes first, because a later shift would move the NUL away from the position
  // returned.
  strTrimLeft(text);
  return strTrimRight(text);
}

bool strTryToInt(const char* text, int32_t* out, uint8_t base, uint16_t limit) {
  const uint32_t max = limit ? limit : s_u32NoLimit;
  // Counts blanks, sign and digits together: limit 4 on "  -123" covers two blanks, the minus and
  // the 1, and gives -1.
  uint32_t used = 0;
  while (used < max && isBlank(*text)) ++text, ++used;
  bool negative = false;
  if (used < max && (*text == '-' || *text == '+')) {
    negative = *text == '-';
    ++text, ++used;
  }
  // Unsigned accumulation: an over-long number wraps instead of overflowing.
  uint32_t value = 0;
  uint32_t taken = 0;
  for (; used < max && *text != '\0' && !isBlank(*text); ++text, ++used, ++taken) {
    const char c = *text;
    // Letters go on from 10, so one comparison with base below turns down both g in base 16 and 9
    // in base 8.
    uint32_t digit;
    // clang-format off
    if (strIsCharDigit(c)) digit = static_cast<uint32_t>(c - '0');
    else if (strIsCharLowercase(c)) digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (strIsCharUppercase(c)) digit = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    // clang-format on
    if (digit >= base) return false;
    // FFFFFFFF in base 16 ends as 4294967295 here and comes out as -1 after the cast.
    value = value * base + digit;
  }
  // Catches empty text, blanks only and a lone sign, none of which has a digit.
  if (taken == 0) return false;
  *out = static_cast<int32_t>(negative ? 0u - value : value);
  return true;
}

bool strTryToIntFractDiv(const char* text, int32_t* integer, int32_t* fraction, uint32_t* divisor, uint16_t limit) {
  *integer = 0;
  *fraction = 0;
  *divisor = 1;
  const uint32_t max = limit ? limit : s_u32NoLimit;
  uint32_t used = 0;
  while (used < max && *text == ' ') ++text, ++used;
  bool negative = false;
  if (used < max && (*text == '-' || *text == '+')) {
    negative = *text == '-';
    ++text, ++used;
  }
  uint32_t intPart = 0;
  uint32_t fractPart = 0;
  uint32_t div = 1;
  uint32_t fractDigits = 0;
  bool inFraction = false;
  // Starts false so that empty text fails. A point clears it again, so "12." fails while ".5"
  // passes with integer 0.
  bool lastWasDigit = false;
  bool ok = true;
  for (; used < max && *text != '\0' && !isBlank(*text); ++text, ++used) {
    const char c = *text;
    if (strIsCharDigit(c)) {
      const uint32_t d = static_cast<uint32_t>(c - '0');
      if (!inFraction) {
        intPart = intPart * 10 + d;
      } else if (fractDigits < 9) {
        // A tenth digit would push the 32-bit divisor past its range (and to 0
        // after 32 digits); further digits carry nothing a float can hold.
        fractPart = fractPart * 10 + d;
        // Grows only with digits that are kept, so fraction / divisor stays right: .25 gives 25
        // and 100.
        div *= 10;
        ++fractDigits;
      }
      // Also set for ignored digits, so a number with more than nine fraction digits still passes.
      lastWasDigit = true;
    } else if (c == '.') {
      inFraction = true;
      lastWasDigit = false;
    } else {
      // The parts read so far are still handed out below, and strTryToDouble makes its value from
      // them.
      ok = false;
      lastWasDigit = false;
      break;
    }
  }
  if (negative) {
    // Both parts carry the sign: -12.50 gives -12 and -50, and -0.5 would lose its sign if only
    // the integer part had it.
    intPart = 0u - intPart;
    fractPart = 0u - fractPart;
  }
  *integer = static_cast<int32_t>(intPart);
  *fraction = static_cast<int32_t>(fractPart);
  *divisor = div;
  return ok && lastWasDigit;
}

bool strTryToFloat(const char* text, float* out, uint16_t limit) {
  int32_t integer, fraction;
  uint32_t divisor;
  if (!strTryToIntFractDiv(text, &integer, &fraction, &divisor, limit)) return false;
  *out = static_cast<float>(integer) + static_cast<float>(fraction) / static_cast<float>(divisor);
  return true;
}

bool strTryToDouble(const char* text, double* out, uint16_t limit) {
  int32_t integer, fraction;
  uint32_t divisor;
  // The result is kept, not acted on. All three outputs are set on success and failure alike, with
  // a divisor of at least 1, so the division below is defined either way.
  const bool ok = strTryToIntFractDiv(text, &integer, &fraction, &divisor, limit);
  *out = static_cast<double>(integer) + static_cast<double>(fraction) / static_cast<double>(divisor);
  return ok;
}

uint16_t strHexToBin(const char* hex, uint8_t* out) {
  uint16_t written = 0;
  for (;;) {
    const int hi = hexValue(hex[0]);
    if (hi < 0) break;
    // Read only once hex[0] has proved to be a digit, so the scan cannot step over the NUL.
    const int lo = hexValue(hex[1]);
    if (lo < 0) break;
    out[written++] = static_cast<uint8_t>(hi << 4 | lo);
    hex += 2;
  }
  return written;
}

char* strBinToHex(char* out, const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    *out++ = myStrNibbleToHex(static_cast<uint8_t>(data[i] >> 4));
    *out++ = myStrNibbleToHex(data[i]);
  }
  *out = '\0';
  return out;
}

char* strBinToHexNoLeadingZeros(char* out, const uint8_t* data, uint32_t length) {
  bool started = false;
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t nibbles[2] = {static_cast<uint8_t>(data[i] >> 4), static_cast<uint8_t>(data[i] & 0x0F)};
    for (uint8_t n : nibbles) {
      // Skips single digits, not whole octets, and only before the first kept one: 00 0A 05 gives
      // A05.
      if (n == 0 && !started) continue;
      started = true;
      *out++ = myStrNibbleToHex(n);
    }
  }
  if (!started) *out++ = '0';
  *out = '\0';
  return out;
}

int32_t strCharPos(const char* text, char c) {
  for (int32_t i = 0; text[i]; ++i)
    if (text[i] == c) return i;
  return -1;
}

bool strStartsWith(const char* prefix, const char* text) {
  for (; *prefix; ++prefix, ++text)
    if (*prefix != *text) return false;  // also ends a text shorter than the prefix
  return true;
}

uint16_t strCopyMax(char* target, const char* source, uint32_t capacity) {
  uint32_t n = 0;
  // Written as n + 1 < capacity because capacity - 1 would wrap for a capacity of 0, where nothing
  // is copied or written.
  while (n + 1 < capacity && source[n]) {
    target[n] = source[n];
    ++n;
  }
  if (capacity > 0) target[n] = '\0';
  return static_cast<uint16_t>(n);
}

char* strCopy(char* target, const char* source) {
  while ((*target = *source++) != '\0') ++target;
  return target;
}

int32_t strSplitNoCopy(char* text, char** fields, char separator, uint32_t maxFields) {
  uint32_t count = 0;
  bool fieldStarts = true;
  for (char* p = text; *p; ++p) {
    if (fieldStarts) {
      // The count is tested when a field opens, not at the separator: with maxFields 2, "a;b;"
      // gives 2 and "a;b;c" gives -1. By then the earlier separators are already NUL.
      if (count >= maxFields) return -1;
      // Recorded before the separator test, so in "a;;b" the second separator is itself the start
      // of an empty field and then becomes its NUL.
      fields[count++] = p;
      fieldStarts = false;
    }
    if (*p == separator) {
      *p = '\0';
      fieldStarts = true;
    }
  }
  return static_cast<int32_t>(count);
}

int32_t strSplitCopy(const char* text, char** fields, char separator, uint32_t maxFields, uint32_t fieldCapacity) {
  uint32_t index = 0;
  uint32_t len = 0;
  for (const char* p = text; *p; ++p) {
    // Tested before the field is touched, so fields[maxFields] is never used, while a separator at
    // the very end still passes.
    if (index >= maxFields) return -1;
    if (*p == separator) {
      fields[index++][len] = '\0';
      len = 0;
      continue;
    }
    // Keeps a place for the NUL: with fieldCapacity 4, abc fits and abcd fails at the d. The field
    // being filled is then left without a terminator.
    if (len + 1 >= fieldCapacity) return -1;
    fields[index][len++] = *p;
  }
  // Closes a last field that no separator ended; after a trailing separator len is 0 and nothing
  // is added.
  if (len > 0) {
    fields[index++][len] = '\0';
  }
  return static_cast<int32_t>(index);
}

char* strReplaceOnceSameLen(char* text, const char* pattern, const char* replacement) {
  char* at = std::strstr(text, pattern);
  if (!at) return nullptr;
  const size_t n = std::strlen(pattern);
  // Ends with the shorter of the two, so a short replacement leaves the rest of the pattern
  // standing and a long one is cut.
  for (size_t i = 0; i < n && replacement[i]; ++i) at[i] = replacement[i];
  return at;
}

char* strReplaceOnce(char* text, const char* pattern, const char* replacement) {
  char* at = std::strstr(text, pattern);
  if (!at) return nullptr;
  const size_t patternLen = std::strlen(pattern);
  const size_t replacementLen = std::strlen(replacement);
  const char* tail = at + patternLen;
  // The tail has to move before the replacement is written, since a longer replacement would
  // overwrite its start.
  std::memmove(at + replacementLen, tail, std::strlen(tail) + 1);
  std::memcpy(at, replacement, replacementLen);
  return at;
}

char* strFromU32(uint32_t value, char* out) {
  // Ten places are enough for 4294967295. Digits arrive lowest first and are copied out in
  // reverse.
  char digits[10];
  int n = 0;
  // Tests after the first round, so 0 still gives one digit.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) *out++ = digits[--n];
  *out = '\0';
  return out;
}

char* strFromI32(int32_t value, char* out) {
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;  // exact for INT32_MIN too
  }
  return strFromU32(magnitude, out);
}
