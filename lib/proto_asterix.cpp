/*
 * Recognises ASTERIX blocks one octet at a time and builds such blocks in a caller's buffer. The
 * detector keeps its progress in a caller-owned state, so separate streams need separate states.
 * The writers share the edition, SAC and SIC set by asterixSetProtocol, which has to run before
 * the first block if the zero defaults do not suit; FLARM blocks use a fixed source pair and
 * edition layout instead. Each block writer appends items in ascending FRN order through
 * tBlockWriter, which sets the matching FSPEC bit, and fills in LEN last.
 */
#include "proto_asterix.h"

#include <cmath>
#include <cstring>

#include "bit_processing.h"

// ---- Detector ----

namespace {

enum : uint32_t { stIdle = 0, stLenHigh = 1, stLenLow = 2, stFspec = 3, stSac = 4, stSic = 5, stItems = 6 };

bool isCategory(uint8_t octet) { return octet == 21 || octet == 23; }

// A rejected octet may itself start the next block.
int reject(uint8_t octet, _tAsterixDetector* s) {
  // The search restarts here, yet the caller still gets -1 even when this octet opens a new block.
  // An octet 21 arriving where a SAC is expected leaves the detector waiting for LEN with one
  // octet counted.
  s->state = stIdle;
  if (isCategory(octet)) {
    s->state = stLenHigh;
    s->count = 1;
  }
  return -1;
}

}  // namespace

// Walks the block header octet by octet; count includes the category octet, so it can be compared
// directly with LEN. Item contents are not examined, only the header and the total length decide.
int asterixDetectFrame(uint8_t octet, _tAsterixDetector* s) {
  // Most octets are item octets: only counted.
  if (s->state == stItems && s->count + 1 < s->length) {
    // The last octet must not be taken here: the check on count + 1 leaves it to the switch, which
    // reports the result and returns to idle.
    s->count++;
    return 0;
  }
  switch (s->state) {
    case stIdle:
      if (isCategory(octet)) {
        s->state = stLenHigh;
        s->count = 1;
      }
      return -1;
    case stLenHigh:
      s->length = (uint16_t)(octet << 8);
      s->state = stLenLow;
      s->count++;
      return 0;
    case stLenLow:
      // The range can only be judged once both LEN octets are in. It forces the high octet to be 0
      // and the low one to be at least 9.
      s->length = (uint16_t)(s->length | octet);
      // The receiver writes one record per block, never more than 255 octets.
      if (s->length > 255 || s->length < 9) return reject(octet, s);
      s->state = stFspec;
      s->count++;
      return 0;
    case stFspec:
      // The first FSPEC octet arrives with count 3, so the fifth arrives with count 7 and a sixth,
      // at 8, is refused.
      if (s->count > 7) return reject(octet, s);  // at most five FSPEC octets
      // The lowest bit of an FSPEC octet announces another one; when it is clear, the next octet
      // is the SAC.
      if (!(octet & 0x01)) s->state = stSac;
      s->count++;
      return 0;
    case stSac:
      s->isSic161 = 0;
      s->isSic129or151 = 0;
      if (octet > 1) return reject(octet, s);
      // Both flags start as what the SAC still permits, and the SIC step clears those that do not
      // fit. SAC 0 with SIC 161 keeps only isSic161 and ends as 3; SAC 1 with SIC 161 keeps
      // neither and ends as 1; SIC 129 keeps only isSic129or151 and ends as 2.
      s->isSic129or151 = 1;
      if (octet == 0) s->isSic161 = 1;
      s->state = stSic;
      s->count++;
      return 0;
    case stSic:
      // Only the receiver's own source pairs are accepted.
      if (octet != 129 && octet != 151 && octet != 161) return reject(octet, s);
      if (s->isSic161 && octet != 161) s->isSic161 = 0;
      if (s->isSic129or151 && octet != 129 && octet != 151) s->isSic129or151 = 0;
      s->state = stItems;
      s->count++;
      return 0;
    case stItems:
      s->count++;
      if (s->count < s->length) return 0;
      s->state = stIdle;
      if (s->isSic129or151) return 2;
      if (s->isSic161) return 3;
      return 1;
    default:
      // A state value outside the enum ends up here and is brought back to a defined state.
      return reject(octet, s);
  }
}

// ---- Writers ----

namespace {

uint32_t s_eVersion = 0;
uint8_t s_ubSac = 0;
uint8_t s_ubSic = 0;

// FLARM blocks carry this pair whatever asterixSetProtocol was given; the detector reports it as
// 3.
const uint8_t s_ubSacFlarm = 0;
const uint8_t s_ubSicFlarm = 161;

// clang-format off
const uint8_t s_pEmitterAdsbToAsterix2_1[22] = {0,  1,  2,  3,  4,  5,  6,  10, 7,  11, 12,
                                                16, 15, 8,  13, 14, 9,  20, 21, 22, 23, 24};
// clang-format on
const uint8_t pEmitterFlarmToAsterix[16] = {0, 11, 1, 10, 16, 2, 15, 15, 1, 2, 0, 12, 12, 13, 0, 23};

const int64_t s_llUsPerDay = 86400000000LL;

// Float to integer without undefined conversions: NaN gives 0, out-of-range
// values saturate.
int64_t toInt64(double v) {
  if (std::isnan(v)) return 0;
  // The limit lies just under 2^63 (about 9.223e18), so every value that reaches the cast fits in
  // 64 bits.
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return (int64_t)v;
}
int64_t roundToInt64(double v) { return toInt64(std::round(v)); }  // halves away from zero
int32_t clampToInt32(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (int32_t)v); }

// The block under construction: FSPEC bits are set as items are appended.
struct tBlockWriter {
  // Owned by the caller, who provides at least ASTERIX_MAX_BLOCK octets; the appending methods
  // rely on that size.
  uint8_t* block;
  uint8_t fspecOctets;
  uint16_t pos;

  tBlockWriter(uint8_t* out, uint8_t category, uint8_t fspecLength) : block(out), fspecOctets(fspecLength) {
    block[0] = category;
    // Every FSPEC octet but the last gets its extension bit now, so the FSPEC length is fixed from
    // the start and stays the same even if the later octets end up with no items.
    for (uint8_t i = 0; i < fspecLength; i++) block[3 + i] = (i + 1 < fspecLength) ? 0x01 : 0x00;
    pos = (uint16_t)(3 + fspecLength);
  }
  // FRNs count from 1, seven to an octet, so the extension bit is never touched. FRN 11 gives
  // octet 10 / 7 = 1 and shift 10 % 7 = 3, which sets 0x10 in block[4].
  void mark(unsigned frn) { block[3 + (frn - 1) / 7] |= (uint8_t)(0x80u >> ((frn - 1) % 7)); }
  uint8_t* at() { return block + pos; }
  // Marks frn when the item writer produced any octets.
  void item(unsigned frn, uint16_t octets) {
    // An item writer that returns 0 leaves both the FSPEC bit and the position unchanged, so the
    // item is simply absent.
    if (octets) mark(frn);
    pos = (uint16_t)(pos + octets);
  }
  // Items of several octets are built by repeated calls with the same FRN; setting the bit again
  // changes nothing.
  void octet(unsigned frn, uint8_t value) {
    block[pos] = value;
    item(frn, 1);
  }
  void u16(unsigned frn, uint32_t value) {
    bpInsertBits(at(), 0, 16, value);
    item(frn, 2);
  }
  void u24(unsigned frn, uint32_t value) {
    bpInsertBits(at(), 0, 24, value);
    item(frn, 3);
  }
  uint16_t finish() {
    // LEN covers the whole block including the category and LEN itself, high octet first. It is
    // only right once all items are appended.
    block[1] = (uint8_t)(pos >> 8);
    block[2] = (uint8_t)pos;
    return pos;
  }
};

int64_t timeOf(tAsterixTimeCallback getTime, uint64_t stamp) {
  // Without a callback the time counts as unknown, and asterixWriteTimeOfDay then leaves the item
  // out.
  if (!getTime) return -1;
  return getTime((uint32_t)stamp, (uint32_t)(stamp >> 32));
}

// Negative heights become 16-bit two's complement: -1500 ft at 6.25 ft gives -240, which is
// 0xFF10. Callers limit the height first so that the count fits.
uint16_t altCount(int32_t feet, float lsb) { return (uint16_t)roundToInt64((double)feet / lsb); }

}  // namespace

void asterixSetProtocol(uint32_t edition, uint16_t sacSic) {
  s_eVersion = edition;
  // The SAC is the high octet: 0x0181 gives SAC 1 and SIC 129. With edition 0, that SIC also
  // selects 0.26 because its top bit is set.
  s_ubSac = (uint8_t)(sacSic >> 8);
  s_ubSic = (uint8_t)sacSic;
}

uint16_t asterixWriteTimeOfDay(int64_t microseconds, uint8_t* out) {
  if (microseconds == -1) return 0;
  // Any other time before the epoch still lies in some day: fold it in, so
  // the 24-bit field never carries a negative count.
  int64_t ofDay = microseconds % s_llUsPerDay;
  // The remainder keeps the sign of the dividend in C++, so -2 becomes 86399999998, two
  // microseconds before midnight.
  if (ofDay < 0) ofDay += s_llUsPerDay;
  // Multiplying first keeps the fraction of a second: 1500000 gives 192. The largest result,
  // 11059199, fits in 24 bits.
  int64_t ticks = (ofDay * 128) / 1000000;
  bpInsertBits(out, 0, 24, (uint32_t)ticks);
  return 3;
}

uint16_t asterixWritePosition(float latitude, float longitude, uint8_t* out, int resolution) {
  if (resolution == 0) {
    const double scale = 8388608.0 / 180.0;  // 2^23
    // Scaled values are cut toward zero, not rounded. 45 degrees gives 0x200000, and negative
    // angles go in as two's complement.
    bpInsertBits(out, 0, 24, (uint32_t)toInt64(latitude * scale));
    bpInsertBits(out, 24, 24, (uint32_t)toInt64(longitude * scale));
    return 6;
  }
  const double scale = (resolution == 1 ? 33554432.0 : 1073741824.0) / 180.0;  // 2^25 or 2^30
  bpInsertBits(out, 0, 32, (uint32_t)toInt64(latitude * scale));
  bpInsertBits(out, 32, 32, (uint32_t)toInt64(longitude * scale));
  return 8;
}

uint16_t asterixWriteAltTopClamp(int32_t feet, uint8_t* out, float lsb) {
  if (feet < -1500) feet = -1500;
  if (feet > 150000) feet = 150000;
  bpInsertBits(out, 0, 16, altCount(feet, lsb));
  return 2;
}

uint16_t asterixWriteAlt(int32_t feet, uint8_t* out, float lsb) {
  if (feet > 150000) {
    // Stands apart from real heights: at 6.25 ft the highest ordinary count is 150000 / 6.25 =
    // 24000.
    bpInsertBits(out, 0, 16, 0x7FFF);
    return 2;
  }
  if (feet < -1500) feet = -1500;
  bpInsertBits(out, 0, 16, altCount(feet, lsb));
  return 2;
}

uint16_t asterixWriteVrate(int32_t feetPerMinute, uint8_t* out) {
  // 15-bit two's complement; beyond its range the limit is sent with the
  // range-exceeded bit, so a descent never reads back as a climb or vice versa.
  int64_t count = roundToInt64(feetPerMinute / 6.25);
  uint32_t value;
  if (count > 0x3FFF)
    value = 0x8000u | 0x3FFFu;
  else if (count < -0x4000)
    value = 0x8000u | 0x4000u;
  else
    value = (uint32_t)count & 0x7FFFu;
  bpInsertBits(out, 0, 16, value);
  return 2;
}

uint16_t asterixWriteGroundVector(const _tPlaneState* plane, uint8_t* out) {
  const uint32_t both = PLANE_HAS_TRACK | PLANE_HAS_GROUND_SPEED;
  if ((plane->present & both) != both) return 0;
  double speed = plane->groundSpeed < 0 ? 0.0 : plane->groundSpeed;
  // Knots become units of 2^-14 nautical miles per second, so 450 knots gives 2048. The track
  // divides the circle into 65536 steps, so 90 degrees gives 0x4000.
  bpInsertBits(out, 0, 16, (uint32_t)roundToInt64(speed * 16384.0 / 3600.0));
  bpInsertBits(out, 16, 16, (uint32_t)roundToInt64(plane->track * 65536.0 / 360.0));
  return 4;
}

uint16_t asterixWriteGroundVectorNew(uint64_t speed, uint16_t track, uint8_t* out) {
  bpInsertBits(out, 0, 16, speed > 0x7FFF ? 0xFFFFu : (uint32_t)speed);
  bpInsertBits(out, 16, 16, track);
  return 4;
}

uint16_t asterixWriteIdent(const char* text, uint8_t* out) {
  // Reading stops after eight characters, so a longer or unterminated text of at least eight is
  // fine; null gives eight spaces.
  size_t n = text ? strnlen(text, 8) : 0;
  for (size_t i = 0; i < 8; i++) {
    // Space is the default, so lower-case letters and punctuation also become spaces. Letters map
    // to 1..26 and digits keep their ASCII code: "AB1" gives 1, 2, 49 and then five times 32.
    uint32_t code = 32;
    if (i < n) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z')
        code = (uint32_t)(c - 'A' + 1);
      else if (c >= '0' && c <= '9')
        code = (uint32_t)c;
    }
    bpInsertBits(out, (uint32_t)(6 * i), 6, code);
  }
  return 6;
}

uint16_t asterixCreatePlaneFrame(const _tPlaneState* plane, uint32_t timeLow, uint32_t timeHigh,
                                 tAsterixTimeCallback getTime, uint8_t* block) {
  if (s_eVersion != 0) return asterixCreatePlaneFrameV2_1(plane, timeLow, timeHigh, getTime, block);
  return asterixCreatePlaneFrameV0_23_26(plane, timeLow, timeHigh, getTime, block);
}

uint16_t asterixCreatePlaneFrameV2_1(const _tPlaneState* p, uint32_t timeLow, uint32_t timeHigh,
                                     tAsterixTimeCallback getTime, uint8_t* block) {
  // Five FSPEC octets reach FRN 35; the highest item used here is 30, which falls in the fifth.
  tBlockWriter w(block, 21, 5);
  const uint64_t reportTime = ((uint64_t)timeHigh << 32) | timeLow;
  auto has = [p](uint32_t bits) { return (p->present & bits) == bits; };

  w.octet(1, s_ubSac);
  w.octet(1, s_ubSic);

  // I021/040: ARC 25 ft with a geometric altitude, 100 ft with a barometric one, else unknown.
  uint8_t arc = has(PLANE_HAS_GEO_ALT) ? 0 : (has(PLANE_HAS_BARO_ALT) ? 1 : 2);
  // The 0x01 announces the second descriptor octet, so the two calls belong together. A barometric
  // altitude alone gives 0x09.
  w.octet(2, (uint8_t)((arc << 3) | 0x01));
  w.octet(2, (uint8_t)(0x0C | (has(PLANE_ON_GROUND) ? 0x40 : 0x00)));

  if (has(PLANE_HAS_POSITION)) w.item(7, asterixWritePosition(p->latitude, p->longitude, w.at(), 2));
  w.u24(11, p->address & 0xFFFFFF);
  if (has(PLANE_HAS_POSITION)) w.item(12, asterixWriteTimeOfDay(timeOf(getTime, p->positionTime), w.at()));
  if (has(PLANE_HAS_GROUND_SPEED)) w.item(14, asterixWriteTimeOfDay(timeOf(getTime, p->velocityTime), w.at()));
  if (has(PLANE_HAS_GEO_ALT)) w.item(16, asterixWriteAlt(p->geoAltitude, w.at(), 6.25f));

  // I021/090 quality indicators: one empty octet for MOPS 0, else three.
  if (p->mopsVersion == 0) {
    w.octet(17, 0x00);
  } else {
    uint8_t* q = w.at();
    // The bits not set below must be zero, the last one above all: it ends the item after three
    // octets. Bits 7 and 15 are the extension bits that lead to the second and third octet.
    memset(q, 0, 3);
    bpInsertBits(q, 0, 3, p->nacV);
    bpInsertBits(q, 3, 4, p->nic);
    bpInsertBits(q, 7, 1, 1);
    bpInsertBits(q, 8, 1, p->nicBaro);
    bpInsertBits(q, 9, 2, p->sil);
    bpInsertBits(q, 11, 4, p->nacP);
    bpInsertBits(q, 15, 1, 1);
    bpInsertBits(q, 18, 1, p->silSupplement);
    w.item(17, 3);
  }

  // I021/210: version-not-supported above 2, version number in 3 bits, link 1090 ES.
  w.octet(18, (uint8_t)(((p->mopsVersion > 2) << 6) | ((p->mopsVersion & 0x07) << 3) | 0x02));
  if (has(PLANE_HAS_SQUAWK)) w.u16(19, p->squawk);
  if (has(PLANE_HAS_BARO_ALT)) w.item(21, asterixWriteAltTopClamp(p->baroAltitude, w.at(), 25.0f));
  w.octet(23, (uint8_t)(((p->priorityStatus & 0x07) << 2) | 0x40));
  if (has(PLANE_HAS_VRATE)) w.item(24, asterixWriteVrate(p->verticalRate, w.at()));
  if (has(PLANE_HAS_TRACK | PLANE_HAS_GROUND_SPEED)) {
    double speed = p->groundSpeed < 0 ? 0.0 : p->groundSpeed;
    int64_t count = roundToInt64(speed * 16384.0 / 3600.0);
    // The 16-bit cast wraps around the circle: 359.999 degrees rounds to 65536 and becomes 0, and
    // -90 becomes 0xC000, the same as 270.
    uint16_t track = (uint16_t)roundToInt64(p->track * 65536.0 / 360.0);
    w.item(26, asterixWriteGroundVectorNew((uint64_t)count, track, w.at()));
  }
  w.item(28, asterixWriteTimeOfDay(timeOf(getTime, reportTime), w.at()));
  if (has(PLANE_HAS_CALLSIGN)) {
    w.item(29, asterixWriteIdent(p->callsign, w.at()));
    uint8_t index = p->emitterCategory;
    // The table translates the receiver's category numbering, for example 7 to 10; an index past
    // its 22 entries gives 0.
    w.octet(30, index < sizeof s_pEmitterAdsbToAsterix2_1 ? s_pEmitterAdsbToAsterix2_1[index] : 0);
  }
  return w.finish();
}

uint16_t asterixCreatePlaneFrameV0_23_26(const _tPlaneState* p, uint32_t timeLow, uint32_t timeHigh,
                                         tAsterixTimeCallback getTime, uint8_t* block) {
  // Four FSPEC octets hold exactly 28 FRNs, and the signal strength item uses the last one.
  tBlockWriter w(block, 21, 4);
  const uint64_t reportTime = ((uint64_t)timeHigh << 32) | timeLow;
  const bool v026 = (s_ubSic & 0x80) != 0;
  auto has = [p](uint32_t bits) { return (p->present & bits) == bits; };

  w.octet(1, s_ubSac);
  w.octet(1, s_ubSic);
  // The receiver's own descriptor; a reader of the public edition takes 0x10
  // as a test target and 0x40 as a surface vehicle.
  w.octet(2, 0x10);
  w.octet(2, has(PLANE_ON_GROUND) ? 0x40 : 0x00);
  w.item(3, asterixWriteTimeOfDay(timeOf(getTime, reportTime), w.at()));
  if (has(PLANE_HAS_POSITION)) w.item(4, asterixWritePosition(p->latitude, p->longitude, w.at(), v026 ? 1 : 0));
  w.u24(5, p->address & 0xFFFFFF);
  if (has(PLANE_HAS_GEO_ALT)) w.item(6, asterixWriteAltTopClamp(p->geoAltitude, w.at(), 6.25f));
  w.octet(8, 4);
  if (has(PLANE_HAS_BARO_ALT)) w.item(10, asterixWriteAltTopClamp(p->baroAltitude, w.at(), 25.0f));
  if (has(PLANE_HAS_VRATE)) w.u16(14, (uint32_t)roundToInt64(p->verticalRate / 6.25));
  // No presence check is needed here, since the item writer returns 0 unless both track and ground
  // speed are known.
  w.item(16, asterixWriteGroundVector(p, w.at()));
  if (has(PLANE_HAS_CALLSIGN)) w.item(18, asterixWriteIdent(p->callsign, w.at()));
  if (v026) {
    if (has(PLANE_HAS_SQUAWK)) w.u16(27, (uint32_t)(p->squawk | 0x8000u));  // 0x8000: code not validated
    uint16_t s = p->signalStrength;
    // Removes the offset of 700 and holds the result to one octet: 800 gives 100, below 700 gives
    // 0, and 955 or more gives 255.
    w.octet(28, s < 700 ? 0 : (s > 954 ? 255 : (uint8_t)(s - 700)));
  }
  return w.finish();
}

uint16_t asterixCreateReportFrame(uint8_t* block, uint8_t reportType, uint32_t timeLow, uint32_t timeHigh,
                                  tAsterixTimeCallback getTime) {
  tBlockWriter w(block, 23, 2);
  w.octet(1, s_ubSac);
  w.octet(1, s_ubSic);
  w.octet(2, reportType);
  w.item(4, asterixWriteTimeOfDay(timeOf(getTime, ((uint64_t)timeHigh << 32) | timeLow), w.at()));
  // Only report type 1 carries this further item; other types end after the time.
  if (reportType == 1) w.octet(5, 0x18);
  return w.finish();
}

uint16_t asterixPlaneFromFlarm(const _tFlarmTarget* t, uint32_t timeLow, uint32_t timeHigh,
                               tAsterixTimeCallback getTime, uint8_t* block, bool testTarget,
                               const char* identification) {
  tBlockWriter w(block, 21, 5);
  // One converted time serves all three time items, so they are either all present and equal or
  // all absent.
  const int64_t now = timeOf(getTime, ((uint64_t)timeHigh << 32) | timeLow);

  w.octet(1, s_ubSacFlarm);
  w.octet(1, s_ubSicFlarm);
  uint8_t trd = t->addressType == 1 ? 0x10 : 0x70;
  if (testTarget) {
    // The extension bit is set only for a test target, because only then does a second descriptor
    // octet follow.
    w.octet(2, (uint8_t)(trd | 0x01));
    w.octet(2, 0x10);
  } else {
    w.octet(2, trd);
  }
  w.item(7, asterixWritePosition((float)(t->latitude / 1e7), (float)(t->longitude / 1e7), w.at(), 2));
  w.u24(11, t->address & 0xFFFFFF);
  w.item(12, asterixWriteTimeOfDay(now, w.at()));
  w.item(14, asterixWriteTimeOfDay(now, w.at()));
  // Metres turned into feet can exceed 32 bits, so the value is clamped before the call; 1000 m
  // becomes 3281 ft and is sent as 525.
  w.item(16, asterixWriteAlt(clampToInt32(roundToInt64(t->altitude * 3.2808399)), w.at(), 6.25f));
  w.octet(17, 0x00);
  w.octet(18, 0x40);
  // Centimetres per second become feet per minute: 500 gives 984, sent as 157.
  w.item(24, asterixWriteVrate((int32_t)roundToInt64(t->climbRate * 1.9685039), w.at()));
  // A negative speed has no meaning on the wire; send it as standing still.
  int64_t speed = roundToInt64(t->groundSpeed * 16384.0 / 1852.0);
  if (speed < 0) speed = 0;
  w.item(26, asterixWriteGroundVectorNew((uint64_t)speed, (uint16_t)roundToInt64(t->track * 65536.0 / 360.0), w.at()));
  w.item(28, asterixWriteTimeOfDay(now, w.at()));
  const char* ident = identification;
  // A given identification wins over both flags, and stealth wins over no-tracking. With none of
  // them the item is left out, whereas an empty identification is still sent, as eight spaces.
  if (!ident) ident = t->stealth ? "STEALTH" : (t->noTracking ? "NOTRACK" : nullptr);
  if (ident) w.item(29, asterixWriteIdent(ident, w.at()));
  // Types beyond the 16 table entries leave the emitter category out instead of sending 0.
  if (t->aircraftType <= 15) w.octet(30, pEmitterFlarmToAsterix[t->aircraftType]);
  return w.finish();
}
