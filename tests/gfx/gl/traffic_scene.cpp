/*
 * Fills a plane store and a map view with repeatable made-up traffic and draws it as trails,
 * models and labels. The constructor builds the GL resources, then gives each aircraft a position,
 * writes its past frames to the store, lets the trail read them back and creates two label texts.
 * Drawing recomputes matrices and label positions from the map on each call, so the map may move
 * between frames. The map must outlive the scene, which keeps a reference to it.
 */
#include "traffic_scene.h"

#include <cmath>
#include <cstdio>
#include <random>

#include <glm/gtc/matrix_transform.hpp>

#include "assets.h"
#include "gl_loader.h"

namespace nTest {

glm::mat4 trafficModelMatrix(Tangram::Map& map, double lat, double lon, double altFeet, double track, double scale) {
  double x = 0.0, y = 0.0;
  // The map takes longitude first, the reverse of this function's parameters.
  map.lngLatToGlPosition(lon, lat, &x, &y);
  // A track runs clockwise from north, a GL angle anticlockwise from the x axis (east): track 0
  // gives 90 degrees, track 90 gives 0 and track 180 gives -90.
  const float angle = static_cast<float>(90.0 - track) * 2.0f * 3.14159265358979f / 360.0f;
  glm::mat4 m = glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0.0f, 0.0f, 1.0f));
  m = glm::scale(m, glm::vec3(static_cast<float>(scale)));
  // The translation column is written after turning and scaling, so neither affects the position.
  // Altitude goes from feet to metres: 10000 ft become 3048.
  m[3] = glm::vec4(static_cast<float>(x), static_cast<float>(y), static_cast<float>(altFeet * 0.3048), 1.0f);
  return m;
}

// At zoom 10 this is 4007501.67 / 1024, about 3914. One zoom level more halves it, which offsets
// the map's doubling and keeps the models the same size on screen.
double trafficScaledUnit(Tangram::Map& map) { return 4007501.668557849 / std::pow(2.0, map.getZoom()); }

tTrafficScene::tTrafficScene(Tangram::Map& map, tPlaneDataManager& store, int count, int trailPoints, int width,
                             int height)
    : m_map(map) {
  m_planeProgram = tShader(reinterpret_cast<const char*>(incbin_plane_vsh_glsl_data), incbin_plane_vsh_glsl_size,
                           reinterpret_cast<const char*>(incbin_plane_fsh_glsl_data), incbin_plane_fsh_glsl_size);
  m_trajectoryProgram =
      tShader(reinterpret_cast<const char*>(incbin_trajectory_vsh_glsl_data), incbin_trajectory_vsh_glsl_size,
              reinterpret_cast<const char*>(incbin_trajectory_fsh_glsl_data), incbin_trajectory_fsh_glsl_size);
  m_plane = std::make_unique<tGeometryVehicle>(incbin_plane_obj_data, incbin_plane_obj_size);
  m_overlay = std::make_unique<tTextOverlay>(width, height);

  // Positions spread over the view (on the ground; their altitude lifts them a little).
  std::mt19937 random(7);
  // Each aircraft takes five numbers in a fixed order: screen x, screen y, altitude, track and
  // label distance. An extra draw in between changes every aircraft after it.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  store.clear();
  // A fixed instant, 50 years of 365 days after the clock's epoch, keeps the timestamps
  // independent of when the program runs.
  const auto start = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50));
  // Holds for a degree of latitude. A degree of longitude shrinks with the cosine of the latitude,
  // to 55660 m at 60 degrees, hence the extra factor in the longitude below.
  const double metresPerDegree = 111320.0;
  for (int i = 0; i < count; ++i) {
    tAircraft a;
    char id[16];
    // Six hexadecimal digits counted up from a base keep the ids distinct: i = 10 gives 3C000A.
    std::snprintf(id, sizeof id, "%06X", 0x3C0000 + i);
    a.id = id;
    const double sx = width * (0.05 + 0.9 * unit(random));
    const double sy = height * (0.15 + 0.8 * unit(random));
    // Asks the map for the place under that pixel, so the map's view must be set before the scene
    // is built.
    map.screenPositionToLngLat(sx, sy, &a.lon, &a.lat);
    a.altFeet = 1000.0 + 30000.0 * unit(random);
    a.track = 360.0 * unit(random);
    // The trail leads up to the aircraft along its track at 250 m/s.
    const double north_ = std::cos(a.track * 3.14159265358979 / 180.0);
    const double east_ = std::sin(a.track * 3.14159265358979 / 180.0);
    for (int k = 0; k < trailPoints; ++k) {
      // With three points the distances back are 500, 250 and 0 m: the oldest frame goes in first,
      // and the last lies exactly on the aircraft.
      const double back = 250.0 * (trailPoints - 1 - k);
      tProtoFrame f;
      f.m_valid = true;
      f.m_kind = tProtoFrame::kindAircraft;
      f.m_id = a.id;
      f.m_position =
          nApp::tLatLon(a.lat - north_ * back / metresPerDegree,
                        a.lon - east_ * back / (metresPerDegree * std::cos(a.lat * 3.14159265358979 / 180.0)));
      f.m_baroAlt = a.altFeet - 2.0 * (trailPoints - 1 - k);
      store.insertFrame(std::move(f), start + std::chrono::seconds(k));
    }
    // Has to follow the loop above, as the trail collects this aircraft's frames from the store by
    // id.
    a.trail.getNewPoints(a.id, map, store);
    char distance[32];
    std::snprintf(distance, sizeof distance, "%.2f km", 1.0 + 250.0 * unit(random));
    // Position 0, 0 is only a start value; drawLabels moves both texts before each render.
    a.name = m_overlay->addText("<" + a.id + ">", 14.0f, glm::vec4(0, 0, 0, 1), glm::vec3(0.75f), 0, 0);
    a.distance = m_overlay->addText(distance, 10.0f, glm::vec4(0, 0, 0, 1), glm::vec3(0.75f), 0, 0);
    a.name->setAlpha(0.4f);
    a.distance->setAlpha(0.4f);
    m_aircraft.push_back(std::move(a));
  }
}

// The aircraft hold shared pointers to label texts, so they go before the overlay that made them.
// The programs are released last, and by hand.
tTrafficScene::~tTrafficScene() {
  m_aircraft.clear();
  m_overlay.reset();
  m_plane.reset();
  m_planeProgram.dealloc();
  m_trajectoryProgram.dealloc();
}

void tTrafficScene::drawTrails() {
  const glm::mat4 vp = m_map.getViewProjectionMatrix();
  glUseProgram(m_trajectoryProgram);
  for (auto& a : m_aircraft) {
    const tLngLatAlt o = a.trail.getInitialPos();
    // A track of 90 turns by nothing and the scale is 1, so this matrix only moves the trail to
    // its initial position.
    a.trail.draw(trafficModelMatrix(m_map, o.m_pos.m_lat, o.m_pos.m_lon, o.m_alt, 90.0, 1.0), vp);
  }
}

void tTrafficScene::drawModels() {
  const glm::mat4 vp = m_map.getViewProjectionMatrix();
  glUseProgram(m_planeProgram);
  // Once is enough for the whole loop, since all aircraft share one model and differ only in their
  // matrix.
  m_plane->prepareForDraw();
  const double scale = trafficScaledUnit(m_map) * 0.5;
  for (auto& a : m_aircraft) {
    m_plane->draw(trafficModelMatrix(m_map, a.lat, a.lon, a.altFeet, a.track, scale), vp, glm::vec3(1.0f, 0.75f, 0.0f));
  }
}

void tTrafficScene::drawLabels() {
  for (auto& a : m_aircraft) {
    double x = 0.0, y = 0.0;
    m_map.lngLatAltToScreenPosition(a.lon, a.lat, a.altFeet * 0.3048, &x, &y, false);
    // A point left of or above the view has negative coordinates, and converting a negative double
    // straight to unsigned is undefined. The step through int64_t makes it wrap instead: -5
    // becomes 4294967291.
    a.name->setPosition(static_cast<uint32_t>(static_cast<int64_t>(x)),
                        static_cast<uint32_t>(static_cast<int64_t>(y - 13)));
    a.distance->setPosition(static_cast<uint32_t>(static_cast<int64_t>(x)),
                            static_cast<uint32_t>(static_cast<int64_t>(y + 27)));
  }
  m_overlay->render();
}

void tTrafficScene::draw() {
  drawTrails();
  drawModels();
  drawLabels();
}

}  // namespace nTest
