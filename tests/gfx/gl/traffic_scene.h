// A frame of traffic as the 3D view draws it, for the scene test and the drawing
// benchmark: aircraft on a headless map, each with a plane model, a trail and two
// labels, drawn in the view's order (trails, models, labels).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "geometry_trajectory.h"
#include "geometry_vehicle.h"
#include "plane_data.h"
#include "shader.h"
#include "tangram/map.h"
#include "text_overlay.h"

namespace nTest {

// The model matrix of the 3D view: at the position (altitude in feet), the model's
// x axis along the track, uniformly scaled.
glm::mat4 trafficModelMatrix(Tangram::Map& map, double lat, double lon, double altFeet, double track, double scale);
// Model size of the 3D view at the map's zoom: a tenth of the equator over 2^zoom.
double trafficScaledUnit(Tangram::Map& map);

class tTrafficScene {
 public:
  struct tAircraft {
    std::string id;
    double lat, lon, altFeet, track;
    tGeometryTrajectory trail;
    std::shared_ptr<tTextOverlay::tText> name, distance;
  };

  // count aircraft spread over the view of map, each with a trail of trailPoints
  // entries a second apart in store (cleared first). GL context current.
  tTrafficScene(Tangram::Map& map, tPlaneDataManager& store, int count, int trailPoints, int width, int height);
  ~tTrafficScene();

  // Parts of a frame; draw() is all three in the view's order.
  void drawTrails();
  void drawModels();
  void drawLabels();
  void draw();

  std::vector<tAircraft>& aircraft() { return m_aircraft; }

 private:
  Tangram::Map& m_map;
  tShader m_planeProgram;
  tShader m_trajectoryProgram;
  std::unique_ptr<tGeometryVehicle> m_plane;
  std::unique_ptr<tTextOverlay> m_overlay;
  std::vector<tAircraft> m_aircraft;
};

}  // namespace nTest
