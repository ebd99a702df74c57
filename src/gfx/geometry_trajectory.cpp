/*
 * Keeps one aircraft's trail as points relative to a fixed origin and mirrors them in a GL vertex
 * buffer. getNewPoints fixes the origin if needed, converts the history entries newer than
 * m_lastUpdate and clears m_uploaded; the next draw sees that flag and uploads the whole list
 * again. Unlike the sphere and the vehicle, draw looks up locations and sets the vertex layout
 * itself, so the caller only has to bind the program beforehand.
 */
#include "geometry_trajectory.h"

#include <chrono>
#include <utility>

#include <glm/gtc/type_ptr.hpp>

#include "gfx_log.h"
#include "gl_helpers.h"
#include "gl_loader.h"
#include "tangram/map.h"

namespace {

constexpr double s_dFeetToMetres = 0.3048;
// A pause in reception longer than this starts the line afresh.
constexpr auto s_tGap = std::chrono::seconds(10);

bool isUsable(const tPlaneDataPoint& point) {
  return point.m_frame.m_position.isValid() && point.m_frame.hasValidAlt();
}

}  // namespace

tGeometryTrajectory::tTrajectoryPoint::tTrajectoryPoint(const tLngLatAlt& position, const tLngLatAlt& origin,
                                                        Tangram::Map& map, tPlaneTime time, tPlaneTime trailStart) {
  double x = 0.0, y = 0.0, originX = 0.0, originY = 0.0;
  map.lngLatToGlPosition(position.m_pos.m_lon, position.m_pos.m_lat, &x, &y);
  map.lngLatToGlPosition(origin.m_pos.m_lon, origin.m_pos.m_lat, &originX, &originY);
  // The subtraction happens in double, before narrowing: near 10,000,000 projected metres a float
  // moves in steps of a whole metre, while a small offset keeps far finer ones.
  m_x = static_cast<float>(x - originX);
  m_y = static_cast<float>(y - originY);
  m_z = static_cast<float>((position.m_alt - origin.m_alt) * s_dFeetToMetres);
  // The cast truncates, so a point 2.9 s into the trail gets 2.
  m_t = static_cast<float>(std::chrono::duration_cast<std::chrono::seconds>(time - trailStart).count());
}

tGeometryTrajectory::~tGeometryTrajectory() { releaseBuffer(); }

// Taking the buffer name and leaving 0 behind gives the buffer a single owner, so other's
// destructor does not delete it.
tGeometryTrajectory::tGeometryTrajectory(tGeometryTrajectory&& other) noexcept
    : m_points(std::move(other.m_points)),
      m_origin(other.m_origin),
      m_lastUpdate(other.m_lastUpdate),
      m_timeNow(other.m_timeNow),
      m_trailStart(other.m_trailStart),
      m_buffer(std::exchange(other.m_buffer, 0u)),
      m_uploaded(std::exchange(other.m_uploaded, false)) {}

tGeometryTrajectory& tGeometryTrajectory::operator=(tGeometryTrajectory&& other) noexcept {
  if (this != &other) {
    // Releasing comes first because overwriting m_buffer would lose the old buffer's name.
    releaseBuffer();
    m_points = std::move(other.m_points);
    m_origin = other.m_origin;
    m_lastUpdate = other.m_lastUpdate;
    m_timeNow = other.m_timeNow;
    m_trailStart = other.m_trailStart;
    m_buffer = std::exchange(other.m_buffer, 0u);
    m_uploaded = std::exchange(other.m_uploaded, false);
  }
  return *this;
}

void tGeometryTrajectory::releaseBuffer() {
  if (m_buffer != 0) GL_HELPERS().deleteBuffer(m_buffer);
  m_buffer = 0;
  m_uploaded = false;
}

void tGeometryTrajectory::prepareInitialPos(const std::string& id, Tangram::Map& map, tPlaneDataManager& store) {
  // Stored points are offsets from the origin, so it must not move once set. Without a usable
  // history entry it stays unset and the next call tries again.
  if (m_origin.m_pos.isValid() && !std::isnan(m_origin.m_alt)) return;
  m_points.clear();
  m_uploaded = false;
  store.processTrajectory(id, [this](const std::vector<tPlaneDataPoint>& history) {
    m_points.reserve(history.size());
    for (const tPlaneDataPoint& point : history) {
      if (!isUsable(point)) continue;
      m_origin = point.m_frame.getLatLonAlt();
      break;
    }
  });
}

void tGeometryTrajectory::getNewPoints(const std::string& id, Tangram::Map& map, tPlaneDataManager& store) {
  prepareInitialPos(id, map, store);
  store.processTrajectory(id, [this, &map](const std::vector<tPlaneDataPoint>& history) {
    m_points.reserve(history.size());
    // Skips entries already taken and unusable ones before the first new point. Times are not
    // compared with m_lastUpdate after that, so the loop below relies on history being in
    // ascending time order.
    size_t first = 0;
    while (first < history.size() && !(history[first].m_time > m_lastUpdate && isUsable(history[first]))) ++first;
    if (first == history.size()) return;
    tPlaneTime previous = m_lastUpdate;
    for (size_t i = first; i < history.size(); ++i) {
      const tPlaneDataPoint& point = history[i];
      if (!isUsable(point)) continue;
      // previous advances on usable points only, so a long stretch of unusable entries counts as a
      // gap too. With points at 100, 105 and 116 s, the 11 s step clears the line and 116 becomes
      // t = 0; a step of exactly 10 s continues it.
      if (point.m_time - previous > s_tGap) {
        m_points.clear();
        m_trailStart = point.m_time;
      }
      m_points.emplace_back(point.m_frame.getLatLonAlt(), m_origin, map, point.m_time, m_trailStart);
      previous = point.m_time;
    }
    // history[first] is usable, so at least one point was added and back() is valid.
    m_timeNow = m_points.back().m_t;
    m_lastUpdate = previous;
    m_uploaded = false;
  });
}

void tGeometryTrajectory::draw(glm::mat4 model, glm::mat4 viewProjection) {
  if (m_points.empty()) return;
  const int bytes = static_cast<int>(m_points.size() * sizeof(tTrajectoryPoint));
  if (m_buffer == 0) {
    m_buffer = GL_HELPERS().makeBuffer(GL_ARRAY_BUFFER, m_points.data(), bytes);
    if (m_buffer == 0) {
      GFX_LOG_ERROR("Error creating trajectory buffer (size: %d)", bytes);
      return;
    }
    m_uploaded = true;
  }
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
  if (!m_uploaded) {
    // Respecifies the whole buffer, since the list may have grown or been restarted since the last
    // upload.
    glBufferData(GL_ARRAY_BUFFER, bytes, m_points.data(), GL_STATIC_DRAW);
    m_uploaded = true;
  }
  const int position = GL_HELPERS().getAttrib(program, "a_position");
  if (position != -1) {
    glVertexAttribPointer(static_cast<GLuint>(position), 3, GL_FLOAT, GL_FALSE, sizeof(tTrajectoryPoint),
                          reinterpret_cast<const void*>(0));
    glEnableVertexAttribArray(static_cast<GLuint>(position));
  }
  const int time = GL_HELPERS().getAttrib(program, "a_time");
  if (time != -1) {
    glVertexAttribPointer(static_cast<GLuint>(time), 1, GL_FLOAT, GL_FALSE, sizeof(tTrajectoryPoint),
                          reinterpret_cast<const void*>(12));
    glEnableVertexAttribArray(static_cast<GLuint>(time));
  }
  const int mvp = GL_HELPERS().getUniform(program, "u_mvp");
  if (mvp != -1) {
    const glm::mat4 matrix = viewProjection * model;
    glUniformMatrix4fv(mvp, 1, GL_FALSE, glm::value_ptr(matrix));
  }
  const int timeNow = GL_HELPERS().getUniform(program, "u_timeNow");
  if (timeNow != -1) glUniform1f(timeNow, m_timeNow);
  glDrawArrays(GL_LINE_STRIP, 0, static_cast<GLsizei>(m_points.size()));
  if (position != -1) glDisableVertexAttribArray(static_cast<GLuint>(position));
  if (time != -1) glDisableVertexAttribArray(static_cast<GLuint>(time));
}
