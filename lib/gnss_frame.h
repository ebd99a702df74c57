// NMEA 0183 (GGA, GSA, GST, RMC; GSV and VTG recognised only) and PUBX,00
// sentence parser: checks the checksum and merges what a sentence carries
// into a _tGnssData state. Nothing is allocated: the sentence is copied into a
// fixed work record and split in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gnss_data.h"

constexpr unsigned GNSS_FRAME_COPY_CAPACITY = 200;  // sentence characters kept: 199
constexpr unsigned GNSS_FRAME_MAX_FIELDS = 25;      // comma-separated fields of a sentence
// The checksum becomes one more field after the split.
constexpr unsigned GNSS_FRAME_FIELD_SLOTS = GNSS_FRAME_MAX_FIELDS + 1;
// Enough for every text gnssWriteIsoTimestamp can write.
constexpr size_t GNSS_ISO_TIMESTAMP_CAPACITY = 32;

enum tGnssSentence : int32_t {
  gnssSentenceNone = 0,
  gnssSentenceGga = 1,
  gnssSentenceGsa = 2,
  gnssSentenceGst = 3,
  gnssSentenceGsv = 4,
  gnssSentenceRmc = 5,
  gnssSentenceVtg = 6,
  gnssSentencePubxPos = 7,
};

// Work record of one sentence.
struct _tGnssFrame {
  const char* m_line;  // the caller's sentence
  char m_copy[GNSS_FRAME_COPY_CAPACITY];
  char* m_fields[GNSS_FRAME_FIELD_SLOTS];  // into m_copy; the last one is the checksum text
  int32_t m_fieldCount;                    // checksum field included; -1 for too many fields
  int32_t m_type;                          // tGnssSentence
  uint8_t m_checksumOk;
  uint8_t m_valid;  // checksum matched and the type is known
};

// Preprocesses, parses and merges one sentence into *state. Returns whether
// the sentence was accepted (checksum and type); a refused one changes nothing.
bool gnssProcessInputLine(const char* sentence, _tGnssData* state);

// Copy, split, checksum check, type detection. A null sentence leaves the frame cleared.
void gnssPreprocessFrame(_tGnssFrame* frame, const char* sentence);
void gnssSplitFrame(_tGnssFrame* frame);
void gnssCheckControlSum(_tGnssFrame* frame);
// XOR of the first length characters.
uint8_t gnssCalculateConstrolSum(const char* text, int length);
void gnssDetectFrameType(_tGnssFrame* frame);

// Clears *parsed and runs the parser of the frame's sentence type. A field
// count other than the type's leaves *parsed cleared.
void gnssParseArguments(_tGnssData* parsed, const _tGnssFrame* frame);
void gnssParseArgumentsGGA(_tGnssData* parsed, const _tGnssFrame* frame);
void gnssParseArgumentsGsa(_tGnssData* parsed, const _tGnssFrame* frame);
void gnssParseArgumentsGst(_tGnssData* parsed, const _tGnssFrame* frame);
void gnssParseArgumentsRMC(_tGnssData* parsed, const _tGnssFrame* frame);
void gnssParseArgumentsPubxPos(_tGnssData* parsed, const _tGnssFrame* frame);

// Copies every present member of *parsed into *state and sets its bit there;
// bits are never cleared in the state.
void gnssUpdateState(const _tGnssData* parsed, _tGnssData* state);

// Field parsers: set the member and its present bit only when the text parses
// and lies in range.
void gnssParseTime(_tGnssData* parsed, const char* text);  // hhmmss[.sss] -> hhmmssmmm
void gnssParseDate(_tGnssData* parsed, const char* text);  // ddmmyy
void gnssParseLatitude(_tGnssData* parsed, const char* text, const char* hemisphere);
void gnssParseLongitude(_tGnssData* parsed, const char* text, const char* hemisphere);
// Altitude above mean sea level and geoid separation, both in metres ("M").
void gnssParseAltitude(_tGnssData* parsed, const char* altitude, const char* altitudeUnit, const char* separation,
                       const char* separationUnit);
void gnssParseFixQuality(_tGnssData* parsed, const char* text);
void gnssParseSatellites(_tGnssData* parsed, const char* text);
void gnssParseVelocityOverGround(_tGnssData* parsed, const char* text);
void gnssParseTrack(_tGnssData* parsed, const char* text);
void gnssParseAccLatLonAlt(_tGnssData* parsed, const char* lat, const char* lon, const char* alt);
// "99.99" means not available and sets nothing.
void gnssParseDop(uint32_t* present, float* out, const char* text, uint32_t bit);
// dddmm.mmmm to degrees.
bool gnssParseDegrees(const char* text, double* degrees);

// Present bit 0x0100 and a fix quality from 1 to 5.
bool gnssIsFixed(const _tGnssData* data);
// Any of the bits present.
bool gnssHasFlag(const _tGnssData* data, uint32_t bits);
// Latitude and longitude both present.
bool gnssHasPosition(const _tGnssData* data);

// Packed hhmmssmmm to milliseconds since midnight.
uint32_t gnssTimeToMs(uint32_t hhmmssmmm);
// "YYYY-MM-DDThh:mm:ss.mmmZ" from the state's date and either its time
// (microseconds -1) or the microseconds of the day. Returns the characters
// written; 0 with *out emptied when capacity is too small
// (GNSS_ISO_TIMESTAMP_CAPACITY always suffices).
size_t gnssWriteIsoTimestamp(const _tGnssData* state, int64_t microseconds, char* out, size_t capacity);

// The text starts with NUL.
bool strIsEmpty(const char* text);
