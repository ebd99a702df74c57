/*
 * Decides when a map frame is due, which aircraft appear in it and where their models and labels
 * go. A paint asks shouldDraw, reports a drawn frame to frameDrawn, and the timer then calls
 * takeRedrawDelayMs; the three share the due time and the drawn flag, so that order matters. The
 * time from tViewClock feeds classify, whose lists separate models from disks. Apart from the
 * frame cap and the view clock, the functions here keep no state and work from their arguments.
 */
#include "gl_map_logic.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>

namespace nGlMap {

namespace {

using tRep = tPlaneTime::rep;

tRep clampToRep(__int128 v) {
  constexpr tRep s_lMin = std::numeric_limits<tRep>::min(), s_lMax = std::numeric_limits<tRep>::max();
  return v < s_lMin ? s_lMin : v > s_lMax ? s_lMax : tRep(v);
}

// A screen coordinate as the text overlay takes it: toward zero to 64 bits, then
// to unsigned 32 bits. False when it is not finite or does not fit 64 bits.
bool toOverlayCoordinate(double v, uint32_t& out) {
  // Casting a double outside the 64-bit range is undefined, so the test comes first; written
  // negated, it also rejects NaN.
  constexpr double s_dLimit = 9223372036854775808.0;  // 2^63
  if (!(std::fabs(v) < s_dLimit)) return false;
  // Negative values wrap: -3.7 becomes -3, then 4294967293.
  out = uint32_t(int64_t(v));
  return true;
}

}  // namespace

void tFrameCap::setMaxFps(int fps) {
  // Must be stored before period() is called, which divides by it.
  m_maxFps = uint32_t(std::clamp(fps, s_iMinFps, s_iMaxFps));
  m_due = m_lastRender + period();
}

bool tFrameCap::shouldDraw(tPlaneTime now) const {
  if (now < m_lastRender) return true;
  // At 60 FPS this accepts a paint up to about 1.67 ms early. The due time itself stays put, so
  // early paints don't speed up the schedule.
  return now >= m_due - period() / 10;
}

void tFrameCap::frameDrawn(tPlaneTime now) {
  ++m_frames;
  m_drawnSinceDelay = true;
  const tDuration p = period();
  // Uses the previous m_lastRender, so that is overwritten last. With a 16.7 ms period and a frame
  // due at 100 ms, drawing at 105 makes the next due at 116.7; drawing at 120 restarts the
  // schedule at 136.7.
  if (now < m_lastRender || now - m_due >= p)
    m_due = now + p;
  else
    m_due += p;
  m_lastRender = now;
}

unsigned tFrameCap::takeRedrawDelayMs(tPlaneTime now) {
  using std::chrono::ceil;
  using std::chrono::milliseconds;
  const tDuration p = period();
  // Reading the flag also clears it, so a second call without a new frame waits a whole period.
  const bool drawn = std::exchange(m_drawnSinceDelay, false);
  if (!drawn || now < m_lastRender) return unsigned(ceil<milliseconds>(p).count());
  // At 60 FPS, 10.2 ms left gives 11; an overdue frame gives a quarter period, 4.17 ms, rounded up
  // to 5.
  return unsigned(ceil<milliseconds>(std::max(m_due - now, p / 4)).count());
}

uint32_t tFrameCap::takeFrameCount() {
  const uint32_t n = m_frames;
  m_frames = 0;
  return n;
}

tPlaneTime saturatingAdvance(tPlaneTime t, tPlaneTime::duration elapsed, uint32_t factor) {
  const __int128 v = __int128(t.time_since_epoch().count()) + __int128(elapsed.count()) * factor;
  return tPlaneTime(tPlaneTime::duration(clampToRep(v)));
}

tPlaneTime tViewClock::viewTime(tPlaneTime storeTime, tPlaneTime now, bool sourcePlays, uint8_t speed) {
  // Counts from the last anchor instead of adding up frames: at speed 4, 0.5 s after the anchor
  // the view is 2 s past the store time.
  if (storeTime == m_lastData && sourcePlays) return saturatingAdvance(storeTime, now - m_lastWall, speed);
  // Also runs on each paused frame, so resuming doesn't jump ahead by the length of the pause.
  m_lastWall = now;
  m_lastData = storeTime;
  return storeTime;
}

bool isTooOldForDraw(const tPlaneDataPoint& point, tPlaneTime viewTime) {
  // In 128 bits: a saturated view time minus a point's time must not overflow.
  const __int128 age = __int128(viewTime.time_since_epoch().count()) - point.m_time.time_since_epoch().count();
  // A point exactly at the limit is still drawn, as is one newer than the view time, whose age is
  // negative.
  return age > __int128(std::chrono::duration_cast<tPlaneTime::duration>(s_cMaxAge).count());
}

bool canDrawAsPlane(const tPlaneDataPoint& point) {
  const tProtoFrame& f = point.m_frame;
  return f.m_position.isValid() && (f.hasValidAlt() || f.isSurface()) && !std::isnan(f.m_track);
}

bool canDrawAsDisk(const tPlaneDataPoint& point) { return point.m_frame.m_position.isValid(); }

void classify(const std::vector<tPlaneDataPoint>& snapshot, tPlaneTime viewTime,
              std::vector<const tPlaneDataPoint*>& planes, std::vector<const tPlaneDataPoint*>& others) {
  // The lists hold addresses of snapshot elements, so they are valid only while the snapshot lives
  // and isn't reallocated.
  planes.clear();
  others.clear();
  for (const auto& p : snapshot) {
    if (isTooOldForDraw(p, viewTime)) continue;
    if (canDrawAsPlane(p))
      planes.push_back(&p);
    else if (canDrawAsDisk(p))
      others.push_back(&p);
  }
}

tModel modelFor(int32_t idType) {
  switch (idType) {
    case tProtoFrame::idFlarm:
      return tModel::flarm;
    case tProtoFrame::idDrone:
      return tModel::drone;
    default:
      return tModel::plane;
  }
}

tMark markOf(const std::string& id, const std::string& highlighted, const std::string& selected) {
  // An empty id in the list means nothing is marked.
  if (!selected.empty() && id == selected) return tMark::selected;
  if (!highlighted.empty() && id == highlighted) return tMark::highlighted;
  return tMark::none;
}

tRgb colourOf(tMark mark) {
  switch (mark) {
    case tMark::selected:
      return {1.0f, 0.1f, 0.0f};
    case tMark::highlighted:
      return {0.56f, 1.0f, 0.0f};
    default:
      return {1.0f, 0.75f, 0.0f};
  }
}

tLabelAlpha labelAlpha(tMark mark, double distanceKm) {
  const float alpha = mark == tMark::none ? 0.4f : 1.0f;
  return {alpha, distanceKm == 0.0 ? 0.0f : alpha};
}

tLngLatAlt modelPosition(const tProtoFrame& frame) {
  tLngLatAlt pos = frame.getLatLonAlt();
  if (frame.isSurface()) pos.m_alt = 0;
  return pos;
}

double labelAltitudeM(const tProtoFrame& frame) {
  const double alt = frame.getAlt();
  return std::isnan(alt) ? 0.0 : alt * s_dFeetToMetres;
}

std::optional<tLabelPlace> labelPlace(double x, double y, double clipW) {
  // w <= 0: behind the camera, where the projection mirrors the point.
  if (!(clipW > 0) || !std::isfinite(clipW)) return std::nullopt;
  tLabelPlace place{};
  if (!toOverlayCoordinate(x, place.nameX) || !toOverlayCoordinate(y - 13, place.nameY) ||
      !toOverlayCoordinate(y + 27, place.distanceY))
    return std::nullopt;
  place.distanceX = place.nameX;
  return place;
}

double getScaledUnit(float zoom) { return s_dTenthOfEquator / std::pow(2.0, double(zoom)); }

glm::mat4 modelMatrix(double glX, double glY, double altFt, double track, double scale) {
  // Turns a clockwise angle from north into a counter-clockwise one from east: track 90 gives 0,
  // track 0 gives 90.
  const float degrees = float(90.0 - track);
  const float radians = degrees * 2.0f * float(M_PI) / 360.0f;
  glm::mat4 m = glm::rotate(glm::mat4(1.0f), radians, glm::vec3(0.0f, 0.0f, 1.0f));
  m = glm::scale(m, glm::vec3(float(scale)));
  // Writes the translation column directly, so the position is neither rotated nor scaled.
  m[3] = glm::vec4(float(glX), float(glY), float(altFt * s_dFeetToMetres), 1.0f);
  return m;
}

bool isValidTileKey(const std::string& key) {
  if (key.size() != 22) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

tCamera apply3dMouseMotion(const tCamera& camera, const std::array<int32_t, 6>& axes, uint32_t periodMs,
                           double scaledUnit) {
  auto value = [&](size_t axis) { return axes[axis] * s_d3dMouseAxisFactor * periodMs / 1000.0; };
  tCamera out = camera;
  // The new rotation is used for the pan below. fmod keeps the sign, so the result lies between -2
  // pi and 2 pi.
  const double r = std::fmod(double(camera.rotation) + value(4), s_dTwoPi);
  out.rotation = float(r);
  const double tx = value(0), tz = value(2);
  // At r = pi/2, x motion changes latitude and z motion lowers longitude. The scaled unit makes
  // the pan finer as zoom grows; longitude stops at the limit rather than wrapping.
  out.longitude = std::min(
      std::max(camera.longitude + scaledUnit * (std::cos(r) * tx - std::sin(r) * tz) / s_d3dMousePanDivisor, -180.0),
      180.0);
  out.latitude = std::min(
      std::max(camera.latitude + scaledUnit * (std::sin(r) * tx + std::cos(r) * tz) / s_d3dMousePanDivisor, -90.0),
      90.0);
  out.zoom = float(camera.zoom - value(1));
  out.tilt = float(std::min(std::max(camera.tilt + value(3), 0.0), s_dMaxTilt));
  return out;
}

}  // namespace nGlMap
