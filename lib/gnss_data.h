// The GNSS state record: filled by the NMEA/PUBX parser and by the DFS CSV
// reader, read by the DFS and GDL90 writers. A member holds a value only when
// its bit in m_present is set; the record is cleared to zero before filling.
#pragma once

#include <cstdint>

// Bits of _tGnssData::m_present.
enum tGnssPresent : uint32_t {
  gnssPresentTime = 0x0001,
  gnssPresentAltitude = 0x0002,  // m_alt and m_geoidSeparation
  gnssPresentDate = 0x0004,
  gnssPresentSatellites = 0x0008,
  gnssPresentSpeed = 0x0010,
  gnssPresentTrack = 0x0020,
  gnssPresentLatitude = 0x0040,
  gnssPresentLongitude = 0x0080,
  gnssPresentFixQuality = 0x0100,  // the DFS reader sets it to mark a GNSS position
  gnssPresentHdop = 0x0200,
  gnssPresentVdop = 0x0400,
  gnssPresentPdop = 0x0800,
  gnssPresentTdop = 0x1000,
  gnssPresentOtherDop = 0x2000,
  gnssPresentAccuracy = 0x4000,  // m_accLat, m_accLon, m_accAlt
  gnssPresentExtended = 0x8000,  // m_extendedFormat
};

// Index of m_satsPerSystem is the GNSS system id.
constexpr unsigned GNSS_SYSTEM_COUNT = 6;
// Set in an m_satsPerSystem entry that holds a count (low seven bits).
constexpr uint8_t GNSS_SYSTEM_COUNT_STORED = 0x80;

struct _tGnssData {
  uint32_t m_present;
  uint32_t m_time;          // time of day, decimal hhmmssmmm
  double m_lat;             // degrees, negative south
  double m_lon;             // degrees, negative west
  float m_alt;              // metres above the ellipsoid (MSL altitude + geoid separation)
  float m_geoidSeparation;  // metres
  uint32_t m_date;          // decimal ddmmyy
  int32_t m_satellites;     // satellites in use
  float m_speed;            // speed over ground, as the sentence gives it
  float m_track;            // degrees
  int32_t m_fixQuality;
  float m_hdop;
  float m_vdop;
  float m_pdop;
  float m_tdop;
  float m_otherDop;
  float m_accLat;
  float m_accLon;
  float m_accAlt;
  uint8_t m_satsPerSystem[GNSS_SYSTEM_COUNT];
  uint8_t m_extendedFormat;  // the last sentence had the longer NMEA 4.1 layout
};
