/*
 * Tests the aircraft store at two levels: a single tPlane with its time-ordered history, and
 * tPlaneDataManager, which routes decoded frames by kind to aircraft, to the reference position or
 * to its clock. Frames are built by small helpers and inserted with explicit millisecond stamps,
 * so the results do not hang on real time. Order of insertion matters throughout, since each frame
 * can move the update time that later frames are measured against. Many tests insert an aircraft
 * twice because snapshots and the nearest search pass over one with a single point. The last test
 * runs one writer against several readers.
 */
#include <gtest/gtest.h>

#include <wx/log.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

#include "plane_data.h"

namespace {

using std::chrono::milliseconds;

// Counted from the clock's epoch, so at(0) equals tPlaneTime{}, the value the store reports before
// it has an update time.
tPlaneTime at(long long ms) { return tPlaneTime(milliseconds(ms)); }

// Without coordinates the position is NaN, which stands for an aircraft that has not sent one.
tProtoFrame aircraft(const std::string& id, double lat = NAN, double lon = NAN, int kind = tProtoFrame::kindAircraft) {
  tProtoFrame f;
  f.m_valid = true;
  f.m_kind = kind;
  f.m_id = id;
  f.m_position = nApp::tLatLon(lat, lon);
  return f;
}

// The seconds go into the frame only; the stamp that moves the store's clock is the one given to
// insertFrame.
tProtoFrame timeMark(int32_t seconds, bool valid = true) {
  tProtoFrame f;
  f.m_valid = valid;
  f.m_kind = tProtoFrame::kindTime;
  f.m_time = seconds;
  return f;
}

tProtoFrame ownPosition(double lat, double lon, double alt) {
  tProtoFrame f;
  f.m_kind = tProtoFrame::kindOwnPosition;  // the store ignores the valid flag here
  f.m_position = nApp::tLatLon(lat, lon);
  f.m_geoAlt = alt;
  return f;
}

// Collects every logged message while alive.
class tLogCapture : public wxLog {
 public:
  // SetActiveTarget hands back the target it replaces; the destructor puts it back, so no later
  // message reaches a dead object.
  tLogCapture() : m_prev(wxLog::SetActiveTarget(this)) {}
  ~tLogCapture() override { wxLog::SetActiveTarget(m_prev); }
  std::vector<std::pair<wxLogLevel, std::string>> m_lines;

 protected:
  // Overridden at record level, where the message has no time stamp or level prefix yet, so tests
  // can compare the bare text.
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    m_lines.emplace_back(level, msg.ToStdString());
  }

 private:
  wxLog* m_prev;
};

}  // namespace

// Of the stamps 100, 50 and 100 the second is dropped and the third kept, which leaves latitudes 1
// and 3 and makes 3 the latest.
TEST(Plane, HistoryKeepsOrderAndIgnoresEarlierPoints) {
  tPlane p;
  EXPECT_FALSE(p.getLatest().isValid());
  p.addData(at(100), aircraft("A", 1, 1));
  p.addData(at(50), aircraft("A", 2, 2));   // earlier than the last update: ignored
  p.addData(at(100), aircraft("A", 3, 3));  // equal: appended
  EXPECT_EQ(p.getTrajectoryLength(), 2u);
  EXPECT_EQ(p.getUpdateTime(), at(100));
  EXPECT_EQ(p.getLatest().m_frame.m_position.m_lat, 3);
  std::vector<double> lats;
  // The history is lent to the callback as a whole; the values wanted afterwards are copied out
  // inside it.
  p.processTrajectory([&](const std::vector<tPlaneDataPoint>& h) {
    for (const auto& pt : h) lats.push_back(pt.m_frame.m_position.m_lat);
  });
  EXPECT_EQ(lats, (std::vector<double>{1, 3}));
}

TEST(Plane, GetDataPicksNewestPointStrictlyBefore) {
  tPlane p;
  p.addData(at(1000), aircraft("A", 1, 0));
  // Holds although the only point, at 1000, lies well before 5000.
  EXPECT_FALSE(p.getData(at(5000), false).isValid()) << "one point is not enough";
  p.addData(at(2000), aircraft("A", 2, 0));
  p.addData(at(3000), aircraft("A", 3, 0));
  struct {
    long long t;
    double lat;  // NaN: the empty point
  } cases[] = {{500, NAN}, {1000, NAN}, {1001, 1}, {2000, 1}, {2500, 2}, {3000, 2}, {3001, 3}, {99999, 3}};
  // A point stamped exactly at the asked time does not count: 2000 still gives latitude 1, and
  // 2001 would be the first to give 2.
  for (const auto& c : cases) {
    const tPlaneDataPoint pt = p.getData(at(c.t), false);
    // NaN compares unequal even to itself, so the empty case needs its own branch.
    if (std::isnan(c.lat)) {
      EXPECT_FALSE(pt.isValid()) << c.t;
      EXPECT_EQ(pt.m_time, tPlaneTime{}) << c.t;
    } else {
      EXPECT_EQ(pt.m_frame.m_position.m_lat, c.lat) << c.t;
    }
  }
}

TEST(Plane, Interpolation) {
  // The parameters left NaN decide which way of interpolating a case exercises.
  auto point = [](double lat, double lon, double baro, double geo, double track, double speed) {
    tProtoFrame f = aircraft("A", lat, lon);
    f.m_baroAlt = baro;
    f.m_geoAlt = geo;
    f.m_track = track;
    f.m_groundSpeed = speed;
    return f;
  };
  {  // No track: linear in latitude and longitude, barometric altitude follows.
    tPlane p;
    p.addData(at(1000), point(50.0, 10.0, 1000, NAN, NAN, NAN));
    p.addData(at(2000), point(50.1, 10.2, 2000, NAN, NAN, NAN));
    // The points are 1000 ms apart and the query is 500 ms past the later one, so half a step is
    // added: 50.1 + 0.5 * 0.1 = 50.15 and 2000 + 0.5 * 1000 = 2500.
    const tPlaneDataPoint after = p.getData(at(2500), true);
    EXPECT_NEAR(after.m_frame.m_position.m_lat, 50.15, 1e-9);
    EXPECT_NEAR(after.m_frame.m_position.m_lon, 10.3, 1e-9);
    EXPECT_NEAR(after.m_frame.m_baroAlt, 2500, 1e-9);
    EXPECT_EQ(after.m_time, at(2000)) << "keeps the later point's stamp";
    // Between the points: d is negative, measured back from the later point.
    const tPlaneDataPoint between = p.getData(at(1500), true);
    // Here d is -0.5: 50.1 - 0.5 * 0.1 = 50.05.
    EXPECT_NEAR(between.m_frame.m_position.m_lat, 50.05, 1e-9);
    EXPECT_NEAR(between.m_frame.m_baroAlt, 1500, 1e-9);
  }
  {  // Track and speed: dead reckoning; geometric altitude wins over barometric.
    tPlane p;
    p.addData(at(0), point(0, 0, 0, 100, 90, 100));
    // Same position as the first point, so a linear step would not move at all; any movement found
    // comes from track and speed.
    p.addData(at(1000), point(0, 0, 0, 200, 90, 100));
    const tPlaneDataPoint r = p.getData(at(2000), true);
    // 100 kt east for one second: 51.444 m.
    EXPECT_NEAR(r.m_frame.m_position.m_lon, nApp::radToDeg(51.444444444 / nApp::s_dEarthRadius), 1e-9);
    EXPECT_NEAR(r.m_frame.m_position.m_lat, 0, 1e-12);
    // The altitude is still carried on linearly: 200 plus a full step of 100.
    EXPECT_NEAR(r.m_frame.m_geoAlt, 300, 1e-9);
    EXPECT_EQ(r.m_frame.m_baroAlt, 0);
  }
  {  // Points less than a millisecond apart: the later point unchanged.
    tPlane p;
    p.addData(at(1000), point(50.0, 10.0, 1000, NAN, NAN, NAN));
    p.addData(at(1000) + std::chrono::microseconds(300), point(50.1, 10.2, 2000, NAN, NAN, NAN));
    // Scaling by the 0.3 ms gap would stretch the step more than 6000 times and throw the aircraft
    // far off.
    const tPlaneDataPoint r = p.getData(at(3000), true);
    EXPECT_EQ(r.m_frame.m_position.m_lat, 50.1);
    EXPECT_EQ(r.m_frame.m_position.m_lon, 10.2);
    EXPECT_EQ(r.m_frame.m_baroAlt, 2000);
  }
}

TEST(PlaneDataManager, UpdateTimeFollowsFramesAndPreviousTimeMark) {
  tPlaneDataManager m;
  // A time mark brings the update time up to the stamp of the mark before it, so the first one
  // changes nothing.
  m.insertFrame(timeMark(1), at(1000));
  EXPECT_EQ(m.getUpdateTime(), tPlaneTime{});
  m.insertFrame(timeMark(2, false), at(2000));  // the valid flag is not looked at
  EXPECT_EQ(m.getUpdateTime(), at(1000));
  m.insertFrame(timeMark(3), at(3000));
  EXPECT_EQ(m.getUpdateTime(), at(2000));
  EXPECT_TRUE(m.hasNewerDataThan(at(1999)));
  // Newer is meant strictly: data exactly as old as the caller's time is not news.
  EXPECT_FALSE(m.hasNewerDataThan(at(2000)));

  // An aircraft frame stamped before the update time is stored at the update time...
  m.insertFrame(aircraft("A"), at(1500));
  m.insertFrame(aircraft("A"), at(1600));
  // ...one stamped later moves the update time.
  m.insertFrame(aircraft("B"), at(5000));
  m.insertFrame(aircraft("B"), at(6000));
  EXPECT_EQ(m.getUpdateTime(), at(6000));
  std::vector<tPlaneTime> stamps;
  m.processTrajectory("A", [&](const std::vector<tPlaneDataPoint>& h) {
    for (const auto& p : h) stamps.push_back(p.m_time);
  });
  // Stamps 1500 and 1600 were both raised to 2000, and equal stamps are appended, so neither point
  // is lost.
  EXPECT_EQ(stamps, (std::vector<tPlaneTime>{at(2000), at(2000)}));
  // A later time mark never moves the update time back.
  m.insertFrame(timeMark(4), at(7000));
  // The mark before this one was at 3000, behind the 6000 that the frames of B had reached.
  EXPECT_EQ(m.getUpdateTime(), at(6000));
}

TEST(PlaneDataManager, OnlyValidObjectFramesAreStored) {
  tPlaneDataManager m;
  // Kinds 2 to 4 are stored when valid; the rows with 5 and 0 probe just outside that range.
  struct {
    bool valid;
    int kind;
    bool stored;
  } cases[] = {{true, 2, true}, {true, 3, true}, {true, 4, true}, {false, 2, false}, {true, 5, false}, {true, 0, false}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "ID" + std::to_string(n++);
    for (int i = 0; i < 2; ++i) {  // two points, so snapshots see the object
      tProtoFrame f = aircraft(id, 1, 1, c.kind);
      f.m_valid = c.valid;
      m.insertFrame(std::move(f), at(1000 + i));
    }
    // Asks for the latest point directly, so a rejected frame shows as an empty point.
    EXPECT_EQ(m.getLatestPlaneData(id).isValid(), c.stored) << id;
  }
  // A single point is found by getLatestPlaneData but not by snapshots.
  m.insertFrame(aircraft("SOLO", 1, 1), at(1002));
  EXPECT_TRUE(m.getLatestPlaneData("SOLO").isValid());
  EXPECT_FALSE(m.getLatestPlaneData("NOPE").isValid());
  const auto snap = m.getPlanesFromTime(at(5000), false);
  std::vector<std::string> ids;
  for (const auto& p : snap) ids.push_back(p.m_frame.m_id);
  // SOLO is missing here although it was just found by its id.
  EXPECT_EQ(ids, (std::vector<std::string>{"ID0", "ID1", "ID2"}));
}

// A poller's buffer: refilled in id order, also after aircraft were added in
// between (the order index is rebuilt) and after a clear.
TEST(PlaneDataManager, SnapshotIntoABufferKeepsIdOrder) {
  tPlaneDataManager m;
  // Two points a millisecond apart, the fewest that bring an aircraft into a snapshot.
  auto twice = [&](const std::string& id, long long t) {
    m.insertFrame(aircraft(id, 1, 1), at(t));
    m.insertFrame(aircraft(id, 1, 1), at(t + 1));
  };
  auto idsOf = [](const std::vector<tPlaneDataPoint>& snap) {
    std::vector<std::string> ids;
    for (const auto& p : snap) ids.push_back(p.m_frame.m_id);
    return ids;
  };
  twice("M", 10);
  twice("C", 10);
  // Longer than the first result of two, so entries left over from before would show.
  std::vector<tPlaneDataPoint> buffer(5);  // stale content is dropped
  m.getPlanesFromTime(at(100), false, buffer);
  EXPECT_EQ(idsOf(buffer), (std::vector<std::string>{"C", "M"}));
  // One id sorts before and one after those already stored, so appending new ids at the end would
  // not pass.
  twice("A", 20);
  twice("Z", 20);
  m.getPlanesFromTime(at(100), false, buffer);
  EXPECT_EQ(idsOf(buffer), (std::vector<std::string>{"A", "C", "M", "Z"}));
  EXPECT_EQ(idsOf(m.getPlanesFromTime(at(100), false)), idsOf(buffer));
  m.clear();
  m.getPlanesFromTime(at(100), false, buffer);
  EXPECT_TRUE(buffer.empty());
  // An order index kept from before the clear would still name the dropped aircraft.
  twice("B", 30);
  m.getPlanesFromTime(at(100), false, buffer);
  EXPECT_EQ(idsOf(buffer), (std::vector<std::string>{"B"}));
}

TEST(PlaneDataManager, DistanceFromOverrideOrReferencePosition) {
  tPlaneDataManager m;
  // In kilometres.
  auto distanceOf = [&](const std::string& id) { return m.getLatestPlaneData(id).m_frame.m_distance; };

  EXPECT_TRUE(std::isnan(m.getRefPos().m_pos.m_lat));
  EXPECT_TRUE(std::isnan(m.getRefPos().m_pos.m_lon));
  EXPECT_TRUE(std::isnan(m.getRefPos().m_alt));

  tProtoFrame carried = aircraft("A", 0, 1);
  carried.m_distance = 42;
  m.insertFrame(std::move(carried), at(1));
  EXPECT_EQ(distanceOf("A"), 42) << "kept without a reference";

  m.insertFrame(ownPosition(0, 0, 300), at(2));
  EXPECT_EQ(m.getRefPos().m_alt, 300);
  m.insertFrame(aircraft("A", 0, 1), at(3));
  // One degree of longitude on the equator, about 111.3 km; the carried distance is replaced once
  // a reference is known.
  EXPECT_NEAR(distanceOf("A"), 111.31949, 1e-5);
  tProtoFrame noPos = aircraft("A");
  noPos.m_distance = 42;
  m.insertFrame(std::move(noPos), at(4));
  EXPECT_TRUE(std::isnan(distanceOf("A"))) << "recomputed: no position gives NaN";

  // Latitude comes first in the arguments, whatever the type's name suggests. From longitude 2 the
  // aircraft at 1 is again one degree away, so the figure below stays the same.
  m.setOverridePosition(tLngLatAlt(0, 2, 0));
  m.insertFrame(ownPosition(10, 10, 0), at(5));  // a later reference does not beat the override
  EXPECT_EQ(m.getRefPos().m_pos.m_lon, 2);
  m.insertFrame(aircraft("A", 0, 1), at(6));
  EXPECT_NEAR(distanceOf("A"), 111.31949, 1e-5);

  m.clear();
  EXPECT_EQ(m.getRefPos().m_pos.m_lon, 2) << "clear keeps the override";
  EXPECT_EQ(m.getUpdateTime(), tPlaneTime{});
  EXPECT_FALSE(m.getLatestPlaneData("A").isValid());
  // With the override gone the reference shows through again, and it must be unknown by now.
  m.clearOverridePosition();
  EXPECT_TRUE(std::isnan(m.getRefPos().m_pos.m_lat)) << "clear dropped the reference";
  m.setRefPosition(tLngLatAlt(1, 2, 3));
  EXPECT_EQ(m.getRefPos().m_alt, 3);
}

TEST(PlaneDataManager, DistanceFollowsEveryChangeOfTheMeasuringPoint) {
  tPlaneDataManager m;
  const nApp::tLatLon aircraftPos(48.5, 16.25);
  // Raised before each insert, so every frame is stamped later than the last and becomes the
  // latest point.
  long long t = 0;
  // Exactly the distance from "from": the store must not reuse figures of an earlier point.
  auto expectFrom = [&](const nApp::tLatLon& from, const char* what) {
    m.insertFrame(aircraft("A", aircraftPos.m_lat, aircraftPos.m_lon), at(++t));
    // Compared exactly, not with a tolerance, so even a slightly different way of computing the
    // distance fails.
    EXPECT_EQ(m.getLatestPlaneData("A").m_frame.m_distance, from.flatDistanceFrom(aircraftPos) / 1000.0) << what;
  };
  m.setRefPosition(tLngLatAlt(52, 21, 0));
  expectFrom({52, 21}, "reference");
  m.insertFrame(ownPosition(-33.75, 151, 0), at(++t));
  expectFrom({-33.75, 151}, "reference from an own position");
  m.setOverridePosition(tLngLatAlt(0, 2, 0));
  expectFrom({0, 2}, "override");
  // Minus zero compares equal to the override's latitude before it, so only the longitude tells
  // the two points apart.
  m.setOverridePosition(tLngLatAlt(-0.0, 3, 0));
  expectFrom({-0.0, 3}, "override at minus zero");
  m.clearOverridePosition();
  expectFrom({-33.75, 151}, "back to the reference");
  // Keeps the latitude of the reference in force and moves only the longitude, from 151 to 10.
  m.setRefPosition(tLngLatAlt(-33.75, 10, 0));
  expectFrom({-33.75, 10}, "same latitude, other longitude");
  // An unknown latitude must give an unknown distance, and must not spoil the distances from the
  // next known point.
  m.setRefPosition(tLngLatAlt(NAN, 10, 0));
  m.insertFrame(aircraft("A", aircraftPos.m_lat, aircraftPos.m_lon), at(++t));
  EXPECT_TRUE(std::isnan(m.getLatestPlaneData("A").m_frame.m_distance));
  m.setRefPosition(tLngLatAlt(70, 10, 0));
  expectFrom({70, 10}, "after an unknown latitude");
}

TEST(PlaneDataManager, LatestTimeAgreesWithLatestPoint) {
  tPlaneDataManager m;
  // An empty optional means an unknown id; a zero time could not say that, being a valid stamp.
  EXPECT_FALSE(m.getLatestPlaneTime("A").has_value());
  m.insertFrame(aircraft("A"), tPlaneTime{});  // the zero point is a time like any other
  ASSERT_TRUE(m.getLatestPlaneTime("A").has_value());
  EXPECT_EQ(*m.getLatestPlaneTime("A"), tPlaneTime{});
  m.insertFrame(aircraft("A"), at(5));
  m.insertFrame(aircraft("A"), at(3));  // stored at the update time, 5
  m.insertFrame(aircraft("B"), at(2));
  for (const char* id : {"A", "B"}) {
    const tPlaneDataPoint p = m.getLatestPlaneData(id);
    ASSERT_TRUE(p.isValid());
    // An empty optional never equals a time, so this also fails if the id is not found.
    EXPECT_EQ(m.getLatestPlaneTime(id), p.m_time) << id;
  }
  m.clear();
  EXPECT_FALSE(m.getLatestPlaneTime("A").has_value());
}

TEST(PlaneDataManager, ClearAlsoForgetsTheTimeMark) {
  tPlaneDataManager m;
  m.insertFrame(timeMark(1), at(9000));
  m.clear();
  // Had the mark at 9000 survived the clear, this one would set the update time to 9000.
  m.insertFrame(timeMark(2), at(1000));
  EXPECT_EQ(m.getUpdateTime(), tPlaneTime{});
}

TEST(PlaneDataManager, NearestAircraft) {
  tPlaneDataManager m;
  // The nearest search is given no time, so the stamps lie an hour back and are past whenever it
  // runs.
  const tPlaneTime past = std::chrono::system_clock::now() - std::chrono::hours(1);
  auto put = [&](const std::string& id, double lat, double lon) {
    m.insertFrame(aircraft(id, lat, lon), past);
    m.insertFrame(aircraft(id, lat, lon), past + milliseconds(1));
  };
  put("C", 0, 0.02);
  put("B", 0, 0.01);
  // Inserted after B, so the order of arrival would choose the other one.
  put("A", 0, 0.01);  // tie with B: the first id wins
  put("D", NAN, NAN);
  // It lies exactly at the place searched from and would win any comparison of distances.
  m.insertFrame(aircraft("E", 0, 0), past);  // a single point never wins
  const nApp::tLatLon here(0, 0);
  // A is 0.01 degrees away, about 1.1 km; C is about 2.2 km away.
  EXPECT_EQ(m.getNearestPlaneIcao2d(here, 5000), "A");
  EXPECT_EQ(m.getNearestPlaneIcao2d(here, 1000), "") << "1.1 km is beyond 1000 m";
  EXPECT_EQ(m.getNearestPlaneIcao2d(here, 0), "");
  // Now C is 0.001 degrees away, about 111 m, and A about 1.2 km.
  EXPECT_EQ(m.getNearestPlaneIcao2d(nApp::tLatLon(0, 0.021), 5000), "C");
}

TEST(PlaneDataManager, TrajectoryOfUnknownIdThrowsAndReleasesLock) {
  tPlaneDataManager m;
  EXPECT_THROW(m.processTrajectory("X", [](const std::vector<tPlaneDataPoint>&) {}), std::out_of_range);
  // The lock must be free again; a leaked lock would hang, so bound the wait.
  auto done = std::async(std::launch::async, [&] {
    // A write and then a read, so both ways into the store are tried after the exception.
    m.insertFrame(aircraft("X"), at(1));
    return m.getLatestPlaneData("X").isValid();
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(done.get());
}

TEST(PlaneDataManager, EmptyIdIsLoggedAndStored) {
  tLogCapture log;
  tPlaneDataManager m;
  m.insertFrame(aircraft(""), at(1));
  ASSERT_EQ(log.m_lines.size(), 1u);
  EXPECT_EQ(log.m_lines[0].first, wxLOG_Error);
  EXPECT_EQ(log.m_lines[0].second, "EMPTY ID WTF");
  EXPECT_TRUE(m.getLatestPlaneData("").isValid());
}

TEST(PlaneDataManager, OneWriterManyReaders) {
  // Run under ThreadSanitizer (NORVIK_TSAN) to check the locking.
  tPlaneDataManager m;
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // r is captured by value, since the loop changes it while the threads run.
    readers.emplace_back([&, r] {
      while (!stop) {
        const tPlaneTime t = m.getUpdateTime();
        // Reader 1 asks for interpolated points, the others for stored ones.
        const auto snap = m.getPlanesFromTime(t, r == 1);
        for (const auto& p : snap) EXPECT_TRUE(p.isValid());
        if (!snap.empty()) {
          // The snapshot is a copy, so its ids may be gone from the store by the time the
          // trajectory is asked for.
          try {
            m.processTrajectory(snap.front().m_frame.m_id, [](const std::vector<tPlaneDataPoint>& h) {
              // Equal stamps are allowed, as frames can be raised to the same update time.
              for (size_t i = 1; i < h.size(); ++i) EXPECT_LE(h[i - 1].m_time, h[i].m_time);
            });
          } catch (const std::out_of_range&) {
            // cleared in between
          }
        }
        m.getRefPos();
        m.getNearestPlaneIcao2d(nApp::tLatLon(50, 10), 1e6);
        ++reads;
      }
    });
  }
  for (int i = 0; i < 20000; ++i) {
    // Fifty ids in turn, each with a point every 50 ms, so histories grow while they are being
    // read.
    m.insertFrame(aircraft("ID" + std::to_string(i % 50), 50 + i * 1e-5, 10), at(i));
    if (i % 100 == 0) m.insertFrame(timeMark(i / 100), at(i));
    // Clears after frames 4999, 9999, 14999 and 19999, the last of them at the very end of the
    // run.
    if (i % 5000 == 4999) m.clear();
    // Moves the measuring point while readers ask for the reference position.
    if (i == 7000) m.setOverridePosition(tLngLatAlt(50, 10, 0));
  }
  // Must come before the joins, as the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
}
