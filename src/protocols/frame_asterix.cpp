#include "frame_asterix.h"

#include <new>

#include "bit_processing.h"
#include "hex_id.h"
#include "proto_frame.h"

// What the receiver writes departs from the public category-21/23 editions in
// a few places, and the decoder follows the receiver:
// - the category-21 edition is told by the FSPEC length (five octets 2.1, four
//   0.26), not by configuration, so a minimal standard 2.1 FSPEC reads as 0.26;
// - one record per block;
// - I021/040 (2.1) is one octet or two, never three; I021/160 (2.1) treats only
//   0xFFFF as the range-exceeded pattern;
// - I023/100, I023/110 are one octet and I023/101 one or two (the public
//   edition has FX extensions and a two-octet I023/101).
// Every item is read within the block's LEN; anything reaching past it, or an
// item the receiver never writes, leaves the block not ok.

namespace nAsterix {

namespace {

int32_t be32s(const uint8_t* d) { return (int32_t)bpReadBe32(d); }
int32_t s16(const uint8_t* d) { return (int16_t)bpReadBe16(d); }

// How an item's length is found.
enum class tWidth : uint8_t {
  fixed,        // octets as given
  oneOrTwo,     // one octet, two when the first has FX set
  fxChain,      // octets while FX is set
  repetition6,  // a count octet N, then N blocks of six octets
};

// Length of one item within available octets; 0 when it reaches past them.
uint16_t itemLength(tWidth width, uint8_t octets, const uint8_t* d, uint16_t available) {
  uint32_t n = octets;
  switch (width) {
    case tWidth::fixed:
      break;
    case tWidth::oneOrTwo:
      if (available < 1) return 0;
      n = (d[0] & 0x01) ? 2 : 1;
      break;
    case tWidth::fxChain:
      n = 0;
      do {
        if (n >= available) return 0;
      } while (d[n++] & 0x01);
      break;
    case tWidth::repetition6:
      if (available < 1) return 0;
      n = 1 + 6u * d[0];
      break;
  }
  return n <= available ? (uint16_t)n : 0;
}

template <typename tFields>
struct tItem {
  uint8_t frn;
  tWidth width;
  uint8_t octets;
  void (*read)(tFields& f, const uint8_t* d, uint16_t length);
};

// Walks the FSPEC mask from FRN 2 on, reading each marked item from the table.
template <typename tFields, size_t N>
uint16_t readItems(tFields& f, const tItem<tFields> (&table)[N], const uint8_t* data, uint64_t mask,
                   uint16_t available) {
  uint16_t pos = 0;
  size_t next = 0;  // the table is in FRN order, like the mask bits
  for (uint64_t rest = mask & ~1ull; rest; rest &= rest - 1) {
    const unsigned frn = (unsigned)__builtin_ctzll(rest) + 1;
    while (next < N && table[next].frn < frn) next++;
    if (next == N || table[next].frn != frn) return s_uwItemsTruncated;  // an item the receiver never writes
    const tItem<tFields>* item = &table[next];
    uint16_t length = itemLength(item->width, item->octets, data + pos, (uint16_t)(available - pos));
    if (length == 0) return s_uwItemsTruncated;
    item->read(f, data + pos, length);
    pos = (uint16_t)(pos + length);
  }
  return pos;
}

using tF21 = tFields21::tFlags;
using tF21Set = flags::flags<tF21>;

void set(tFields21& f, tF21 flag) { f.m_present |= flag; }

// Readers of the items both editions share.
template <unsigned tLsbBits>  // latitude and longitude in units of 180 / 2^tLsbBits degrees
void readPosition(tFields21& f, const uint8_t* d, uint16_t) {
  const double lsb = 180.0 / (double)(1ull << tLsbBits);
  f.m_latitude = be32s(d) * lsb;
  f.m_longitude = be32s(d + 4) * lsb;
  set(f, tF21::position);
}
void readAddress(tFields21& f, const uint8_t* d, uint16_t) {
  f.m_targetAddress = bpReadBe24(d);
  set(f, tF21::targetAddress);
}
void readTimeOfReception(tFields21& f, const uint8_t* d, uint16_t) {
  f.m_timeOfReception = bpReadBe24(d);
  set(f, tF21::timeOfReception);
}
void readFlightLevel(tFields21& f, const uint8_t* d, uint16_t) {
  f.m_flightLevelAltitude = s16(d) * 25;
  set(f, tF21::flightLevel);
}
void readMode3A(tFields21& f, const uint8_t* d, uint16_t) {
  f.m_mode3A = (uint16_t)bpReadBe16(d);
  set(f, tF21::mode3A);
}
void readIdentification(tFields21& f, const uint8_t* d, uint16_t) { f.readIdent(d); }
// Consumed to keep the items aligned, not kept.
template <typename tFields>
void skip(tFields&, const uint8_t*, uint16_t) {}

const tItem<tFields21> s_pItemsV210[] = {
    {2, tWidth::oneOrTwo, 0,
     [](tFields21& f, const uint8_t* d, uint16_t n) {
       f.m_targetReportDescriptor = (uint16_t)(d[0] << 8 | (n > 1 ? d[1] : 0));
       set(f, tF21::targetReportDescriptor);
     }},
    {7, tWidth::fixed, 8, readPosition<30>},
    {11, tWidth::fixed, 3, readAddress},
    {12, tWidth::fixed, 3, readTimeOfReception},
    // I021/074 and I021/076 are four-octet fractions of a second, not a time
    // of day.
    {13, tWidth::fixed, 4, skip<tFields21>},
    {14, tWidth::fixed, 3, readTimeOfReception},
    {15, tWidth::fixed, 4, skip<tFields21>},
    {16, tWidth::fixed, 2,
     [](tFields21& f, const uint8_t* d, uint16_t) {
       float feet = (float)s16(d) * 6.25f;
       if (feet > 150000.0f) feet = 150000.0f;
       f.m_geometricHeight = (int32_t)feet;
       set(f, tF21::geometricHeight);
     }},
    {17, tWidth::fxChain, 0,
     [](tFields21& f, const uint8_t* d, uint16_t n) {
       f.m_nacV = (uint8_t)(d[0] >> 5 & 0x07);
       f.m_nic = (uint8_t)(d[0] >> 1 & 0x0F);
       if (n > 1) {
         f.m_nicBaro = (uint8_t)(d[1] >> 7 & 0x01);
         f.m_nacP = (uint8_t)(d[1] >> 1 & 0x0F);
       }
       set(f, tF21::qualityIndicators);
     }},
    {18, tWidth::fixed, 1,
     [](tFields21& f, const uint8_t* d, uint16_t) {
       f.m_mopsVersion = d[0];
       set(f, tF21::mopsVersion);
     }},
    {19, tWidth::fixed, 2, readMode3A},
    {21, tWidth::fixed, 2, readFlightLevel},
    {23, tWidth::fixed, 1, [](tFields21& f, const uint8_t* d, uint16_t) { f.m_targetStatus = d[0]; }},
    {24, tWidth::fixed, 2,
     [](tFields21& f, const uint8_t* d, uint16_t) {
       // Bit 16 is range exceeded; the value is the 15 bits below it.
       f.m_baroVerticalRate = (int32_t)(bpFixSignInt((int32_t)(bpReadBe16(d) & 0x7FFF), 15) * 6.25);
       set(f, tF21::baroVerticalRate);
     }},
    {26, tWidth::fixed, 4,
     [](tFields21& f, const uint8_t* d, uint16_t) {
       uint32_t speed = bpReadBe16(d);
       if (speed == 0xFFFF) speed = 0x7FFF;
       f.m_groundSpeed = speed * 3600.0 / 16384.0;
       f.m_trackAngle = bpReadBe16(d + 2) * 360.0 / 65536.0;
       set(f, tF21::groundVector);
     }},
    {28, tWidth::fixed, 3,
     [](tFields21& f, const uint8_t* d, uint16_t) {
       f.m_timeOfReportTransmission = bpReadBe24(d);
       set(f, tF21::timeOfReportTransmission);
     }},
    {29, tWidth::fixed, 6, readIdentification},
    {30, tWidth::fixed, 1,
     [](tFields21& f, const uint8_t* d, uint16_t) {
       f.m_emitterCategory = d[0];
       set(f, tF21::emitterCategory);
     }},
};

const tItem<tFields21> s_pItemsV026[] = {
    {2, tWidth::fixed, 2,
     [](tFields21& f, const uint8_t* d, uint16_t) {
       f.m_targetReportDescriptor = (uint16_t)bpReadBe16(d);
       set(f, tF21::targetReportDescriptor);
     }},
    {3, tWidth::fixed, 3, readTimeOfReception},
    {4, tWidth::fixed, 8, readPosition<25>},
    {5, tWidth::fixed, 3, readAddress},
    {6, tWidth::fixed, 2,
     [](tFields21& f, const uint8_t* d, uint16_t) {
       f.m_geometricHeight = (int32_t)(s16(d) * 6.25);
       set(f, tF21::geometricHeight);
     }},
    {8, tWidth::fixed, 1,
     [](tFields21& f, const uint8_t* d, uint16_t) {
       f.m_linkTechnology = d[0];
       set(f, tF21::linkTechnology);
     }},
    {10, tWidth::fixed, 2, readFlightLevel},
    {14, tWidth::fixed, 2,
     [](tFields21& f, const uint8_t* d, uint16_t) {
       f.m_baroVerticalRate = (int32_t)(s16(d) * 6.25);
       set(f, tF21::baroVerticalRate);
     }},
    {16, tWidth::fixed, 4,
     [](tFields21& f, const uint8_t* d, uint16_t) {
       f.m_groundSpeed = bpReadBe16(d) * 3600.0 / 16384.0;
       f.m_trackAngle = bpReadBe16(d + 2) * 360.0 / 65536.0;
       set(f, tF21::groundVector);
     }},
    {18, tWidth::fixed, 6, readIdentification},
    {27, tWidth::fixed, 2, readMode3A},
    {28, tWidth::fixed, 1,
     [](tFields21& f, const uint8_t* d, uint16_t) {
       f.m_signalAmplitude = d[0];
       set(f, tF21::signalAmplitude);
     }},
};

const tItem<tFields23> s_pItems23[] = {
    {2, tWidth::fixed, 1, [](tFields23& f, const uint8_t* d, uint16_t) { f.m_reportType = d[0]; }},
    {3, tWidth::fixed, 1,
     [](tFields23& f, const uint8_t* d, uint16_t) {
       f.m_serviceIdentification = (uint8_t)(d[0] >> 4);
       f.m_serviceType = (uint8_t)(d[0] & 0x0F);
     }},
    {4, tWidth::fixed, 3, [](tFields23& f, const uint8_t* d, uint16_t) { f.m_timeOfDay = bpReadBe24(d); }},
    {5, tWidth::fixed, 1, skip<tFields23>},
    {6, tWidth::oneOrTwo, 0, skip<tFields23>},
    {7, tWidth::fixed, 1, skip<tFields23>},
    {8, tWidth::fixed, 1, skip<tFields23>},
    {9, tWidth::repetition6, 0, skip<tFields23>},
};

// FSPEC into a mask (FRN n at bit n-1); 0 when it is longer than maxOctets or
// reaches past available octets.
uint64_t extractSpec(const uint8_t* data, uint8_t maxOctets, uint16_t available, uint16_t& octets) {
  uint64_t mask = 0;
  uint8_t b;
  octets = 0;
  do {
    if (octets >= maxOctets || octets >= available) return 0;
    b = data[octets];
    for (unsigned bit = 0; bit < 7; bit++)
      if (b & (0x80u >> bit)) mask |= 1ull << (7u * octets + bit);
    octets++;
  } while (b & 0x01);
  return mask;
}

}  // namespace

uint16_t tFields21::readIdent(const uint8_t* data) {
  const uint64_t bits = (uint64_t)bpReadBe24(data) << 24 | bpReadBe24(data + 3);
  for (uint32_t i = 0; i < 8; i++) {
    uint32_t code = (uint32_t)(bits >> (42 - 6 * i)) & 0x3F;
    char c = ' ';
    if (code <= 26)
      c = (char)(code + 64);
    else if (code >= 48 && code <= 57)
      c = (char)code;
    m_callsign[i] = c;
  }
  m_callsign[8] = '\0';
  for (int i = 7; i >= 0 && m_callsign[i] == ' '; i--) m_callsign[i] = '\0';
  m_present |= tFlags::targetIdentification;
  return 6;
}

uint16_t tFields21::fromBytesV210(const uint8_t* data, uint64_t mask, uint16_t available) {
  return readItems(*this, s_pItemsV210, data, mask, available);
}

uint16_t tFields21::fromBytesV026(const uint8_t* data, uint64_t mask, uint16_t available) {
  return readItems(*this, s_pItemsV026, data, mask, available);
}

uint16_t tFields23::fromBytes(const uint8_t* data, uint64_t mask, uint16_t available) {
  m_spec = flags::flags<tSpecs>((uint16_t)mask);
  return readItems(*this, s_pItems23, data, mask, available);
}

tFrame::tFrame(const uint8_t* data) { decode(data, SIZE_MAX); }

tFrame::tFrame(const uint8_t* data, size_t size) { decode(data, size); }

void tFrame::decode(const uint8_t* data, size_t size) {
  if (size < 3) return;
  m_category = data[0];
  const uint16_t length = (uint16_t)bpReadBe16(data + 1);
  if (length < 3 || length > size) return;
  uint16_t pos = 3;

  uint16_t fspecOctets = 0;
  const uint64_t mask = extractSpec(data + pos, 8, (uint16_t)(length - pos), fspecOctets);
  if (mask == 0 || !(mask & 1)) return;
  pos = (uint16_t)(pos + fspecOctets);

  if (length - pos < 2) return;
  m_sac = data[pos];
  m_sic = data[pos + 1];
  pos = (uint16_t)(pos + 2);

  const uint8_t* items = data + pos;
  const uint16_t available = (uint16_t)(length - pos);
  uint16_t consumed = 0;
  if (m_category == 21) {
    if (fspecOctets == 5)
      consumed = m_fields.m_cat21.fromBytesV210(items, mask, available);
    else if (fspecOctets == 4)
      consumed = m_fields.m_cat21.fromBytesV026(items, mask, available);
  } else if (m_category == 23) {
    new (&m_fields.m_cat23) tFields23();
    consumed = m_fields.m_cat23.fromBytes(items, mask, available);
  }
  if (consumed == s_uwItemsTruncated) return;
  m_ok = (uint32_t)pos + consumed == length;
}

}  // namespace nAsterix

tProtoFrame::tProtoFrame(const nAsterix::tFrame& frame) {
  using tF = nAsterix::tFields21::tFlags;
  if (!frame.m_ok) return;
  if (frame.m_category == 21) {
    const nAsterix::tFields21& f = frame.fields21();
    if (!f.has(tF::targetAddress)) return;
    protoFormatHexId(m_id, f.m_targetAddress);
    m_kind = kindAircraft;
    if (f.has(tF::position)) m_position = nApp::tLatLon(f.m_latitude, f.m_longitude);
    if (f.has(tF::geometricHeight))
      m_geoAlt = f.m_geometricHeight;
    else if (f.has(tF::flightLevel))
      m_baroAlt = f.m_flightLevelAltitude;
    if (f.has(tF::mode3A)) {
      uint32_t code = f.m_mode3A;
      m_squawk = (int32_t)((code >> 9 & 7) * 1000 + (code >> 6 & 7) * 100 + (code >> 3 & 7) * 10 + (code & 7));
    }
    if (f.has(tF::targetIdentification)) m_callsign = f.m_callsign;
    if (f.has(tF::baroVerticalRate)) m_verticalRate = f.m_baroVerticalRate;
    if (f.has(tF::groundVector)) {
      m_groundSpeed = f.m_groundSpeed;
      m_track = f.m_trackAngle;
    }
    if (f.has(tF::signalAmplitude)) m_signalStrength = f.m_signalAmplitude + 700.0;
    m_valid = true;
  } else if (frame.m_category == 23) {
    const nAsterix::tFields23& f = frame.fields23();
    // Without its time of day a status report says nothing the store can use.
    if (!f.has(nAsterix::tFields23::tSpecs::timeOfDay)) return;
    m_kind = kindTime;
    m_time = (int32_t)(f.m_timeOfDay / 128);
    m_valid = true;
  }
}
