/*
 * Draws the embedded models off screen and judges the pixels that are read back. Each test makes
 * the plane program current, builds a tGeometryVehicle from OBJ bytes, calls prepareForDraw and
 * draw, then counts or samples flat colours against the white background. The vehicles are locals
 * of the test body, so they are gone before TearDown destroys the GL context.
 */
#include "geometry_vehicle.h"

#include <glm/gtc/matrix_transform.hpp>

#include "gfx_fixture.h"

namespace {

using nTest::sameColor;
using nTest::tRgba;

// The name labels failure messages and becomes part of the screenshot file names, so it has to be
// unique in the table or one model's pictures overwrite another's.
struct tModel {
  const char* name;
  const unsigned char* data;
  unsigned size;
};

const std::vector<tModel> s_vModels = {
    {"plane", incbin_plane_obj_data, incbin_plane_obj_size},
    {"flarm", incbin_flarm_obj_data, incbin_flarm_obj_size},
    {"drone", incbin_drone_obj_data, incbin_drone_obj_size},
    {"disk", incbin_disk_obj_data, incbin_disk_obj_size},
};

// In bytes this is 255, 191, 0, because 0.75 * 255 = 191.25 is cut to 191. The literal colours in
// the pixel checks below must follow any change here.
const glm::vec3 s_vOrange(1.0f, 0.75f, 0.0f);

class GeometryVehicleTest : public nTest::tGfxTest {
 protected:
  // The square image gives topView 320 / 3.4, about 94 pixels per model unit. The pixel limits in
  // the tests depend on that scale.
  GeometryVehicleTest() : tGfxTest(320, 320) {}

  // Straight down on the model, x (the nose) to the right, 3.4 units across.
  glm::mat4 topView() const { return glm::ortho(-1.7f, 1.7f, -1.7f, 1.7f, -10.0f, 10.0f); }
  // From behind and above, as the map camera sees traffic ahead of it.
  glm::mat4 tiltedView() const {
    // The aspect ratio of 1 matches the square image; with another image shape the model would
    // come out stretched.
    return glm::perspective(glm::radians(40.0f), 1.0f, 0.1f, 20.0f) *
           glm::lookAt(glm::vec3(-2.2f, -2.2f, 2.6f), glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
  }

  struct tCount {
    size_t body = 0, black = 0, other = 0;
  };
  // Sorts every pixel into background, body, rim or other. White is tested first and skipped, so a
  // white body colour would never be counted. The colour is cut to bytes, and sameColor's
  // tolerance absorbs the rounding.
  tCount count(const std::vector<tRgba>& px, const glm::vec3& color) const {
    tCount c;
    for (const auto& p : px) {
      if (sameColor(p, 255, 255, 255)) continue;
      if (sameColor(p, int(color.r * 255), int(color.g * 255), int(color.b * 255))) {
        ++c.body;
      } else if (sameColor(p, 0, 0, 0)) {
        ++c.black;
      } else {
        ++c.other;
      }
    }
    return c;
  }
};

// Along one screen row from the centre outwards: body colour, then the black rim,
// then the background, and nothing else.
void expectBodyRimBackground(const std::vector<tRgba>& px, int width, int y, int step, const char* where) {
  // Both loops advance the same x: the rim count starts where the body ended, and the background
  // check looks at the pixel where the rim ended. A gap or a stray colour in between therefore
  // fails one of the limits below.
  int x = width / 2;
  int body = 0, rim = 0;
  while (x >= 0 && x < width && sameColor(nTest::pixelAt(px, width, x, y), 255, 191, 0)) ++body, x += step;
  while (x >= 0 && x < width && sameColor(nTest::pixelAt(px, width, x, y), 0, 0, 0)) ++rim, x += step;
  EXPECT_GT(body, 20) << where;
  EXPECT_GE(rim, 1) << where;
  EXPECT_LE(rim, 12) << where;
  // Guards the read below when the rim reaches the image edge. ASSERT leaves only this function,
  // not the test that called it.
  ASSERT_TRUE(x >= 0 && x < width) << where;
  EXPECT_TRUE(sameColor(nTest::pixelAt(px, width, x, y), 255, 255, 255)) << where;
}

TEST_F(GeometryVehicleTest, ThePlaneShowsItsColourWithABlackRim) {
  tShader program = nTest::planeProgram();
  ASSERT_TRUE(program.isValid());
  glUseProgram(program);
  tGeometryVehicle plane(incbin_plane_obj_data, incbin_plane_obj_size);
  plane.prepareForDraw();
  plane.draw(glm::mat4(1.0f), topView(), s_vOrange);
  const auto px = pixels();
  screenshot("vehicle_plane_top", px);
  // Nose to the right, tail to the left, along the fuselage's centre line.
  expectBodyRimBackground(px, m_width, m_height / 2, +1, "towards the nose");
  expectBodyRimBackground(px, m_width, m_height / 2, -1, "towards the tail");
  const auto n = count(px, s_vOrange);
  EXPECT_EQ(n.other, 0u);  // flat colours only: no blending, no shading
  EXPECT_GT(n.body, n.black);
  EXPECT_TRUE(errors().empty()) << errors()[0];
  program.dealloc();
}

TEST_F(GeometryVehicleTest, EveryModelDrawsBodyAndRimAndDefaultsToRed) {
  tShader program = nTest::planeProgram();
  glUseProgram(program);
  for (const auto& m : s_vModels) {
    // The capture surrounds only the constructor, where the OBJ text is parsed, so messages from
    // drawing still reach the console. It must be ended before the next pass starts another, as
    // gtest allows one stderr capture at a time.
    testing::internal::CaptureStderr();  // the drone's texture coordinates are reported
    tGeometryVehicle model(m.data, m.size);
    testing::internal::GetCapturedStderr();
    EXPECT_GT(model.indexCount(), 0) << m.name;
    for (const bool tilted : {false, true}) {
      clear();
      model.prepareForDraw();
      model.draw(glm::mat4(1.0f), tilted ? tiltedView() : topView(), s_vOrange);
      const auto px = pixels();
      screenshot(std::string("vehicle_") + m.name + (tilted ? "_tilted" : "_top"), px);
      const auto n = count(px, s_vOrange);
      EXPECT_GT(n.body, 2000u) << m.name;
      EXPECT_GT(n.black, 100u) << m.name;
      EXPECT_EQ(n.other, 0u) << m.name;
    }
    clear();
    // No colour is passed, so the default applies, and the count below looks for pure red. This
    // draw relies on the prepareForDraw made for the same model in the loop above.
    model.draw(glm::mat4(1.0f), topView());
    const auto n = count(pixels(), glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_GT(n.body, 2000u) << m.name;
  }
  EXPECT_TRUE(errors().empty()) << errors()[0];
  program.dealloc();
}

TEST_F(GeometryVehicleTest, TheModelMatrixPlacesAndTurnsTheModel) {
  tShader program = nTest::planeProgram();
  glUseProgram(program);
  tGeometryVehicle plane(incbin_plane_obj_data, incbin_plane_obj_size);
  plane.prepareForDraw();
  // Nose up the screen (turned by 90 degrees), shifted right, at half size.
  glm::mat4 model = glm::translate(glm::mat4(1.0f), glm::vec3(0.8f, 0.0f, 0.0f));
  // Each call multiplies on the right, so a vertex is scaled first, then turned, then shifted. The
  // shift of 0.8 is therefore neither halved nor turned.
  model = glm::rotate(model, glm::radians(90.0f), glm::vec3(0, 0, 1));
  model = glm::scale(model, glm::vec3(0.5f));
  plane.draw(model, topView(), s_vOrange);
  const auto px = pixels();
  // World x 0.8 lies 2.5 units from the left edge at -1.7: 2.5 / 3.4 * 320 = 235.3, so column 235.
  const int cx = static_cast<int>((0.8f + 1.7f) / 3.4f * m_width);
  // Rows count from the top, so minus 10 is further up the screen, the way the turned nose points.
  EXPECT_TRUE(sameColor(at(px, cx, m_height / 2 - 10), 255, 191, 0));        // fuselage ahead of the centre
  EXPECT_TRUE(sameColor(at(px, m_width / 2, m_height / 2), 255, 255, 255));  // nothing at the origin
  program.dealloc();
}

// Mesa never fails to create a name, so the error query stands in for it.
unsigned failingQuery() { return 0x0505; }

TEST_F(GeometryVehicleTest, BadInputIsLoggedAndDrawsNothing) {
  tShader program = nTest::planeProgram();
  glUseProgram(program);
  {
    // The fake reports an error on every call. It is in place only during construction and must be
    // removed before the draw, so that later queries see the real GL state again.
    _tGlHelpers::setErrorQuery(failingQuery);
    tGeometryVehicle failed(incbin_plane_obj_data, incbin_plane_obj_size);
    _tGlHelpers::setErrorQuery(nullptr);
    EXPECT_EQ(countLogged("Error creating plane buffers"), 1u);
    failed.prepareForDraw();
    failed.draw(glm::mat4(1.0f), topView(), s_vOrange);
  }
  {
    // The first line has no known OBJ keyword, and the second is a face that refers to vertices
    // never defined. Each must give its own complaint and leave no index.
    const std::string garbage = "\x01\x02 not an OBJ \xFF\r\nf 1//1 2//1 3//1\r\n";
    testing::internal::CaptureStderr();
    tGeometryVehicle empty(reinterpret_cast<const unsigned char*>(garbage.data()), garbage.size());
    const std::string complaints = testing::internal::GetCapturedStderr();
    EXPECT_NE(complaints.find("OBJLOADER: Unknown .obj line type"), std::string::npos);
    EXPECT_NE(complaints.find("does not exist, skipped"), std::string::npos);
    EXPECT_EQ(empty.indexCount(), 0);
    empty.prepareForDraw();
    empty.draw(glm::mat4(1.0f), topView(), s_vOrange);
  }
  // Nothing has been cleared since SetUp, so this one read-back covers the draws of both broken
  // objects.
  const auto n = count(pixels(), s_vOrange);
  EXPECT_EQ(n.body + n.black + n.other, 0u);
  program.dealloc();
}

}  // namespace
