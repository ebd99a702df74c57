/*
 * Fixes the exact results of the text, number, hex, time and checksum helpers with tables of
 * inputs and expected outputs. For the number parsers the tests also check what a failed call
 * leaves in its outputs, because the parsers differ in this. Several helpers that build text
 * return a pointer to the terminator they wrote, compared here as buffer plus length, so that a
 * caller can append there.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "miscellaneous.h"
#include "string_extensions.h"
#include "time_helpers.h"

TEST(StrStartsWith, PrefixFirst) {
  const struct {
    const char* prefix;
    const char* text;
    bool expected;
  } cases[] = {
      // clang-format off
      {"AT+OK", "AT+OK\r", true}, {"AT+OK", "AT+O", false},     {"", "anything", true},
      {"", "", true},             {"AT+BOOT=1", "AT+BOOT=0", false}, {"AT+OK", "AT+OK", true},
      // clang-format on
  };
  for (const auto& c : cases) EXPECT_EQ(strStartsWith(c.prefix, c.text), c.expected) << c.prefix << " / " << c.text;
}

TEST(StrTryToInt, BasesSignsLimitsAndFailures) {
  const struct {
    // A number may end at the end of the text, at the limit or at a blank: "+42 tail" gives 42,
    // while the star in "12*" makes the whole call fail.
    const char* text;
    uint8_t base;
    // Counts characters from the start of the text, leading blanks and the sign included; 0 means
    // no limit. "12345" with 2 gives 12.
    uint16_t limit;
    bool ok;
    // In the row of twenty nines the low 32 bits are 0x630FFFFF, so the value is 1661992959.
    int32_t value;
  } cases[] = {
      {" -7F", 16, 0, true, -127},
      {"12*", 10, 0, false, 0},
      {"Z", 36, 0, true, 35},
      {"z", 36, 0, true, 35},
      {"9", 8, 0, false, 0},
      {"12345", 10, 2, true, 12},
      {"+42 tail", 10, 0, true, 42},
      {"\t\n7", 10, 0, true, 7},
      {"", 10, 0, false, 0},
      {"   ", 10, 0, false, 0},
      {"-", 10, 0, false, 0},
      {" -7", 10, 2, false, 0},  // the blank and the sign use up the limit
      {"2147483647", 10, 0, true, INT32_MAX},
      {"-2147483648", 10, 0, true, INT32_MIN},
      {"FFFFFFFF", 16, 0, true, -1},
      // Too many digits wrap in 32 bits instead of overflowing a signed accumulator.
      {"99999999999999999999", 10, 0, true, int32_t(uint32_t(7766279631452241919ull & 0xFFFFFFFF))},
  };
  for (const auto& c : cases) {
    // No row expects 0x5A5A, so finding it afterwards shows that a failed call left the output
    // alone.
    int32_t out = 0x5A5A;
    EXPECT_EQ(strTryToInt(c.text, &out, c.base, c.limit), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(out, c.ok ? c.value : 0x5A5A) << '"' << c.text << '"';
  }
}

TEST(StrTryToIntFractDiv, PartsAndResult) {
  const struct {
    const char* text;
    // Includes the point: 4 characters of "12.345" are "12.3", which gives 12, 3 and 10.
    uint16_t limit;
    // The three parts are checked for failed rows too: "7a" returns false but still leaves 7, 0
    // and 1.
    bool ok;
    // The fraction carries the sign as well, so the value is integer + fraction / divisor: -3 +
    // -25 / 100 = -3.25. With a text such as "-0.5" the integer part is 0 and could not hold the
    // sign.
    int32_t integer, fraction;
    // Ten to the number of fraction digits used, and 1 without any. It stops at 10^9, the largest
    // power of ten that fits in 32 bits.
    uint32_t divisor;
  } cases[] = {
      {"12.50", 0, true, 12, 50, 100},
      {"12.", 0, false, 12, 0, 1},
      {"7a", 0, false, 7, 0, 1},
      {"-3.25", 0, true, -3, -25, 100},
      {"  +8", 0, true, 8, 0, 1},
      {".5", 0, true, 0, 5, 10},
      {"", 0, false, 0, 0, 1},
      {"12.345", 4, true, 12, 3, 10},
      {"1.5 9", 0, true, 1, 5, 10},
      // Digits after the ninth fraction digit are ignored, so the divisor stays 10^9.
      {"1.123456789", 0, true, 1, 123456789, 1000000000},
      {"1.12345678912345678912345678912345", 0, true, 1, 123456789, 1000000000},
      {"123519.00000000000000000000000000000000", 0, true, 123519, 0, 1000000000},
  };
  for (const auto& c : cases) {
    // The starting values occur in no row, so an output that was not written would show.
    int32_t integer = -99, fraction = -99;
    uint32_t divisor = 99;
    EXPECT_EQ(strTryToIntFractDiv(c.text, &integer, &fraction, &divisor, c.limit), c.ok) << c.text;
    EXPECT_EQ(integer, c.integer) << c.text;
    EXPECT_EQ(fraction, c.fraction) << c.text;
    EXPECT_EQ(divisor, c.divisor) << c.text;
  }
}

TEST(StrTryToFloatDouble, ValuesAndWhatIsWrittenOnFailure) {
  float f = 0;
  EXPECT_TRUE(strTryToFloat("12.345", &f, 4));
  EXPECT_FLOAT_EQ(f, 12.3f);
  EXPECT_TRUE(strTryToFloat("-0.5", &f, 0));
  EXPECT_FLOAT_EQ(f, -0.5f);
  f = 99;
  EXPECT_FALSE(strTryToFloat("1x", &f, 0));
  EXPECT_EQ(f, 99);  // untouched on failure

  double d = 0;
  EXPECT_TRUE(strTryToDouble("5229.1234567", &d, 0));
  // Made from two whole numbers, 5229 and 1234567 / 10^7, which keeps digits that a float would
  // lose.
  EXPECT_DOUBLE_EQ(d, 5229.1234567);
  EXPECT_FALSE(strTryToDouble("12.", &d, 0));
  EXPECT_EQ(d, 12.0);  // written even on failure
  // The 1 stands far behind the ninth fraction digit and is ignored, yet the text is well formed:
  // the call succeeds with 0.
  EXPECT_TRUE(strTryToDouble("0.00000000000000000000000000000000001", &d, 0));
  EXPECT_EQ(d, 0.0);
}

TEST(StrTrim, BlanksAreCodesOneToThirtyTwo) {
  const struct {
    // The literals are split after \x1f because the a that follows is a hex digit and would be
    // read as part of the escape.
    const char* in;
    // A text of blanks alone keeps them under strTrimLeft; the right trim and the trim of both
    // sides empty it.
    const char* left;
    const char* right;
    const char* both;
  } cases[] = {
      // clang-format off
      {"   ", "   ", "", ""},
      {"  ab c \t\r\n", "ab c \t\r\n", "  ab c", "ab c"},
      {"x", "x", "x", "x"},
      {"", "", "", ""},
      {"\x01\x1f" "a\x7f", "a\x7f", "\x01\x1f" "a\x7f", "a\x7f"},
      // clang-format on
  };
  for (const auto& c : cases) {
    char buf[32];
    // The trims edit in place, so each one needs a fresh copy of the input.
    std::strcpy(buf, c.in);
    strTrimLeft(buf);
    EXPECT_STREQ(buf, c.left);
    std::strcpy(buf, c.in);
    char* end = strTrimRight(buf);
    EXPECT_STREQ(buf, c.right);
    EXPECT_EQ(end, buf + std::strlen(c.right));
    std::strcpy(buf, c.in);
    end = strTrimBoth(buf);
    EXPECT_STREQ(buf, c.both);
    EXPECT_EQ(*end, '\0');
  }
}

TEST(StrCase, ClassesAndConversion) {
  char buf[] = "aZ09-xY";
  strToUppercase(buf);
  EXPECT_STREQ(buf, "AZ09-XY");
  strToLowercase(buf);
  EXPECT_STREQ(buf, "az09-xy");
  EXPECT_TRUE(strIsCharDigit('0') && strIsCharDigit('9') && !strIsCharDigit('a'));
  // The brace is the code just after z, and the at sign in the next check the one just before A,
  // so both catch a range that is one too wide.
  EXPECT_TRUE(strIsCharLowercase('a') && !strIsCharLowercase('A') && !strIsCharLowercase('{'));
  EXPECT_TRUE(strIsCharUppercase('Z') && !strIsCharUppercase('z') && !strIsCharUppercase('@'));
  EXPECT_EQ(myStrNibbleToHex(0), '0');
  EXPECT_EQ(myStrNibbleToHex(9), '9');
  EXPECT_EQ(myStrNibbleToHex(10), 'A');
  EXPECT_EQ(myStrNibbleToHex(15), 'F');
}

TEST(StrHex, BothDirections) {
  uint8_t bin[8] = {};
  // Returns the number of whole bytes: 1a becomes 0x1A and the single F is dropped.
  EXPECT_EQ(strHexToBin("1aF", bin), 1);
  EXPECT_EQ(bin[0], 0x1A);
  // Stops at the first character that is no hex digit: eight digits give 4 bytes, and the 12 after
  // the Z is not read.
  EXPECT_EQ(strHexToBin("DEADbeefZ12", bin), 4);
  EXPECT_EQ(bin[3], 0xEF);
  EXPECT_EQ(strHexToBin("", bin), 0);

  char out[32];
  const uint8_t data[] = {0x00, 0x0A, 0x0B};
  EXPECT_EQ(strBinToHex(out, data, 3), out + 6);
  EXPECT_STREQ(out, "000A0B");
  const struct {
    std::vector<uint8_t> bytes;
    // Zeros are dropped by digit and not by byte: 00 0A 0B loses three and becomes A0B, while the
    // zero inside stays. With no other digit, or no bytes at all, a single 0 remains.
    const char* text;
  } cases[] = {{{0x00, 0x0A, 0x0B}, "A0B"}, {{0x00, 0x00}, "0"}, {{}, "0"}, {{0x10, 0x00}, "1000"}, {{0xFF}, "FF"}};
  for (const auto& c : cases) {
    char* end = strBinToHexNoLeadingZeros(out, c.bytes.data(), uint32_t(c.bytes.size()));
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(end, out + std::strlen(c.text));
  }
}

TEST(StrCopyAndSearch, BoundsAndPositions) {
  char out[8];
  // The size includes the terminator, so 4 leaves room for three characters; the result counts the
  // characters copied.
  EXPECT_EQ(strCopyMax(out, "abcdefghij", 4), 3);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(strCopyMax(out, "ab", 8), 2);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(strCopyMax(out, "ab", 1), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(strCopy(out, "xyz"), out + 3);
  EXPECT_STREQ(out, "xyz");
  EXPECT_EQ(strCharPos("a*b*", '*'), 1);
  EXPECT_EQ(strCharPos("ab", '*'), -1);
}

TEST(StrSplit, InPlaceAndCopying) {
  const struct {
    const char* text;
    uint32_t maxFields;
    // A separator at the very end opens no further field: "a,b," has two fields and "," has one
    // empty field. With more fields than maxFields the result is -1, not a shortened list.
    int32_t noCopyCount;
    int32_t copyCount;
    std::vector<std::string> fields;
  } cases[] = {
      {"a,,b", 8, 3, 3, {"a", "", "b"}},
      {"a,b,", 8, 2, 2, {"a", "b"}},
      {"", 8, 0, 0, {}},
      {",", 8, 1, 1, {""}},
      {"a,b,c", 3, 3, 3, {"a", "b", "c"}},
      {"a,b,c", 2, -1, -1, {}},
      {"a,b,", 2, 2, 2, {"a", "b"}},
  };
  for (const auto& c : cases) {
    char buf[32];
    // strSplitNoCopy writes terminators into the text and returns pointers into it, so it needs a
    // writable copy that lives as long as the fields are used.
    std::strcpy(buf, c.text);
    char* fields[8] = {};
    const int32_t n = strSplitNoCopy(buf, fields, ',', c.maxFields);
    EXPECT_EQ(n, c.noCopyCount) << c.text;
    // clang-format off
    for (int32_t i = 0; i < n && i < int32_t(c.fields.size()); ++i) EXPECT_STREQ(fields[i], c.fields[size_t(i)].c_str());
    // clang-format on

    char storage[8][4] = {};
    char* copies[8];
    for (int i = 0; i < 8; ++i) copies[i] = storage[i];
    const int32_t m = strSplitCopy(c.text, copies, ',', c.maxFields, 4);
    EXPECT_EQ(m, c.copyCount) << c.text;
    // clang-format off
    for (int32_t i = 0; i < m && i < int32_t(c.fields.size()); ++i) EXPECT_STREQ(copies[i], c.fields[size_t(i)].c_str());
    // clang-format on
  }
  // A field as long as its buffer does not fit with its terminator.
  char storage[2][4];
  char* copies[2] = {storage[0], storage[1]};
  EXPECT_EQ(strSplitCopy("abc,d", copies, ',', 2, 4), 2);
  EXPECT_EQ(strSplitCopy("abcd,e", copies, ',', 2, 4), -1);
}

TEST(StrReplace, SameLengthAndMovingTail) {
  char buf[32] = "AT+BAUD=9600\r";
  // The result points at the replaced text, here behind the eight characters of "AT+BAUD=".
  EXPECT_EQ(strReplaceOnceSameLen(buf, "9600", "1152"), buf + 8);
  EXPECT_STREQ(buf, "AT+BAUD=1152\r");
  EXPECT_EQ(strReplaceOnceSameLen(buf, "XYZ", "abc"), nullptr);
  // Two characters longer, so the tail with its terminator moves right; the caller's buffer must
  // have that room, as these 32 bytes do.
  EXPECT_EQ(strReplaceOnce(buf, "1152", "115200"), buf + 8);
  EXPECT_STREQ(buf, "AT+BAUD=115200\r");
  EXPECT_EQ(strReplaceOnce(buf, "AT+", ""), buf);
  EXPECT_STREQ(buf, "BAUD=115200\r");
  EXPECT_EQ(strReplaceOnce(buf, "nope", "x"), nullptr);
}

TEST(StrFromInt, DigitsAndExtremes) {
  const struct {
    // INT32_MIN has no positive counterpart in 32 bits, so its digits cannot be had by simply
    // negating the signed value.
    int32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {-1, "-1"}, {7, "7"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const auto& c : cases) {
    char out[16];
    EXPECT_EQ(strFromI32(c.value, out), out + std::strlen(c.text));
    EXPECT_STREQ(out, c.text);
  }
  char out[16];
  EXPECT_EQ(strFromU32(UINT32_MAX, out), out + 10);
  EXPECT_STREQ(out, "4294967295");
}

TEST(TimeHelpers, PackedDateAndTimeOfDay) {
  const uint32_t date = 230394;
  EXPECT_EQ(parseDay(&date), 23);
  EXPECT_EQ(parseMonth(&date), 3);
  // The number reads day, month, year in pairs of digits, 23 03 94, and the year counts from 2000.
  EXPECT_EQ(parseYear(&date), 2094);

  const struct {
    uint64_t us;
    int h, m, s, ms;
  } cases[] = {
      {45319500000ull, 12, 35, 19, 500},
      {0, 0, 0, 0, 0},
      {86399999999ull, 23, 59, 59, 999},
      {86400000000ull + 45319500000ull, 12, 35, 19, 500},
      // 2023-11-14T22:13:20.123456Z as a Unix time in microseconds.
      {1700000000123456ull, 22, 13, 20, 123},
  };
  // Whole days are dropped, so one day more gives the same time: 45319.5 s is 12 * 3600 + 35 * 60
  // + 19.5. Microseconds below a millisecond are cut, not rounded: 123456 gives 123.
  for (const auto& c : cases) {
    uint8_t h = 0, m = 0, s = 0;
    uint16_t ms = 0;
    timeGetHrMinSecFromUtcTimestamp(c.us, &h, &m, &s, &ms);
    EXPECT_EQ(h, c.h) << c.us;
    EXPECT_EQ(m, c.m) << c.us;
    EXPECT_EQ(s, c.s) << c.us;
    EXPECT_EQ(ms, c.ms) << c.us;
  }
}

TEST(Misc, LineChecksumAndSmallUtilities) {
  const struct {
    const char* line;
    const char* expected;
  } cases[] = {{"123456789", "123456789,B129\r\n"}, {"#T:23", "#T:23,32F\r\n"}};
  for (const auto& c : cases) {
    char buf[64];
    std::strcpy(buf, c.line);
    // The checksum text is appended in place and the result is the number of characters added.
    // That number varies, because the hex digits are not padded: ",B129" and the line end make 7,
    // ",32F" and the line end make 6.
    EXPECT_EQ(MISC_add_crc_str(buf), int(std::strlen(c.expected) - std::strlen(c.line)));
    EXPECT_STREQ(buf, c.expected);
  }
  uint32_t out[4] = {};
  // Fills three entries from 100 in steps of 8, so the last is 100 + 2 * 8 = 116; the fourth must
  // keep its 0.
  MISC_create_pointers_array(out, 100, 8, 3);
  EXPECT_EQ(out[0], 100u);
  EXPECT_EQ(out[2], 116u);
  EXPECT_EQ(out[3], 0u);
  EXPECT_TRUE(MISC_check_endian());
  MISC_do_nothing();
}
