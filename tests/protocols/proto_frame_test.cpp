/*
 * Pins down the value types of a decoded record. The first tests cover a default record's
 * not-present markers and the accessors that derive id text, altitude and the surface state from
 * its fields. The later ones check distance and movement on coordinates, first flat, then with
 * altitude. Each test builds its own objects, so no order between them matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "proto_frame.h"

TEST(ProtoFrame, DefaultRecordIsNotPresentEverywhere) {
  tProtoFrame f;
  EXPECT_FALSE(f.m_valid);
  EXPECT_EQ(f.m_idType, 1);
  EXPECT_EQ(f.getIdTypeString(), "ADS-B");
  EXPECT_EQ(f.m_kind, 5);
  EXPECT_TRUE(f.m_id.empty());
  EXPECT_TRUE(f.m_callsign.empty());
  EXPECT_EQ(f.m_nicNac, 0xFFFFFFFFu);
  EXPECT_EQ(f.m_flags.value(), 0x80000000u);
  // INT_MIN marks a missing integer, so 0 stays usable as a real reading.
  for (int32_t v : {f.m_time, f.m_ownPosValue, f.m_squawk, f.m_emitterCategory}) EXPECT_EQ(v, INT_MIN);
  // NaN compares unequal even to itself, so these need isnan and not EXPECT_EQ.
  for (double v : {f.m_position.m_lat, f.m_position.m_lon, f.m_baroAlt, f.m_geoAlt, f.m_track, f.m_groundSpeed,
                   f.m_verticalRate, f.m_distance, f.m_signalStrength, f.m_signalQuality, f.m_msgPerSec})
    EXPECT_TRUE(std::isnan(v));
  EXPECT_FALSE(f.m_fromDfs);
  EXPECT_FALSE(f.isSurface());
}

TEST(ProtoFrame, IdTypeTexts) {
  // clang-format off
  const std::pair<int32_t, const char*> cases[] = {{0, "RAND"}, {1, "ADS-B"}, {2, "FLARM"}, {3, "DroneId"}, {7, "???"}, {-1, "???"}};
  // clang-format on
  for (const auto& [type, text] : cases) {
    tProtoFrame f;
    f.m_idType = type;
    EXPECT_EQ(f.getIdTypeString(), text) << type;
  }
}

TEST(ProtoFrame, AltitudePrefersGeometric) {
  tProtoFrame f;
  EXPECT_TRUE(std::isnan(f.getAlt()));
  EXPECT_FALSE(f.hasValidAlt());
  // With the geometric altitude still NaN, getAlt falls back to this one; setting 1100 below
  // overrides the 1000.
  f.m_baroAlt = 1000;
  EXPECT_EQ(f.getAlt(), 1000);
  EXPECT_FALSE(f.isAltBasedOnGeo());
  EXPECT_TRUE(f.hasValidAlt());
  f.m_geoAlt = 1100;
  EXPECT_EQ(f.getAlt(), 1100);
  EXPECT_TRUE(f.isAltBasedOnGeo());
  f.m_position = nApp::tLatLon(52, 21);
  const tLngLatAlt p = f.getLatLonAlt();
  EXPECT_EQ(p.m_pos.m_lat, 52);
  EXPECT_EQ(p.m_alt, 1100);
}

TEST(ProtoFrame, SurfaceBit) {
  tProtoFrame f;
  f.m_flags = flags::flags<tProtoFrame::tCsvFlags>(0x1u);
  EXPECT_TRUE(f.isSurface());
  // The default flags value: the top bit is set but bit 0 is clear, and only bit 0 means surface.
  f.m_flags = flags::flags<tProtoFrame::tCsvFlags>(0x80000000u);
  EXPECT_FALSE(f.isSurface());
}

TEST(LatLon, DistanceAndMove) {
  // One degree of arc at the equator: 6378137 m * pi / 180 = 111319.49 m.
  EXPECT_NEAR(nApp::tLatLon(0, 0).flatDistanceFrom(nApp::tLatLon(0, 1)), 111319.49, 0.005);
  EXPECT_TRUE(std::isnan(nApp::tLatLon().flatDistanceFrom(nApp::tLatLon(0, 1))));
  // Near-antipodal points give half the circumference, never NaN.
  const double d = nApp::tLatLon(0, 0).flatDistanceFrom(nApp::tLatLon(-1e-9, 180));
  EXPECT_FALSE(std::isnan(d));
  EXPECT_NEAR(d, nApp::s_dPi * nApp::s_dEarthRadius, 1.0);
  // Here rounding makes the haversine term 1 + 2^-52 (checked with Python's math).
  const double e = nApp::tLatLon(47.21041484242957, -179.24182079360014)
                       .flatDistanceFrom(nApp::tLatLon(-47.21041495165518, 0.7581796494799238));
  EXPECT_NEAR(e, nApp::s_dPi * nApp::s_dEarthRadius, 1.0);

  nApp::tLatLon p(0, 0);
  // The eastward metres come first, the reverse of the constructor's latitude-first order.
  p.moveByMeters(1000, 0);
  EXPECT_EQ(p.m_lat, 0);
  EXPECT_NEAR(p.m_lon, 0.0089831528, 1e-10);
  // Latitude moves first; the longitude step uses the new latitude.
  nApp::tLatLon q(60, 0);
  q.moveByMeters(1000, 1000);
  EXPECT_NEAR(q.m_lat, 60.0089831528, 1e-9);
  // 0.0089831528 / cos(60.0089831528°) = 0.0179711862; using the old latitude would give
  // 0.0179663, well outside the tolerance.
  EXPECT_NEAR(q.m_lon, 0.0179711862, 1e-9);
}

TEST(LngLatAlt, OrderValidityAndDistance) {
  tLngLatAlt p(52.0, 21.0, 1500.0);
  EXPECT_EQ(p.m_pos.m_lat, 52);
  EXPECT_EQ(p.m_pos.m_lon, 21);
  EXPECT_EQ(p.m_alt, 1500);
  EXPECT_TRUE(p.isValid());
  EXPECT_FALSE(tLngLatAlt(52.0, 21.0, std::nan("")).isValid());
  // The straight chord, 2 * 6378137 * sin(0.5°), about 1.4 m shorter than the arc flatDistanceFrom
  // gives.
  EXPECT_NEAR(tLngLatAlt(0, 0, 0).distanceBetween(tLngLatAlt(0, 1, 0)), 111318.0779, 1e-3);
  EXPECT_NEAR(tLngLatAlt(10, 20, 0).distanceBetween(tLngLatAlt(10, 20, 1000)), 1000, 1e-6);
  tLngLatAlt m(0, 0, 10);
  m.moveByMeters(1000, 0, 5);
  EXPECT_NEAR(m.m_pos.m_lon, 0.0089831528, 1e-10);
  EXPECT_EQ(m.m_alt, 15);
}
