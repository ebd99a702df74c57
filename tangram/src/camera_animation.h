// Eases and flings of the camera, advanced by Map::update.
#pragma once

#include <glm/vec2.hpp>

#include "tangram/map.h"
#include "tangram/view.h"

namespace Tangram {

// A move from one camera to another over a time, in projected metres so that the
// longitude takes the shorter way across the antimeridian.
class CameraEase {
 public:
  void start(View& view, const CameraPosition& target, float seconds, EaseType type);
  void cancel() { m_active = false; }
  bool active() const { return m_active; }
  // Advances by dt seconds and applies the camera; true while still running.
  bool step(View& view, double dt);

 private:
  struct tCamera {
    double x = 0, y = 0, zoom = 0, rotation = 0, tilt = 0;
  };
  bool m_active = false;
  EaseType m_type = EaseType::quint;
  double m_duration = 0;
  double m_elapsed = 0;
  tCamera m_from, m_to;
};

// An inertial pan: the centre moves with a velocity in metres per second that
// decays exponentially.
class CameraFling {
 public:
  static constexpr double DECAY_PER_SECOND = 4.0;

  void start(glm::dvec2 velocityMeters) {
    m_velocity = velocityMeters;
    m_active = true;
  }
  void cancel() { m_active = false; }
  bool active() const { return m_active; }
  bool step(View& view, double dt);

 private:
  bool m_active = false;
  glm::dvec2 m_velocity{0.0};
};

}  // namespace Tangram
