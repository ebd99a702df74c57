// Character classes, trimming, bounded number parsing, hexadecimal conversion,
// searching, splitting, copying, replacing and number formatting over
// NUL-terminated character arrays. Buffers are the caller's and must be large
// enough; nothing is allocated and no state is kept.
// Blank: every character code from 1 to 32.
#pragma once

#include <cstdint>

// 0..15 to "0".."9", "A".."F" (only the low four bits count).
char myStrNibbleToHex(uint8_t nibble);
bool strIsCharDigit(char c);
bool strIsCharLowercase(char c);
bool strIsCharUppercase(char c);
// A-Z to a-z (or back) in place.
void strToLowercase(char* text);
void strToUppercase(char* text);
// Removes leading blanks; a text of blanks only is left as it is.
void strTrimLeft(char* text);
// Cuts trailing blanks; returns the position of the new terminator.
char* strTrimRight(char* text);
// Both ends; a text of blanks only becomes empty. Returns the new terminator.
char* strTrimBoth(char* text);

// The parsers read at most limit characters (0: 65535), leading blanks and the
// sign included, and stop at a blank or NUL.
// Integer in base 2..36 (letters of either case are 10..35); out is written
// only on success.
bool strTryToInt(const char* text, int32_t* out, uint8_t base, uint16_t limit);
// Decimal number as integer part, fraction and divisor (12.50 -> 12, 50, 100).
// Fraction digits after the ninth are read but ignored. True when the last
// character read was a digit.
bool strTryToIntFractDiv(const char* text, int32_t* integer, int32_t* fraction, uint32_t* divisor, uint16_t limit);
// out is written only on success.
bool strTryToFloat(const char* text, float* out, uint16_t limit);
// out is written even when the result is false.
bool strTryToDouble(const char* text, double* out, uint16_t limit);

// Pairs of hexadecimal digits to octets, first digit high; stops at the first
// other character, drops an odd last digit. Returns the octets written.
uint16_t strHexToBin(const char* hex, uint8_t* out);
// Two upper-case digits per octet and a NUL; returns the position of the NUL.
char* strBinToHex(char* out, const uint8_t* data, uint32_t length);
// The data as one big-endian number without leading zeros ("0" for zero or no
// data); returns the position of the NUL.
char* strBinToHexNoLeadingZeros(char* out, const uint8_t* data, uint32_t length);
// Index of the first c, or -1.
int32_t strCharPos(const char* text, char c);
// True when text begins with prefix (an empty prefix always matches).
bool strStartsWith(const char* prefix, const char* text);
// At most capacity - 1 characters and a NUL (capacity at least 1); returns the
// characters copied.
uint16_t strCopyMax(char* target, const char* source, uint32_t capacity);
// Copies with the terminator; returns the position of the target's NUL.
char* strCopy(char* target, const char* source);
// Splits in place: separators become NUL, fields[i] point into text. A separator
// at the very end starts no further field. Returns the field count, or -1 when
// more than maxFields fields would start.
int32_t strSplitNoCopy(char* text, char** fields, char separator, uint32_t maxFields);
// Copies the fields into fields[i] (each fieldCapacity bytes). An empty last
// field is not counted. Returns the field count, or -1 for more than maxFields
// fields or a field of fieldCapacity characters or more.
int32_t strSplitCopy(const char* text, char** fields, char separator, uint32_t maxFields, uint32_t fieldCapacity);
// Overwrites the first pattern with as many characters of replacement; returns
// its position, or null when pattern does not occur.
char* strReplaceOnceSameLen(char* text, const char* pattern, const char* replacement);
// Replaces the first pattern by replacement, moving the tail (the buffer must
// hold the longer result); returns its position, or null.
char* strReplaceOnce(char* text, const char* pattern, const char* replacement);
// Decimal digits and a NUL; returns the position of the NUL.
char* strFromU32(uint32_t value, char* out);
char* strFromI32(int32_t value, char* out);
