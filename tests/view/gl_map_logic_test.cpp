#include "gl_map_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/vec4.hpp>

using namespace std::chrono_literals;
using namespace nGlMap;

namespace {

constexpr double s_dNaN = std::numeric_limits<double>::quiet_NaN();
const tPlaneTime s_cT0 = tPlaneTime(std::chrono::seconds(1718357400));  // a wall time of these days

tPlaneDataPoint point(tPlaneTime t, double lat, double lon, double baroAlt, double track, bool surface = false,
                      int32_t idType = tProtoFrame::idIcao) {
  tProtoFrame f;
  f.m_valid = true;
  f.m_kind = tProtoFrame::kindAircraft;
  f.m_idType = idType;
  f.m_position = nApp::tLatLon(lat, lon);
  f.m_baroAlt = baroAlt;
  f.m_track = track;
  f.m_flags = flags::flags<tProtoFrame::tCsvFlags>(surface ? tProtoFrame::tCsvFlags::surface
                                                           : tProtoFrame::tCsvFlags::notPresent);
  return tPlaneDataPoint(t, std::move(f));
}

}  // namespace

TEST(GlMapLogic, MaxFpsIsClampedAndSetsTheRedrawPeriod) {
  struct {
    int set;
    uint32_t fps;
    unsigned periodMs;
  } cases[] = {{0, 10, 100}, {-5, 10, 100}, {10, 10, 100}, {55, 55, 18}, {60, 60, 16}, {200, 200, 5}, {1000, 200, 5}};
  for (const auto& c : cases) {
    tFrameCap cap(s_cT0);
    EXPECT_EQ(cap.getMaxFps(), 60u);
    cap.setMaxFps(c.set);
    EXPECT_EQ(cap.getMaxFps(), c.fps) << c.set;
    EXPECT_EQ(cap.redrawPeriodMs(), c.periodMs) << c.set;
  }
}

TEST(GlMapLogic, FrameCapDrawsAtMostMaxFpsFrames) {
  // At 60 fps paints 10 ms apart draw six times in 100 ms: frames are due every
  // 16.7 ms, and a paint draws the frame that fell due since the last paint.
  tFrameCap cap(s_cT0);
  std::vector<int> drawnAt;
  for (int ms = 10; ms <= 100; ms += 10) {
    const tPlaneTime now = s_cT0 + std::chrono::milliseconds(ms);
    if (cap.shouldDraw(now)) {
      cap.frameDrawn(now);
      drawnAt.push_back(ms);
    }
  }
  EXPECT_EQ(drawnAt, (std::vector<int>{20, 40, 50, 70, 90, 100}));
  EXPECT_EQ(cap.takeFrameCount(), 6u);
  EXPECT_EQ(cap.frameCount(), 0u);

  // The edge: the frame after the one at 100 ms is due at 116.7 ms; a paint a
  // tenth of a period before that draws, one earlier does not.
  EXPECT_FALSE(cap.shouldDraw(s_cT0 + 100ms + 14ms));
  EXPECT_TRUE(cap.shouldDraw(s_cT0 + 100ms + 15100us));
  EXPECT_TRUE(cap.shouldDraw(s_cT0 + 100ms + 16ms));
  // A clock set back draws at once instead of freezing until it catches up.
  EXPECT_TRUE(cap.shouldDraw(s_cT0 - 1h));
}

// Paints as they arrive at the view: every millisecond, on the redraw timer's
// whole-millisecond period, on a display frame clock with some jitter, or slower
// than the cap. For ten seconds of a clock stub, the frames drawn are within 10 %
// of what the cap and the paints allow, and no second ever holds more than the cap.
TEST(GlMapLogic, FrameCapGivesItsRateWhereverPaintsKeepUp) {
  struct tCase {
    const char* name;
    int fps;
    std::chrono::microseconds paintEvery;
    int jitterUs;  // each paint up to this much early or late, the same for every run
  };
  const tCase cases[] = {
      {"every millisecond, cap 10", 10, 1000us, 0},
      {"every millisecond, cap 60", 60, 1000us, 0},
      {"every millisecond, cap 200", 200, 1000us, 0},
      {"redraw timer, cap 10", 10, 100000us, 0},
      {"redraw timer, cap 30", 30, 33000us, 0},
      {"redraw timer, cap 55", 55, 18000us, 0},
      {"redraw timer, cap 60", 60, 16000us, 0},
      {"redraw timer, cap 200", 200, 5000us, 0},
      {"60 Hz frame clock, cap 60", 60, 16667us, 800},
      {"60 Hz frame clock, cap 30", 30, 16667us, 800},
      {"60 Hz frame clock, cap 10", 10, 16667us, 800},
      {"75 Hz frame clock, cap 60", 60, 13333us, 800},
      {"60 Hz frame clock, cap 200: the paints are the limit", 200, 16667us, 800},
      {"paints a little slower than the cap", 60, 17500us, 300},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    tFrameCap cap(s_cT0);
    cap.setMaxFps(c.fps);
    std::vector<tPlaneTime> drawn;
    uint32_t seed = 12345;
    const auto end = s_cT0 + 10s;
    for (tPlaneTime tick = s_cT0 + c.paintEvery; tick <= end; tick += c.paintEvery) {
      seed = seed * 1103515245u + 12345u;
      const int jitter = c.jitterUs ? int(seed >> 8) % (2 * c.jitterUs + 1) - c.jitterUs : 0;
      const tPlaneTime now = tick + std::chrono::microseconds(jitter);
      if (cap.shouldDraw(now)) {
        cap.frameDrawn(now);
        drawn.push_back(now);
      }
    }
    const double paintsPerSecond = 1e6 / double(c.paintEvery.count());
    const double allowed = std::min(double(c.fps), paintsPerSecond) * 10;
    EXPECT_GE(double(drawn.size()), 0.9 * allowed);
    EXPECT_LE(drawn.size(), size_t(c.fps) * 10);
    // Every second (from any frame on) holds at most the cap and the frame on its edge.
    for (size_t i = 0, j = 0; i < drawn.size(); ++i) {
      while (j < drawn.size() && drawn[j] < drawn[i] + 1s) ++j;
      ASSERT_LE(j - i, size_t(c.fps) + 1) << "from frame " << i;
    }
  }
}

TEST(GlMapLogic, RedrawTimerWaitsUntilTheNextFrameIsDue) {
  struct {
    std::chrono::microseconds at;  // when the timer is restarted
    unsigned delayMs;
  } cases[] = {
      {17000us, 17},                 // at once: 16.3 ms to go, rounded up
      {19500us, 14},                 // a frame that took 2.5 ms to draw
      {30000us, 5},                  // 3.3 ms to go, but a quarter period (4.2 ms) at least
      {40000us, 5},                  // a frame that took longer than a period: a quarter period
      {90000us, 5},  {10000us, 17},  // the clock went back
  };
  for (const auto& c : cases) {
    tFrameCap cap(s_cT0);
    ASSERT_TRUE(cap.shouldDraw(s_cT0 + 17ms));
    cap.frameDrawn(s_cT0 + 17ms);  // the next is due at 33.3 ms
    EXPECT_EQ(cap.takeRedrawDelayMs(s_cT0 + c.at), c.delayMs) << c.at.count();
    // No frame since: the view is not drawn, the timer keeps its period.
    EXPECT_EQ(cap.takeRedrawDelayMs(s_cT0 + c.at + 17ms), 17u) << c.at.count();
  }
  tFrameCap cap(s_cT0);
  cap.setMaxFps(200);
  cap.frameDrawn(s_cT0 + 5ms);
  EXPECT_EQ(cap.takeRedrawDelayMs(s_cT0 + 5ms), 5u);
  cap.frameDrawn(s_cT0 + 10ms);
  EXPECT_EQ(cap.takeRedrawDelayMs(s_cT0 + 14ms), 2u);  // a quarter of 5 ms, rounded up
}

TEST(GlMapLogic, FrameCapStartsAfreshAfterAStallAndAfterANewCap) {
  tFrameCap cap(s_cT0);
  // A stall of a second: one frame, then the schedule runs from it, with no burst
  // of frames to make up for the ones missed.
  ASSERT_TRUE(cap.shouldDraw(s_cT0 + 1s));
  cap.frameDrawn(s_cT0 + 1s);
  EXPECT_FALSE(cap.shouldDraw(s_cT0 + 1s + 1ms));
  EXPECT_FALSE(cap.shouldDraw(s_cT0 + 1s + 14ms));
  EXPECT_TRUE(cap.shouldDraw(s_cT0 + 1s + 16ms));
  // A lower cap: the next frame is due one new period after the last one.
  cap.setMaxFps(10);
  EXPECT_FALSE(cap.shouldDraw(s_cT0 + 1s + 80ms));
  EXPECT_TRUE(cap.shouldDraw(s_cT0 + 1s + 91ms));
  // A clock set back: drawn at once, and the schedule runs from there.
  ASSERT_TRUE(cap.shouldDraw(s_cT0));
  cap.frameDrawn(s_cT0);
  EXPECT_FALSE(cap.shouldDraw(s_cT0 + 50ms));
  EXPECT_TRUE(cap.shouldDraw(s_cT0 + 100ms));
}

TEST(GlMapLogic, TooOldAfterFiveSeconds) {
  const tPlaneTime view = s_cT0 + 100s;
  const tPlaneTime never{};
  const tPlaneTime last = tPlaneTime::max(), first = tPlaneTime::min();
  struct {
    const char* name;
    tPlaneTime pointTime, viewTime;
    bool tooOld;
  } cases[] = {
      {"just heard", view, view, false},
      {"exactly 5 s", view - 5s, view, false},
      {"5 s and a nanosecond", view - 5s - 1ns, view, true},
      {"a minute", view - 60s, view, true},
      {"stamped after the view time", view + 1s, view, false},
      {"saturated view time", s_cT0, last, true},
      {"saturated view time, point at the epoch", never, last, true},
      {"view time at the other end", s_cT0, first, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isTooOldForDraw(point(c.pointTime, 1, 2, 3, 4), c.viewTime), c.tooOld) << c.name;
}

TEST(GlMapLogic, ViewTimeRunsOnAtThePlaybackSpeedBetweenStoreUpdates) {
  tViewClock clock;
  struct {
    const char* name;
    tPlaneTime store;
    std::chrono::milliseconds wall;  // after s_cT0
    bool plays;
    uint8_t speed;
    tPlaneTime view;
  } steps[] = {
      {"new store time: taken as it is", s_cT0 + 100s, 0ms, true, 1, s_cT0 + 100s},
      {"no update: runs on", s_cT0 + 100s, 500ms, true, 1, s_cT0 + 100500ms},
      {"at speed 10", s_cT0 + 100s, 1000ms, true, 10, s_cT0 + 110s},
      {"paused: stands still", s_cT0 + 100s, 2000ms, false, 10, s_cT0 + 100s},
      {"resumed: runs from the pause", s_cT0 + 100s, 2300ms, true, 2, s_cT0 + 100600ms},
      {"store moves on", s_cT0 + 101s, 2400ms, true, 2, s_cT0 + 101s},
      {"no source", s_cT0 + 101s, 5000ms, false, 2, s_cT0 + 101s},
  };
  for (const auto& s : steps) EXPECT_EQ(clock.viewTime(s.store, s_cT0 + s.wall, s.plays, s.speed), s.view) << s.name;
}

TEST(GlMapLogic, ViewTimeSaturatesWhileTheWallTimeIsTheEpoch) {
  // Before any data, and after every reset while a source is stopped, the last wall
  // time is the epoch: 54 years times the speed. From speed 6 on that is more than
  // 64-bit nanoseconds hold; every stored point must stay hidden all the same.
  for (uint8_t speed : {1, 6, 10, 255}) {
    SCOPED_TRACE(int(speed));
    tViewClock fresh;
    const tPlaneTime first = fresh.viewTime(tPlaneTime{}, s_cT0, true, speed);
    if (speed >= 6) {
      EXPECT_EQ(first, tPlaneTime::max());
    }

    // Live frames carry wall times, played-back ones the epoch plus seconds.
    for (const tPlaneTime data : {s_cT0, tPlaneTime{} + 900s}) {
      tViewClock clock;
      EXPECT_EQ(clock.viewTime(data, s_cT0, true, speed), data);
      clock.resetWallTime();
      const tPlaneTime view = clock.viewTime(data, s_cT0 + 1s, true, speed);
      EXPECT_TRUE(isTooOldForDraw(point(data - 1s, 1, 2, 3, 4), view));
      if (speed >= 6) {
        EXPECT_EQ(view, tPlaneTime::max());
      }
    }
  }
  EXPECT_EQ(saturatingAdvance(tPlaneTime{}, -tPlaneTime::duration::max(), 2), tPlaneTime::min());
  EXPECT_EQ(saturatingAdvance(s_cT0, 2s, 3), s_cT0 + 6s);
}

TEST(GlMapLogic, ClassifiesIntoModelsAndDisks) {
  const tPlaneTime view = s_cT0;
  tPlaneDataPoint geoOnly = point(view, 54, 18, s_dNaN, 90);
  geoOnly.m_frame.m_geoAlt = 1200;
  const std::vector<tPlaneDataPoint> snapshot = {
      point(view, 54, 18, 3000, 90),             // 0 model
      geoOnly,                                   // 1 model: geometric altitude only
      point(view, 54, 18, s_dNaN, 90, true),     // 2 model: on the surface, no altitude
      point(view, 54, 18, s_dNaN, 90),           // 3 disk: track but no altitude
      point(view, 54, 18, 3000, s_dNaN),         // 4 disk: no track
      point(view, s_dNaN, 18, 3000, 90),         // 5 nothing: no position
      point(view - 6s, 54, 18, 3000, 90),        // 6 nothing: too old
      point(view - 5s, 54, 18, s_dNaN, s_dNaN),  // 7 disk: position only, 5 s old
  };
  std::vector<const tPlaneDataPoint*> planes = {nullptr}, others = {nullptr};
  classify(snapshot, view, planes, others);
  EXPECT_EQ(planes, (std::vector<const tPlaneDataPoint*>{&snapshot[0], &snapshot[1], &snapshot[2]}));
  EXPECT_EQ(others, (std::vector<const tPlaneDataPoint*>{&snapshot[3], &snapshot[4], &snapshot[7]}));
  EXPECT_FALSE(canDrawAsDisk(snapshot[5]));
  EXPECT_TRUE(canDrawAsDisk(snapshot[6]));
}

TEST(GlMapLogic, ModelColourAndLabelsFollowTheList) {
  const std::pair<int32_t, tModel> models[] = {{tProtoFrame::idRandom, tModel::plane},
                                               {tProtoFrame::idIcao, tModel::plane},
                                               {tProtoFrame::idFlarm, tModel::flarm},
                                               {tProtoFrame::idDrone, tModel::drone},
                                               {7, tModel::plane}};
  for (const auto& [idType, model] : models) EXPECT_EQ(modelFor(idType), model) << idType;

  struct {
    const char *id, *highlighted, *selected;
    tMark mark;
  } marks[] = {
      {"AABBCC", "AABBCC", "AABBCC", tMark::selected},  // selected wins
      {"AABBCC", "AABBCC", "112233", tMark::highlighted},
      {"AABBCC", "112233", "AABBCC", tMark::selected},
      {"AABBCC", "", "", tMark::none},
      {"", "", "", tMark::none},  // nothing in the list marks an empty id
  };
  for (const auto& m : marks)
    EXPECT_EQ(markOf(m.id, m.highlighted, m.selected), m.mark) << m.id << m.highlighted << m.selected;

  auto rgb = [](tRgb c) { return std::vector<float>{c.r, c.g, c.b}; };
  EXPECT_EQ(rgb(colourOf(tMark::selected)), (std::vector<float>{1.0f, 0.1f, 0.0f}));
  EXPECT_EQ(rgb(colourOf(tMark::highlighted)), (std::vector<float>{0.56f, 1.0f, 0.0f}));
  EXPECT_EQ(rgb(colourOf(tMark::none)), (std::vector<float>{1.0f, 0.75f, 0.0f}));

  struct {
    tMark mark;
    double distance;
    float name, dist;
  } alphas[] = {
      {tMark::none, 12.5, 0.4f, 0.4f},        {tMark::none, 0.0, 0.4f, 0.0f},     {tMark::none, s_dNaN, 0.4f, 0.4f},
      {tMark::highlighted, 12.5, 1.0f, 1.0f}, {tMark::selected, 0.0, 1.0f, 0.0f}, {tMark::selected, s_dNaN, 1.0f, 1.0f},
  };
  for (const auto& a : alphas) {
    const tLabelAlpha got = labelAlpha(a.mark, a.distance);
    EXPECT_EQ(got.name, a.name) << a.distance;
    EXPECT_EQ(got.distance, a.dist) << a.distance;
  }
}

TEST(GlMapLogic, SurfaceModelsSitOnTheGroundTheirLabelsAtTheReportedAltitude) {
  struct {
    double alt;
    bool surface;
    double modelAltFt, labelAltM;
  } cases[] = {{1000, true, 0, 304.8}, {1000, false, 1000, 304.8}, {s_dNaN, true, 0, 0}, {s_dNaN, false, s_dNaN, 0}};
  for (const auto& c : cases) {
    const tProtoFrame f = point(s_cT0, 54, 18, c.alt, 90, c.surface).m_frame;
    const tLngLatAlt pos = modelPosition(f);
    EXPECT_EQ(pos.m_pos.m_lat, 54);
    EXPECT_EQ(pos.m_pos.m_lon, 18);
    if (std::isnan(c.modelAltFt))
      EXPECT_TRUE(std::isnan(pos.m_alt));
    else
      EXPECT_EQ(pos.m_alt, c.modelAltFt) << c.alt << c.surface;
    EXPECT_DOUBLE_EQ(labelAltitudeM(f), c.labelAltM) << c.alt << c.surface;
  }
}

TEST(GlMapLogic, LabelsBehindTheCameraOrOffTheNumbersAreHidden) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    const char* name;
    double x, y, w;
    std::optional<std::array<uint32_t, 4>> place;  // name x, y, distance x, y
  } cases[] = {
      {"on screen", 100.7, 50.2, 1.0, std::array<uint32_t, 4>{100, 37, 100, 77}},
      {"left of the screen: toward zero, then unsigned", -3.9, 5.0, 0.5,
       std::array<uint32_t, 4>{4294967293u, 4294967288u, 4294967293u, 32}},
      {"behind the camera", 100, 50, -0.2, std::nullopt},
      {"in the camera's plane", 100, 50, 0.0, std::nullopt},
      {"w not a number", 100, 50, s_dNaN, std::nullopt},
      {"x not a number", s_dNaN, 50, 1, std::nullopt},
      {"y infinite", 100, inf, 1, std::nullopt},
      {"beyond 64 bits", 1e30, 50, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = labelPlace(c.x, c.y, c.w);
    ASSERT_EQ(got.has_value(), c.place.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ((std::array<uint32_t, 4>{got->nameX, got->nameY, got->distanceX, got->distanceY}), *c.place) << c.name;
  }
}

TEST(GlMapLogic, ScaledUnitHalvesWithEveryZoomLevel) {
  EXPECT_EQ(getScaledUnit(0), 4007501.668557849);
  EXPECT_EQ(getScaledUnit(1), 4007501.668557849 / 2);
  EXPECT_EQ(getScaledUnit(10), 4007501.668557849 / 1024);
  EXPECT_DOUBLE_EQ(getScaledUnit(2.5f), 4007501.668557849 / std::sqrt(32.0));
  // A tenth of the equator of the earth's radius.
  EXPECT_NEAR(getScaledUnit(0), 2 * M_PI * nApp::s_dEarthRadius / 10, 1e-6);
}

TEST(GlMapLogic, ModelMatrixPointsTheNoseAlongTheTrack) {
  // The map's frame: x east, y north, z up, in metres. The model's nose is its x axis.
  struct {
    double track, east, north;
  } cases[] = {{0, 0, 1}, {90, 1, 0}, {180, 0, -1}, {270, -1, 0}, {45, M_SQRT1_2, M_SQRT1_2}, {-30, -0.5, 0.8660254}};
  for (const auto& c : cases) {
    const glm::mat4 m = modelMatrix(10.0, -20.0, 1000.0, c.track, 2.0);
    const glm::vec4 origin = m * glm::vec4(0, 0, 0, 1);
    EXPECT_FLOAT_EQ(origin.x, 10.0f);
    EXPECT_FLOAT_EQ(origin.y, -20.0f);
    EXPECT_FLOAT_EQ(origin.z, 304.8f) << "feet become metres";
    const glm::vec4 nose = m * glm::vec4(1, 0, 0, 1) - origin;
    EXPECT_NEAR(nose.x, 2 * c.east, 1e-5) << c.track;
    EXPECT_NEAR(nose.y, 2 * c.north, 1e-5) << c.track;
    EXPECT_NEAR(nose.z, 0, 1e-6) << c.track;
    const glm::vec4 up = m * glm::vec4(0, 0, 1, 1) - origin;
    EXPECT_NEAR(up.z, 2, 1e-6) << "scaled uniformly, z stays up";
  }
  // The trajectories' origin: track 90 and scale 1 give a pure translation.
  const glm::mat4 t = modelMatrix(5, 6, 0, 90, 1);
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 4; ++row) EXPECT_NEAR(t[col][row], col == row ? 1 : 0, 1e-7);
}

TEST(GlMapLogic, ThreeDMouseMotion) {
  const tCamera start{18.5, 54.4, 10.0f, 0.0f, 0.5f};
  const double u = getScaledUnit(10);  // 3913.57 m
  auto axes = [](int32_t tx, int32_t ty, int32_t tz, int32_t rx, int32_t ry) {
    return std::array<int32_t, 6>{tx, ty, tz, rx, ry, 0};
  };
  struct {
    const char* name;
    tCamera from;
    std::array<int32_t, 6> axes;
    uint32_t periodMs;
    double lon, lat, zoom, rotation, tilt;
  } cases[] = {
      {"period 0 moves nothing", start, axes(350, -350, 350, 350, 350), 0, 18.5, 54.4, 10, 0, 0.5},
      {"translation y pushed up zooms out", start, axes(0, 250, 0, 0, 0), 1000, 18.5, 54.4, 8, 0, 0.5},
      {"translation y pulled down zooms in", start, axes(0, -125, 0, 0, 0), 500, 18.5, 54.4, 10.5, 0, 0.5},
      {"translation x pans east", start, axes(1000, 0, 0, 0, 0), 1000, 18.5 + u * 8 / 10000, 54.4, 10, 0, 0.5},
      {"translation z pans north", start, axes(0, 0, 500, 0, 0), 1000, 18.5, 54.4 + u * 4 / 10000, 10, 0, 0.5},
      {"turned a quarter, x pans north", tCamera{18.5, 54.4, 10.0f, float(M_PI / 2), 0.5f}, axes(1000, 0, 0, 0, 0),
       1000, 18.5, 54.4 + u * 8 / 10000, 10, M_PI / 2, 0.5},
      {"rotation y turns, within two pi", tCamera{18.5, 54.4, 10.0f, 6.0f, 0.5f}, axes(0, 0, 0, 0, 100), 1000, 18.5,
       54.4, 10, std::fmod(6.0 + 0.8, 2 * M_PI), 0.5},
      {"rotation x tilts", start, axes(0, 0, 0, 50, 0), 1000, 18.5, 54.4, 10, 0, 0.9},
      {"tilt stops at 78 degrees", start, axes(0, 0, 0, 1000, 0), 1000, 18.5, 54.4, 10, 0, 1.3613568165555772},
      {"tilt stops at 0", start, axes(0, 0, 0, -1000, 0), 1000, 18.5, 54.4, 10, 0, 0},
      {"longitude stops at 180", tCamera{179.9, 54.4, 10.0f, 0, 0.5f}, axes(1000, 0, 0, 0, 0), 1000, 180, 54.4, 10, 0,
       0.5},
      {"longitude stops at -180", tCamera{-179.9, 54.4, 10.0f, 0, 0.5f}, axes(-1000, 0, 0, 0, 0), 1000, -180, 54.4, 10,
       0, 0.5},
      {"latitude stops at 90", tCamera{18.5, 89.9, 10.0f, 0, 0.5f}, axes(0, 0, 1000, 0, 0), 1000, 18.5, 90, 10, 0, 0.5},
      {"latitude stops at -90", tCamera{18.5, -89.9, 10.0f, 0, 0.5f}, axes(0, 0, -1000, 0, 0), 1000, 18.5, -90, 10, 0,
       0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tCamera got = apply3dMouseMotion(c.from, c.axes, c.periodMs, getScaledUnit(c.from.zoom));
    EXPECT_NEAR(got.longitude, c.lon, 1e-6);
    EXPECT_NEAR(got.latitude, c.lat, 1e-6);
    EXPECT_NEAR(got.zoom, c.zoom, 1e-6);
    EXPECT_NEAR(got.rotation, c.rotation, 1e-6);
    EXPECT_NEAR(got.tilt, c.tilt, 1e-6);
  }
}

TEST(GlMapLogic, TileKeyIsTwentyTwoUrlSafeCharacters) {
  const std::pair<const char*, bool> cases[] = {
      // clang-format off
      {"AbCdEfGhIjKlMnOpQr-_09", true},  {"", false},
      {"AbCdEfGhIjKlMnOpQr-_0", false},  {"AbCdEfGhIjKlMnOpQr-_090", false},
      {"AbCdEfGhIjKlMnOpQr+/09", false}, {"AbCdEfGhIjKlMnOpQr&x=9", false},
      {"AbCdEfGhIjKlMnOpQr 09=", false}, {"AbCdEfGhIjKlMnOpQr\xc3\xa9" "09", false},
      // clang-format on
  };
  for (const auto& [key, ok] : cases) EXPECT_EQ(isValidTileKey(key), ok) << key;
}
