// The demo recording (samples/make_sample.py demo, written by the build) as the
// application sees it: cut and decoded by the stream framer, then played through
// the playback source into the aircraft store.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/main_window.h"
#include "data_sources/data_source_file.h"
#include "plane_data.h"
#include "proto_processor.h"
#include "wx_test.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* s_szGlider = "DDA85C";
constexpr const char* s_szDrone = "1596F3505B3C7B11";
constexpr double s_dRunwayHeading = 293.0;

struct tReport {
  int second;  // index of the time record it follows
  tProtoFrame frame;
};

struct tDecoded {
  std::vector<int32_t> times;  // of the time records, in order
  int ownPositions = 0;
  int ownPositionsRightBeforeTime = 0;
  nApp::tLatLon ownPosition;
  std::vector<std::string> undecodedRecords;  // lines starting with '#' that gave no valid frame
  std::vector<std::string> otherText;         // text lines that are not records
  size_t droppedBytes = 0;
  std::map<std::string, std::vector<tReport>> objects;
};

tDecoded decode() {
  tDecoded d;
  std::ifstream in(NORVIK_DEMO_RECORDING, std::ios::binary);
  EXPECT_TRUE(in) << NORVIK_DEMO_RECORDING;
  tProtoProcessor framer;
  char buf[400];  // the playback source's chunk size
  std::string piece;
  bool lastWasOwnPosition = false;
  for (;;) {
    flags::flags<tProcessFlags> flags;
    tProtoFrame f = framer.getNextFrame(piece, flags);
    if (flags.empty()) {
      in.read(buf, sizeof buf);
      if (in.gcount() <= 0) break;
      framer.insertData(std::string(buf, size_t(in.gcount())));
      continue;
    }
    if (!(flags & tProcessFlags::text)) {
      d.droppedBytes += piece.size();
      continue;
    }
    if (!f.m_valid) {
      (piece[0] == '#' ? d.undecodedRecords : d.otherText).push_back(piece);
      continue;
    }
    const int second = int(d.times.size()) - 1;
    const int32_t kind = f.m_kind;
    switch (kind) {
      case tProtoFrame::kindTime:
        d.times.push_back(f.m_time);
        d.ownPositionsRightBeforeTime += lastWasOwnPosition;
        break;
      case tProtoFrame::kindOwnPosition:
        ++d.ownPositions;
        d.ownPosition = f.m_position;
        break;
      default:
        d.objects[f.m_id].push_back({second, std::move(f)});
    }
    lastWasOwnPosition = kind == tProtoFrame::kindOwnPosition;
  }
  return d;
}

const tDecoded& decoded() {
  static const tDecoded s_cDecoded = decode();
  return s_cDecoded;
}

double angleDiff(double a, double b) { return std::remainder(b - a, 360.0); }

// Twelve 30-degree sectors of the track, all visited within `window` reports.
bool circlesWithin(const std::vector<tReport>& r, size_t from, size_t window) {
  std::set<int> sectors;
  for (size_t i = from; i < r.size() && i < from + window; ++i)
    if (!std::isnan(r[i].frame.m_track)) sectors.insert(int(r[i].frame.m_track) / 30);
  return sectors.size() == 12;
}

}  // namespace

TEST(DemoRecording, FifteenMinutesOfSecondsEveryRecordDecodes) {
  const tDecoded& d = decoded();
  ASSERT_EQ(d.times.size(), 900u) << "15 minutes, one time record a second";
  for (size_t i = 1; i < d.times.size(); ++i) ASSERT_EQ(d.times[i], d.times[i - 1] + 1) << i;
  EXPECT_EQ(d.ownPositions, 900);
  EXPECT_EQ(d.ownPositionsRightBeforeTime, 900);
  EXPECT_TRUE(d.undecodedRecords.empty()) << d.undecodedRecords.front();
  // Besides the records: the two marker lines and a reply to a command.
  ASSERT_EQ(d.otherText.size(), 3u);
  EXPECT_EQ(d.otherText[0].rfind("L --------------------- Log started: ", 0), 0u);
  EXPECT_EQ(d.otherText[1], "AT+OK\n");
  EXPECT_EQ(d.otherText[2].rfind("L --------------------- Log stopped: ", 0), 0u);
  EXPECT_EQ(d.droppedBytes, 8u) << "the CR LF pairs around the two markers";

  // The playback clock takes a second report of an object within one second for a
  // new second; and the 3D view stops drawing an object not heard for 5 s.
  for (const auto& [id, reports] : d.objects) {
    for (size_t i = 1; i < reports.size(); ++i) {
      ASSERT_GT(reports[i].second, reports[i - 1].second) << id << " twice in one second";
      ASSERT_LE(reports[i].second - reports[i - 1].second, 3) << id << " unheard for longer";
    }
  }
}

TEST(DemoRecording, TrafficAroundTheAirport) {
  const tDecoded& d = decoded();
  ASSERT_TRUE(d.ownPosition.isValid());
  const std::regex airline("[A-Z]{3}[0-9]{1,4}[A-Z]?"), registration("[A-Z]{5}");
  std::set<int32_t> squawks;
  int aircraft = 0, withoutPosition = 0, departures = 0, arrivals = 0, cruising = 0, holding = 0;
  double nearSignal = 0, farSignal = 0;
  int nearCount = 0, farCount = 0;
  for (const auto& [id, reports] : d.objects) {
    const tProtoFrame& first = reports.front().frame;
    if (first.m_kind != tProtoFrame::kindAircraft) continue;
    ++aircraft;
    EXPECT_EQ(first.m_idType, tProtoFrame::idIcao) << id;
    EXPECT_EQ(id.size(), 6u) << id;
    const std::string& callsign = reports.back().frame.m_callsign;
    EXPECT_TRUE(std::regex_match(callsign, airline) || std::regex_match(callsign, registration))
        << id << " " << callsign;
    const int32_t squawk = first.m_squawk;
    for (int32_t s = squawk, i = 0; i < 4; ++i, s /= 10) EXPECT_LE(s % 10, 7) << id << " squawk " << squawk;
    EXPECT_TRUE(squawk == 7000 || squawks.insert(squawk).second) << id << " squawk " << squawk << " twice";

    bool surface = false, positionless = true;
    bool climbedOut = false, descended = false;
    double minAlt = 1e9, maxAlt = -1e9, maxFromMean = 0;
    for (const auto& r : reports) {
      const tProtoFrame& f = r.frame;
      ASSERT_TRUE(f.hasValidAlt()) << id;
      EXPECT_FALSE(std::isnan(f.m_signalStrength)) << id;
      if (f.m_position.isValid()) {
        positionless = false;
        const double km = d.ownPosition.flatDistanceFrom(f.m_position) / 1000;
        EXPECT_LT(km, 240) << id;
        if (km < 30) nearSignal += f.m_signalStrength, ++nearCount;
        if (km > 150) farSignal += f.m_signalStrength, ++farCount;
      }
      if (f.isSurface()) {
        surface = true;
      } else if (surface && f.m_verticalRate >= 1500 && std::fabs(angleDiff(f.m_track, s_dRunwayHeading)) < 10) {
        climbedOut = true;
      }
      if (!f.isSurface() && f.m_verticalRate <= -600 && f.getAlt() < 3000) descended = true;
      minAlt = std::min(minAlt, f.m_baroAlt);
      maxAlt = std::max(maxAlt, f.m_baroAlt);
    }
    withoutPosition += positionless;
    departures += climbedOut;
    arrivals += descended && surface && !climbedOut;
    if (minAlt >= 30000) ++cruising;
    // A holding pattern: five minutes or more at one level, turning through every
    // sector several times, never far from where it started.
    if (reports.size() >= 300 && maxAlt - minAlt < 1 && first.m_position.isValid()) {
      for (const auto& r : reports)
        maxFromMean = std::max(maxFromMean, first.m_position.flatDistanceFrom(r.frame.m_position));
      if (maxFromMean < 25000 && circlesWithin(reports, 0, 300)) ++holding;
    }
  }
  EXPECT_GE(aircraft, 200);
  EXPECT_LE(aircraft, 400);
  EXPECT_GE(departures, 5);
  EXPECT_GE(arrivals, 5);
  EXPECT_GE(cruising, 100);
  EXPECT_GE(holding, 1);
  EXPECT_GE(withoutPosition, 1);
  ASSERT_GT(nearCount, 0);
  ASSERT_GT(farCount, 0);
  EXPECT_GT(nearSignal / nearCount, farSignal / farCount + 15) << "nearby aircraft are heard louder";

  // The FLARM glider circles in a thermal, climbing, every second of the recording.
  ASSERT_TRUE(d.objects.count(s_szGlider));
  const auto& glider = d.objects.at(s_szGlider);
  EXPECT_EQ(glider.size(), 900u);
  EXPECT_EQ(glider[0].frame.m_kind, tProtoFrame::kindFlarmAlarm);
  EXPECT_EQ(glider[0].frame.m_idType, tProtoFrame::idFlarm);
  EXPECT_TRUE(circlesWithin(glider, 0, 60));
  EXPECT_GT(glider[300].frame.m_baroAlt, glider[0].frame.m_baroAlt + 1000);
  EXPECT_GT(glider[0].frame.m_verticalRate, 0);

  // The Remote-ID drone takes off, flies its survey and lands within the recording.
  ASSERT_TRUE(d.objects.count(s_szDrone));
  const auto& drone = d.objects.at(s_szDrone);
  EXPECT_EQ(drone[0].frame.m_kind, tProtoFrame::kindDrone);
  EXPECT_EQ(drone[0].frame.m_idType, tProtoFrame::idDrone);
  EXPECT_GT(drone.front().second, 0);
  EXPECT_LT(drone.back().second, 899);
  EXPECT_GT(drone.size(), 600u);
}

TEST(DemoRecording, PlaysOneClockSecondPerTimeRecordIntoTheStore) {
  nTest::ensureWx();
  nApp::setMainWindow(nullptr);  // no terminal, no recording
  g_cPlaneDataManager.clear();

  // Remembers the stamps and, before the stop clears the store, what it held.
  class tPlayback : public tDataSourceFile {
   public:
    using tDataSourceFile::tDataSourceFile;
    ~tPlayback() override { quit(); }
    std::mutex m_mutex;
    std::set<int64_t> m_seconds;
    std::set<std::string> m_ids;
    size_t m_stored = 0, m_stops = 0;

   protected:
    tPlaneTime onValidFrame(const tProtoFrame& frame) override {
      const tPlaneTime t = tDataSourceFile::onValidFrame(frame);
      std::lock_guard<std::mutex> lock(m_mutex);
      if (frame.m_kind < tProtoFrame::kindAircraft) return t;
      m_seconds.insert(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
      m_ids.insert(frame.m_id);
      return t;
    }
    void onStop() override {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const auto& id : m_ids) m_stored += g_cPlaneDataManager.getLatestPlaneData(id).isValid();
      tDataSourceFile::onStop();
      ++m_stops;
    }
  };
  tPlayback playback(NORVIK_DEMO_RECORDING, 1e6);
  playback.setState(tDataSourceBase::tWorkerState::running);
  ASSERT_TRUE(nTest::waitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(playback.m_mutex);
        return playback.m_stops > 0;
      },
      200s));
  std::lock_guard<std::mutex> lock(playback.m_mutex);
  ASSERT_FALSE(playback.m_seconds.empty());
  EXPECT_EQ(playback.m_seconds.size(), 900u);
  EXPECT_EQ(*playback.m_seconds.begin(), 1);
  EXPECT_EQ(*playback.m_seconds.rbegin(), 900);
  EXPECT_EQ(playback.m_ids.size(), decoded().objects.size());
  EXPECT_EQ(playback.m_stored, playback.m_ids.size());
}
