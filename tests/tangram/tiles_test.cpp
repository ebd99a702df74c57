// Tiles, scene and basemap of the engine, without GL: fixture tiles on disk
// served by a test platform.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "basemap.h"
#include "image.h"
#include "map_impl.h"
#include "scene.h"
#include "test_platform.h"
#include "tile_manager.h"

using namespace Tangram;

namespace {

struct tFolder {
  tFolder() {
    char tmpl[] = "/tmp/tangram-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~tFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string path;
};

void makeTiles(const std::string& folder, int maxZoom) {
  const std::string cmd = std::string("python3 ") + NORVIK_SOURCE_DIR + "/tests/tools/make_tiles.py " + folder + " " +
                          std::to_string(maxZoom);
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

std::vector<char> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs updates until pred holds or the time is up.
template <class P>
bool settle(TileManager& tiles, View& view, P pred) {
  for (int i = 0; i < 500; ++i) {
    tiles.update(view);
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TileSourceInfo fileSource(const std::string& folder, int maxZoom) {
  TileSourceInfo s;
  s.name = "fixture";
  s.url = folder + "/{z}/{x}/{y}.png";
  s.maxZoom = maxZoom;
  s.isFile = true;
  s.cacheId = "fixture";
  return s;
}

}  // namespace

TEST(TileSelection, VisibleAreaOnlyAtTheViewsLevel) {
  View view(1024, 640);
  view.setZoom(3.0f);
  // Straight down at zoom 3 over (0, 0): 1024 × 640 pixels need 4 × 3 to 5 × 4 tiles of level 3.
  auto tiles = selectTiles(view, 0, 19);
  ASSERT_FALSE(tiles.empty());
  for (const auto& t : tiles) EXPECT_EQ(t.id.z, 3);
  EXPECT_GE(tiles.size(), 12u);
  EXPECT_LE(tiles.size(), 36u);
  // Nearest the centre first: one of the four tiles that meet at (0, 0).
  EXPECT_TRUE(tiles[0].id.x == 3 || tiles[0].id.x == 4);
  EXPECT_TRUE(tiles[0].id.y == 3 || tiles[0].id.y == 4);
  // The source's top level caps the level; tilted, the far tiles get coarser.
  for (const auto& t : selectTiles(view, 0, 2)) EXPECT_EQ(t.id.z, 2);
  view.setZoom(12.0f);
  view.setTilt(1.3f);
  tiles = selectTiles(view, 0, 19);
  int minZ = 99, maxZ = 0;
  for (const auto& t : tiles) minZ = std::min(minZ, t.id.z), maxZ = std::max(maxZ, t.id.z);
  EXPECT_GE(maxZ, 12);  // the bottom of the screen is nearer than the centre
  EXPECT_LE(maxZ, 13);
  EXPECT_LT(minZ, 10);
  EXPECT_LT(tiles.size(), 200u);
  // Across the antimeridian the tiles of both sides come, each in its own world.
  view.setTilt(0);
  view.setZoom(4.0f);
  view.setPosition(MapProjection::EARTH_HALF_CIRCUMFERENCE_METERS - 1000.0, 0);
  bool west = false, east = false;
  for (const auto& t : selectTiles(view, 0, 19)) {
    if (t.id.x == 0 && t.worldOffset == 1) east = true;
    if (t.id.x == 15 && t.worldOffset == 0) west = true;
  }
  EXPECT_TRUE(west && east);
}

TEST(TileSelection, EveryGroundPixelOnScreenHasATile) {
  struct tCase {
    double lng, lat;
    float zoom, tiltDeg, rotation;
  };
  const tCase cases[] = {{0, 20, 2.6f, 30, 0}, {10, 50, 4, 0, 0}, {-120, 40, 7.3f, 60, 1.0f},
                         {179, -30, 5, 45, 2.5f}, {0, 0, 10, 78, -0.5f}};
  for (const tCase& c : cases) {
    View view(1024, 640);
    const auto m = MapProjection::lngLatToProjectedMeters({c.lng, c.lat});
    view.setPosition(m.x, m.y);
    view.setZoom(c.zoom);
    view.setTilt(c.tiltDeg * 3.14159265f / 180);
    view.setRotation(c.rotation);
    const auto tiles = selectTiles(view, 0, 19);
    for (int y = 10; y < 640; y += 50) {
      for (int x = 10; x < 1024; x += 50) {
        glm::dvec2 g;
        if (!view.screenToGroundPlane(x, y, g)) continue;
        if (glm::length(g - glm::dvec2(view.getEye())) > view.getCameraDistance() * 59) continue;
        const bool covered = std::any_of(tiles.begin(), tiles.end(), [&](const VisibleTile& t) {
          const glm::dvec4 b = MapProjection::tileBounds(t.id);
          const double shift = t.worldOffset * MapProjection::EARTH_CIRCUMFERENCE_METERS - view.getPosition().x;
          const double gx = g.x, gy = g.y + view.getPosition().y;
          return gx >= b.x + shift && gx <= b.z + shift && gy >= b.y && gy <= b.w;
        });
        EXPECT_TRUE(covered) << "view " << c.lng << "," << c.lat << " pixel " << x << "," << y;
      }
    }
  }
}

TEST(TileManager, FileTilesParentsAndCorruptTiles) {
  tFolder dir;
  makeTiles(dir.path, 3);
  // One tile cut short and one that is not an image at all.
  const std::string cut = dir.path + "/3/4/3.png";
  auto bytes = readAll(cut);
  std::ofstream(cut, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size() / 2);
  std::ofstream(dir.path + "/3/3/3.png", std::ios::trunc) << "<html>not found</html>";
  nTest::takeLog();

  nTest::tTestPlatform platform;
  TileManager tiles(platform, "");
  View view(1024, 640);
  view.setZoom(2.0f);
  const auto ll = MapProjection::lngLatToProjectedMeters({0.0, 20.0});
  view.setPosition(ll.x, ll.y);
  tiles.setSource(fileSource(dir.path, 3));
  ASSERT_TRUE(settle(tiles, view, [&] { return tiles.stats().inFlight == 0 && tiles.coversView(); }));
  EXPECT_EQ(tiles.stats().failed, 0u);
  const size_t level2 = tiles.stats().cached;

  // Zoomed in: level-3 tiles replace them; the two bad ones are skipped and logged,
  // and their parent's quarter is drawn in their place.
  view.setZoom(3.0f);
  ASSERT_TRUE(settle(tiles, view, [&] { return tiles.stats().inFlight == 0; }));
  EXPECT_FALSE(tiles.isCached({4, 3, 3}));
  EXPECT_FALSE(tiles.isCached({3, 3, 3}));
  EXPECT_EQ(tiles.stats().failed, 2u);
  EXPECT_GT(tiles.stats().cached, level2);
  const auto log = nTest::takeLog();
  auto logged = [&](const std::string& what) {
    return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(what) != std::string::npos; });
  };
  EXPECT_EQ(logged("tile 3/4/3 of 'fixture' skipped"), 1);
  EXPECT_EQ(logged("tile 3/3/3 of 'fixture' skipped"), 1);
  bool parentDrawn = false;
  for (const DrawTile& d : tiles.drawList()) {
    EXPECT_NE(d.source, (TileID{4, 3, 3}));
    if (d.source == TileID{2, 1, 2} && d.uv == glm::vec4(0.0f, 0.5f, 0.5f, 1.0f)) parentDrawn = true;
  }
  EXPECT_TRUE(parentDrawn);
  EXPECT_TRUE(tiles.coversView());
}
