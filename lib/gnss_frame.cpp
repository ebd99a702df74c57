/*
 * Turns one NMEA or PUBX text line into updates of a lasting _tGnssData record.
 * gnssProcessInputLine drives the path: copy and split the line, check its control sum, detect its
 * type, parse the fields into a fresh record, then merge that into the caller's state. Field
 * parsers set a value together with its m_present bit or leave both alone, so the merge carries
 * over only what the sentence held. The control sum step must precede the sentence parsers because
 * it appends a field that they count. The remaining functions query a record or convert its time.
 */
#include "gnss_frame.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "string_extensions.h"
#include "time_helpers.h"

namespace {

// Changes ASCII letters only and does not depend on the locale.
char s_cLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool s_bIsExactly(const char* text, const char* expected) { return std::strcmp(text, expected) == 0; }

struct tSentencePrefix {
  const char* prefix;
  tGnssSentence type;
};
// Talker letters two and three are masked: every talker starting with G matches.
constexpr tSentencePrefix s_aSentencePrefixes[] = {
    {"$GXGGA", gnssSentenceGga}, {"$GXGSA", gnssSentenceGsa}, {"$GXGST", gnssSentenceGst},
    {"$GXGSV", gnssSentenceGsv}, {"$GXRMC", gnssSentenceRmc}, {"$GXVTG", gnssSentenceVtg},
};

}  // namespace

bool strIsEmpty(const char* text) { return text[0] == '\0'; }

// XOR of all characters, so an empty range gives 0; 0x41 and 0x42 give 0x03.
uint8_t gnssCalculateConstrolSum(const char* text, int length) {
  uint8_t sum = 0;
  for (int i = 0; i < length; ++i) sum ^= static_cast<uint8_t>(text[i]);
  return sum;
}

void gnssSplitFrame(_tGnssFrame* frame) {
  // Works on the frame's own copy, so later writes through m_fields leave the caller's sentence
  // alone.
  frame->m_fieldCount = strSplitNoCopy(frame->m_copy, frame->m_fields, ',', GNSS_FRAME_MAX_FIELDS);
}

// On success the last field is cut at its star and the digits behind it become an additional
// field. Every early return leaves m_checksumOk at 0 and the fields as they were.
void gnssCheckControlSum(_tGnssFrame* frame) {
  frame->m_checksumOk = 0;
  if (frame->m_fieldCount < 1) return;
  char* last = frame->m_fields[frame->m_fieldCount - 1];
  char* star = std::strchr(last, '*');
  // Without a star, or with nothing behind it, there is no sum to compare and the frame stays
  // unaccepted.
  if (star == nullptr || star[1] == '\0') return;
  int32_t given = 0;
  if (!strTryToInt(star + 1, &given, 16, 0)) return;
  // Over the sentence as passed in, not the (possibly cut) copy.
  const char* begin = frame->m_line + 1;
  // The sum covers what lies between the leading character and the first star, both excluded.
  const char* end = std::strchr(begin, '*');
  if (end == nullptr) return;
  uint8_t computed = gnssCalculateConstrolSum(begin, static_cast<int>(end - begin));
  // The range is tested before narrowing; otherwise 0x147 would be cut to 0x47 and could match.
  if (given < 0 || given > 0xFF || static_cast<uint8_t>(given) != computed) return;
  frame->m_checksumOk = 1;
  *star = '\0';
  // A GGA sentence with 14 commas splits into 15 fields, and this one makes the 16 that
  // gnssParseArgumentsGGA requires.
  frame->m_fields[frame->m_fieldCount++] = star + 1;
}

void gnssDetectFrameType(_tGnssFrame* frame) {
  frame->m_type = gnssSentenceNone;
  if (frame->m_fieldCount < 1) return;
  char* name = frame->m_fields[0];
  size_t length = std::strlen(name);
  if (length < 2) return;
  // Has to come before the masking below, which would turn "$PUBX" into "$PXBX". Only message "00"
  // gets a type; other PUBX messages stay gnssSentenceNone.
  if (strStartsWith("$PUBX", name)) {
    if (frame->m_fieldCount > 1 && s_bIsExactly(frame->m_fields[1], "00")) frame->m_type = gnssSentencePubxPos;
    return;
  }
  // The third character is only masked when there is one: a two-character
  // name must keep its terminator.
  if (length < 3) return;
  // Makes "$GPGGA" and "$GNGGA" both read "$GXGGA", so one table entry serves them. Field 0 stays
  // altered afterwards.
  name[2] = 'X';
  for (const auto& p : s_aSentencePrefixes) {
    if (strStartsWith(p.prefix, name)) {
      frame->m_type = p.type;
      return;
    }
  }
}

// Sets m_valid only when the split, the control sum and the type detection all succeed. The frame
// keeps the caller's pointer in m_line, so the sentence must outlive its use there.
void gnssPreprocessFrame(_tGnssFrame* frame, const char* sentence) {
  // Clearing first means each early return below leaves m_valid at 0.
  std::memset(frame, 0, sizeof(*frame));
  if (sentence == nullptr) return;
  frame->m_line = sentence;
  strCopyMax(frame->m_copy, sentence, sizeof(frame->m_copy));
  gnssSplitFrame(frame);
  if (frame->m_fieldCount < 0) return;
  gnssCheckControlSum(frame);
  if (!frame->m_checksumOk) return;
  gnssDetectFrameType(frame);
  frame->m_valid = frame->m_type != gnssSentenceNone;
}

// ---- Field parsers ----

void gnssParseTime(_tGnssData* parsed, const char* text) {
  int32_t integer = 0, fraction = 0;
  uint32_t divisor = 1;
  if (!strTryToIntFractDiv(text, &integer, &fraction, &divisor, 0) || divisor == 0) return;
  // 64 bits: a long integer part times 1000 must not wrap into the valid range.
  int64_t value = static_cast<int64_t>(integer) * 1000 + static_cast<int64_t>(fraction) * 1000 / divisor;
  // Integer part 123519 with fraction 25 and divisor 100 gives 123519000 + 250 = 123519250, that
  // is 12:35:19.250. The upper limit itself, 24:00:00.000, is accepted.
  if (value < 0 || value > 240000000) return;
  parsed->m_time = static_cast<uint32_t>(value);
  parsed->m_present |= gnssPresentTime;
}

void gnssParseDate(_tGnssData* parsed, const char* text) {
  int32_t v = 0;
  // The number is ddmmyy, so the upper bound keeps the day at 31 or less.
  if (!strTryToInt(text, &v, 10, 0) || v < 0 || v > 319999) return;
  parsed->m_date = static_cast<uint32_t>(v);
  parsed->m_present |= gnssPresentDate;
}

// Converts NMEA's degrees and minutes, written as one number, to decimal degrees: 4807.038 has 48
// whole degrees and 7.038 minutes, giving 48 + 7.038 / 60 = 48.1173. The output is written even
// when the result is false, so callers must test the result first.
bool gnssParseDegrees(const char* text, double* degrees) {
  double d = 0.0;
  bool ok = strTryToDouble(text, &d, 0);
  // Written as a negated comparison so that NaN is caught as well as huge values.
  if (!(std::fabs(d) < 1e30)) {  // no coordinate; keeps the float step below in range
    *degrees = std::nan("");
    return false;
  }
  float whole = std::floor(static_cast<float>(d / 100.0));
  *degrees = whole + (d - static_cast<double>(whole) * 100.0) / 60.0;
  return ok;
}

namespace {

// Shared by latitude and longitude. The text must be unsigned, because the sign comes from the
// hemisphere letter alone, and the limit is inclusive. Nothing is stored unless number and letter
// are both acceptable.
void s_parseCoordinate(_tGnssData* parsed, const char* text, const char* hemisphere, double limit, char positive,
                       char negative, double* out, uint32_t bit) {
  double degrees = 0.0;
  if (!gnssParseDegrees(text, &degrees) || !(degrees >= 0.0 && degrees <= limit)) return;
  // An empty hemisphere field yields the terminator, which matches neither letter, so the
  // coordinate is dropped.
  char h = s_cLower(hemisphere[0]);
  if (h == positive) {
    *out = degrees;
  } else if (h == negative) {
    *out = -degrees;
  } else {
    return;
  }
  parsed->m_present |= bit;
}

}  // namespace

void gnssParseLatitude(_tGnssData* parsed, const char* text, const char* hemisphere) {
  s_parseCoordinate(parsed, text, hemisphere, 90.0, 'n', 's', &parsed->m_lat, gnssPresentLatitude);
}

void gnssParseLongitude(_tGnssData* parsed, const char* text, const char* hemisphere) {
  s_parseCoordinate(parsed, text, hemisphere, 180.0, 'e', 'w', &parsed->m_lon, gnssPresentLongitude);
}

void gnssParseAltitude(_tGnssData* parsed, const char* altitude, const char* altitudeUnit, const char* separation,
                       const char* separationUnit) {
  float alt = 0.0f, sep = 0.0f;
  // Both numbers are required, since the stored height is their sum: 545.4 above sea level with a
  // separation of 46.9 gives 592.3.
  if (!strTryToFloat(altitude, &alt, 0) || !strTryToFloat(separation, &sep, 0)) return;
  // No conversion is done, so any unit other than metres discards the altitude.
  if (s_cLower(altitudeUnit[0]) != 'm' || s_cLower(separationUnit[0]) != 'm') return;
  parsed->m_alt = alt + sep;  // above the ellipsoid
  parsed->m_geoidSeparation = sep;
  parsed->m_present |= gnssPresentAltitude;
}

void gnssParseFixQuality(_tGnssData* parsed, const char* text) {
  int32_t v = 0;
  if (!strTryToInt(text, &v, 10, 0) || v < 0) return;
  parsed->m_fixQuality = v;
  parsed->m_present |= gnssPresentFixQuality;
}

void gnssParseSatellites(_tGnssData* parsed, const char* text) {
  int32_t v = 0;
  if (!strTryToInt(text, &v, 10, 0)) return;
  parsed->m_satellites = v;
  parsed->m_present |= gnssPresentSatellites;
}

void gnssParseVelocityOverGround(_tGnssData* parsed, const char* text) {
  float v = 0.0f;
  // The negated test rejects NaN along with negative speeds.
  if (!strTryToFloat(text, &v, 0) || !(v >= 0.0f)) return;
  parsed->m_speed = v;
  parsed->m_present |= gnssPresentSpeed;
}

void gnssParseTrack(_tGnssData* parsed, const char* text) {
  float v = 0.0f;
  // Both 0 and 360 are accepted and stored as given, without being folded together.
  if (!strTryToFloat(text, &v, 0) || !(v >= 0.0f && v <= 360.0f)) return;
  parsed->m_track = v;
  parsed->m_present |= gnssPresentTrack;
}

void gnssParseAccLatLonAlt(_tGnssData* parsed, const char* lat, const char* lon, const char* alt) {
  float a = 0.0f, b = 0.0f, c = 0.0f;
  // The three accuracies share one presence bit, so they are parsed into locals and stored all
  // together or not at all.
  if (!strTryToFloat(lat, &a, 4) || !strTryToFloat(lon, &b, 4) || !strTryToFloat(alt, &c, 4)) return;
  parsed->m_accLat = a;
  parsed->m_accLon = b;
  parsed->m_accAlt = c;
  parsed->m_present |= gnssPresentAccuracy;
}

// Takes the presence word and the target separately so that one routine serves each kind of
// dilution value.
void gnssParseDop(uint32_t* present, float* out, const char* text, uint32_t bit) {
  // The comparison is on the text, so just this spelling counts as "no value".
  if (s_bIsExactly(text, "99.99")) return;
  float v = 0.0f;
  if (!strTryToFloat(text, &v, 0)) return;
  *out = v;
  *present |= bit;
}

// ---- Sentence parsers ----

void gnssParseArgumentsGGA(_tGnssData* parsed, const _tGnssFrame* frame) {
  // The count includes the control sum field, as in the other sentence parsers.
  if (frame->m_fieldCount != 16) return;
  char* const* f = frame->m_fields;
  gnssParseTime(parsed, f[1]);
  gnssParseLatitude(parsed, f[2], f[3]);
  gnssParseLongitude(parsed, f[4], f[5]);
  gnssParseFixQuality(parsed, f[6]);
  gnssParseSatellites(parsed, f[7]);
  gnssParseDop(&parsed->m_present, &parsed->m_hdop, f[8], gnssPresentHdop);
  gnssParseAltitude(parsed, f[9], f[10], f[11], f[12]);
}

void gnssParseArgumentsGsa(_tGnssData* parsed, const _tGnssFrame* frame) {
  // 19 fields is the layout without a system id; the 20-field one carries it in field 18.
  if (frame->m_fieldCount != 19 && frame->m_fieldCount != 20) return;
  char* const* f = frame->m_fields;
  uint8_t satellites = 0;
  // Twelve satellite slots follow the two mode fields; only the filled ones are counted.
  for (int i = 3; i <= 14; ++i) {
    if (!strIsEmpty(f[i])) ++satellites;
  }
  gnssParseDop(&parsed->m_present, &parsed->m_pdop, f[15], gnssPresentPdop);
  gnssParseDop(&parsed->m_present, &parsed->m_hdop, f[16], gnssPresentHdop);
  gnssParseDop(&parsed->m_present, &parsed->m_vdop, f[17], gnssPresentVdop);
  parsed->m_present |= gnssPresentExtended;
  parsed->m_extendedFormat = frame->m_fieldCount == 20;
  if (frame->m_fieldCount == 20) {
    // The count goes to the entry of its system with the marker bit added, so 9 satellites are
    // stored as 0x89 and a count of 0 still differs from "never reported". An id outside the array
    // is ignored.
    int32_t system = -1;
    if (strTryToInt(f[18], &system, 10, 0) && system >= 0 && system < static_cast<int32_t>(GNSS_SYSTEM_COUNT))
      parsed->m_satsPerSystem[system] = satellites | GNSS_SYSTEM_COUNT_STORED;
  }
}

void gnssParseArgumentsGst(_tGnssData* parsed, const _tGnssFrame* frame) {
  if (frame->m_fieldCount != 10) return;
  // Fields 6 to 8 are the latitude, longitude and altitude errors; the rest of the sentence is not
  // used.
  gnssParseAccLatLonAlt(parsed, frame->m_fields[6], frame->m_fields[7], frame->m_fields[8]);
}

void gnssParseArgumentsRMC(_tGnssData* parsed, const _tGnssFrame* frame) {
  // NMEA 2.3 (14 fields with the checksum) or 4.1 (15); older layouts are ignored.
  if (frame->m_fieldCount != 14 && frame->m_fieldCount != 15) return;
  char* const* f = frame->m_fields;
  gnssParseTime(parsed, f[1]);
  gnssParseLatitude(parsed, f[3], f[4]);
  gnssParseLongitude(parsed, f[5], f[6]);
  // The speed is stored in the sentence's own unit, without conversion.
  gnssParseVelocityOverGround(parsed, f[7]);
  gnssParseTrack(parsed, f[8]);
  gnssParseDate(parsed, f[9]);
  parsed->m_present |= gnssPresentExtended;
  parsed->m_extendedFormat = frame->m_fieldCount == 15;
}

// Sets neither fix quality nor altitude, so after the merge the state keeps the ones it had.
void gnssParseArgumentsPubxPos(_tGnssData* parsed, const _tGnssFrame* frame) {
  if (frame->m_fieldCount != 22) return;
  char* const* f = frame->m_fields;
  if (s_bIsExactly(f[8], "NF")) return;  // no fix
  gnssParseTime(parsed, f[2]);
  gnssParseLatitude(parsed, f[3], f[4]);
  gnssParseLongitude(parsed, f[5], f[6]);
  gnssParseTrack(parsed, f[12]);
  gnssParseDop(&parsed->m_present, &parsed->m_hdop, f[15], gnssPresentHdop);
  gnssParseDop(&parsed->m_present, &parsed->m_vdop, f[16], gnssPresentVdop);
  gnssParseDop(&parsed->m_present, &parsed->m_tdop, f[17], gnssPresentTdop);
  gnssParseSatellites(parsed, f[18]);
}

void gnssParseArguments(_tGnssData* parsed, const _tGnssFrame* frame) {
  // The caller passes an uninitialised record, and the merge relies on unset bits and zero
  // satellite entries meaning "not in this sentence".
  std::memset(parsed, 0, sizeof(*parsed));
  switch (frame->m_type) {
    // clang-format off
    case gnssSentenceGga: gnssParseArgumentsGGA(parsed, frame); break;
    case gnssSentenceGsa: gnssParseArgumentsGsa(parsed, frame); break;
    case gnssSentenceGst: gnssParseArgumentsGst(parsed, frame); break;
    case gnssSentenceRmc: gnssParseArgumentsRMC(parsed, frame); break;
    case gnssSentencePubxPos: gnssParseArgumentsPubxPos(parsed, frame); break;
    default: break;  // GSV and VTG carry nothing kept here
      // clang-format on
  }
}

// ---- Merge and queries ----

void gnssUpdateState(const _tGnssData* parsed, _tGnssData* state) {
  const uint32_t p = parsed->m_present;
  // Marks the value as present in the state and tells the caller to copy it; without the bit in
  // the sentence it does nothing.
  auto take = [&](uint32_t bit) {
    if ((p & bit) == 0) return false;
    state->m_present |= bit;
    return true;
  };
  if (take(gnssPresentFixQuality)) state->m_fixQuality = parsed->m_fixQuality;
  if (take(gnssPresentSatellites)) state->m_satellites = parsed->m_satellites;
  const uint32_t position = gnssPresentLatitude | gnssPresentLongitude;
  // Latitude and longitude move as a pair, so a sentence with just one of them cannot mix a new
  // coordinate with an old one.
  if ((p & position) == position) {
    state->m_lat = parsed->m_lat;
    state->m_lon = parsed->m_lon;
    state->m_present |= position;
  }
  if (take(gnssPresentAltitude)) {
    state->m_alt = parsed->m_alt;
    state->m_geoidSeparation = parsed->m_geoidSeparation;
  }
  if (take(gnssPresentDate)) state->m_date = parsed->m_date;
  if (take(gnssPresentTime)) state->m_time = parsed->m_time;
  if (take(gnssPresentTrack)) state->m_track = parsed->m_track;
  if (take(gnssPresentSpeed)) state->m_speed = parsed->m_speed;
  if (take(gnssPresentHdop)) state->m_hdop = parsed->m_hdop;
  if (take(gnssPresentVdop)) state->m_vdop = parsed->m_vdop;
  if (take(gnssPresentPdop)) state->m_pdop = parsed->m_pdop;
  if (take(gnssPresentTdop)) state->m_tdop = parsed->m_tdop;
  if (take(gnssPresentOtherDop)) state->m_otherDop = parsed->m_otherDop;
  if (take(gnssPresentAccuracy)) {
    state->m_accLat = parsed->m_accLat;
    state->m_accLon = parsed->m_accLon;
    state->m_accAlt = parsed->m_accAlt;
  }
  // These entries have no bit in m_present; the marker inside each one decides, so a sentence for
  // one system leaves the counts of the others alone.
  for (unsigned i = 0; i < GNSS_SYSTEM_COUNT; ++i) {
    if (parsed->m_satsPerSystem[i] & GNSS_SYSTEM_COUNT_STORED) state->m_satsPerSystem[i] = parsed->m_satsPerSystem[i];
  }
  // The flag travels; the state's own bit 0x8000 stays as it was.
  if (p & gnssPresentExtended) state->m_extendedFormat = parsed->m_extendedFormat;
}

// Returns false and leaves the state untouched when the line is rejected. True means the frame was
// recognised, not that a value changed: a valid GSV sentence merges nothing. The state must be
// zeroed before the first call.
bool gnssProcessInputLine(const char* sentence, _tGnssData* state) {
  _tGnssFrame frame;
  gnssPreprocessFrame(&frame, sentence);
  if (!frame.m_valid) return false;
  _tGnssData parsed;
  gnssParseArguments(&parsed, &frame);
  gnssUpdateState(&parsed, state);
  return true;
}

bool gnssIsFixed(const _tGnssData* data) {
  // Quality 0 and values above 5 do not count as a fix, nor does a record without the presence
  // bit.
  return (data->m_present & gnssPresentFixQuality) && data->m_fixQuality >= 1 && data->m_fixQuality <= 5;
}

// True when at least one of the bits is set, unlike gnssHasPosition, which needs both of its bits.
bool gnssHasFlag(const _tGnssData* data, uint32_t bits) { return (data->m_present & bits) != 0; }

bool gnssHasPosition(const _tGnssData* data) {
  const uint32_t position = gnssPresentLatitude | gnssPresentLongitude;
  return (data->m_present & position) == position;
}

// ---- Time output ----

uint32_t gnssTimeToMs(uint32_t t) {
  uint64_t hours = t / 10000000u;
  uint64_t minutes = (t % 10000000u) / 100000u;
  uint64_t seconds = (t % 100000u) / 1000u;
  uint64_t ms = t % 1000u;
  return static_cast<uint32_t>(hours * 3600000u + minutes * 60000u + seconds * 1000u + ms);
}

size_t gnssWriteIsoTimestamp(const _tGnssData* state, int64_t microseconds, char* out, size_t capacity) {
  uint8_t hours = 0, minutes = 0, seconds = 0;
  uint16_t ms = 0;
  // The value -1 selects the record's own time; otherwise the time of day comes from the argument.
  // The date comes from the record either way.
  if (microseconds == -1) {
    const uint32_t t = state->m_time;
    hours = static_cast<uint8_t>(t / 10000000u);
    minutes = static_cast<uint8_t>((t % 10000000u) / 100000u);
    seconds = static_cast<uint8_t>((t % 100000u) / 1000u);
    ms = static_cast<uint16_t>(t % 1000u);
  } else {
    timeGetHrMinSecFromUtcTimestamp(static_cast<uint64_t>(microseconds), &hours, &minutes, &seconds, &ms);
  }
  // Splits ddmmyy, so 150624 is 15 June 2024. m_present is not consulted, and a zero date prints
  // as 2000-00-00.
  const uint32_t date = state->m_date;
  const uint8_t day = static_cast<uint8_t>(date / 10000u);
  const uint8_t month = static_cast<uint8_t>((date % 10000u) / 100u);
  const uint16_t year = static_cast<uint16_t>(date % 100u + 2000u);
  if (capacity == 0) return 0;
  int n = std::snprintf(out, capacity, "%hu-%02hhu-%02hhuT%02hhu:%02hhu:%02hhu.%03huZ", year, month, day, hours,
                        minutes, seconds, ms);
  // A 24-character result needs a capacity of 25. One that does not fit is replaced by an empty
  // string, so no partial timestamp is left behind.
  if (n < 0 || static_cast<size_t>(n) >= capacity) {
    out[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n);
}
