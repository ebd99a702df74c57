// Random and truncated texts for the string, number and time helpers: no
// crash or overrun under the sanitizer build, and the results keep their bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "string_extensions.h"
#include "time_helpers.h"

namespace {

std::string randomText(std::mt19937& rng, size_t maxLen) {
  static const char s_acAlphabet[] = "0123456789abcdefzAFZ.,-+* \t\r\n$GPRMC\x01\x7f\xff";
  std::string s(rng() % (maxLen + 1), ' ');
  // The - 1 leaves out the literal's terminator. A NUL inside the text would make c_str() shorter
  // than size(), on which the bounds checked below rest.
  for (char& c : s) c = s_acAlphabet[rng() % (sizeof s_acAlphabet - 1)];
  return s;
}

// Signs, digits and a point in number-like runs, fractions up to 40 digits long.
std::string randomNumber(std::mt19937& rng) {
  std::string s;
  if (rng() % 3 == 0) s += "-+ "[rng() % 3];
  // Up to 11 digits, one more than INT32_MAX has, so the parsers also meet integers that do not
  // fit.
  for (uint32_t i = rng() % 12; i > 0; --i) s += char('0' + rng() % 10);
  if (rng() % 4) s += '.';
  for (uint32_t i = rng() % 41; i > 0; --i) s += char('0' + rng() % 10);
  return s;
}

void parseNumbers(const char* s, uint16_t limit, std::mt19937& rng) {
  int32_t i32 = 0;
  // Bases from 0 to 39 include ones too small to have digits and ones beyond the 36 that digits
  // and letters can serve.
  strTryToInt(s, &i32, uint8_t(rng() % 40), limit);

  int32_t integer = 0, fraction = 0;
  // 0 is not among the divisors allowed below, so the check also shows that the divisor is written
  // when parsing fails.
  uint32_t divisor = 0;
  strTryToIntFractDiv(s, &integer, &fraction, &divisor, limit);
  ASSERT_TRUE(divisor == 1 || divisor == 10 || divisor == 100 || divisor == 1000 || divisor == 10000 ||
              divisor == 100000 || divisor == 1000000 || divisor == 10000000 || divisor == 100000000 ||
              divisor == 1000000000)
      << s << " divisor " << divisor;
  // Widened to 64 bits before the sign is changed, because -INT32_MIN does not fit in 32 bits.
  ASSERT_LT(fraction < 0 ? -int64_t(fraction) : int64_t(fraction), int64_t(divisor)) << s;
  float f = 0;
  strTryToFloat(s, &f, limit);
  double d = 0;
  strTryToDouble(s, &d, limit);
}

}  // namespace

TEST(StringFuzz, ParsersSplittersAndEditorsStayInBounds) {
  std::mt19937 rng(1216);
  std::vector<std::string> texts;
  // Every prefix of a sentence whose time has 32 fraction digits.
  const std::string sentence = "$GPRMC,123519.00000000000000000000000000000000,A,4807.038,N,01131.000,E*6A";
  for (size_t cut = 0; cut <= sentence.size(); ++cut) texts.push_back(sentence.substr(0, cut));
  for (int i = 0; i < 20000; ++i) texts.push_back(randomText(rng, 64));
  for (int i = 0; i < 20000; ++i) texts.push_back(randomNumber(rng));

  for (const std::string& t : texts) {
    const char* s = t.c_str();
    const uint16_t limit = uint16_t(rng() % 12);

    parseNumbers(s, limit, rng);
    // Limit 0 means no limit, so each text is also parsed to its natural end.
    parseNumbers(s, 0, rng);

    // Editors on an exact-size copy, so any overrun is seen by the sanitizer.
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    strTrimBoth(buf.data());
    ASSERT_LE(std::strlen(buf.data()), t.size());
    std::vector<char> work(t.begin(), t.end());
    work.push_back('\0');
    char* fields[8];
    const int32_t n = strSplitNoCopy(work.data(), fields, ',', 8);
    ASSERT_GE(n, -1);
    ASSERT_LE(n, 8);
    for (int32_t k = 0; k < n; ++k) parseNumbers(fields[k], 0, rng);
    // Small on purpose: a field of five or more characters, or a seventh field, must be refused
    // and not written past the storage.
    char storage[6][5];
    char* copies[6];
    for (int k = 0; k < 6; ++k) copies[k] = storage[k];
    const int32_t m = strSplitCopy(s, copies, ',', 6, 5);
    ASSERT_LE(m, 6);
    for (int32_t k = 0; k < m; ++k) ASSERT_LT(std::strlen(copies[k]), 5u);

    // Two digits make one byte; the + 1 keeps the vector from being empty for texts shorter than
    // two characters.
    std::vector<uint8_t> bin(t.size() / 2 + 1);
    ASSERT_LE(strHexToBin(s, bin.data()), t.size() / 2);
    std::vector<char> hex(bin.size() * 2 + 2);
    strBinToHexNoLeadingZeros(hex.data(), bin.data(), uint32_t(bin.size()));
    char small[4];
    ASSERT_LE(strCopyMax(small, s, sizeof small), 3);
    // The cast keeps the comparison signed, so -1 for "not found" passes even with an empty text.
    ASSERT_LT(strCharPos(s, '*'), int32_t(t.size()));
    strStartsWith(s, "$GPRMC,123519");

    // Replacing one character by four adds 3, so text and terminator need size + 4 bytes.
    std::vector<char> grow(t.size() + 8);
    std::memcpy(grow.data(), s, t.size() + 1);
    strReplaceOnce(grow.data(), ",", "<..>");

    uint8_t h, mi, se;
    uint16_t ms;
    timeGetHrMinSecFromUtcTimestamp((uint64_t(rng()) << 32) | rng(), &h, &mi, &se, &ms);
    ASSERT_LT(h, 24);
    ASSERT_LT(mi, 60);
    ASSERT_LT(se, 60);
    ASSERT_LT(ms, 1000);
  }
}
