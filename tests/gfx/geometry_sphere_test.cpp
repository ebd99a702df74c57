/*
 * Checks the colour the flags select, then draws a sphere over white and reads the pixels back to
 * check blending, tint and mesh size. The fixture clears, calls prepareForDraw with the camera and
 * then draws, so the preparation and the view matrix share one eye point. A program must be
 * current before that, and GL errors are looked at once, after the last draw.
 */
#include "geometry_sphere.h"

#include <glm/gtc/matrix_transform.hpp>

#include "gfx_fixture.h"

namespace {

using tFlags = flags::flags<tSphereDrawFlags>;

TEST(GeometrySphereColor, FlagsChooseHueAndIntensity) {
  struct tCase {
    tFlags flags;
    glm::vec3 color;
  };
  // red replaces green, and fullIntensity doubles 0.5 to 1.0; the two can be combined.
  const std::vector<tCase> cases = {
      {tFlags(), {0.0f, 0.5f, 0.0f}},
      {tFlags(tSphereDrawFlags::red), {0.5f, 0.0f, 0.0f}},
      {tFlags(tSphereDrawFlags::fullIntensity), {0.0f, 1.0f, 0.0f}},
      {tSphereDrawFlags::red | tFlags(tSphereDrawFlags::fullIntensity), {1.0f, 0.0f, 0.0f}},
  };
  for (const auto& c : cases) EXPECT_EQ(tGeometrySphere::baseColor(c.flags), c.color) << c.flags.value();
}

class GeometrySphereTest : public nTest::tGfxTest {
 protected:
  GeometrySphereTest() : tGfxTest(200, 200) {}

  std::vector<nTest::tRgba> drawSphere(tGeometrySphere& sphere, const tFlags* drawFlags) {
    clear();
    const glm::vec3 camera(0.0f, -3.0f, 4.0f);
    const glm::mat4 vp = glm::perspective(glm::radians(45.0f), 1.0f, 0.1f, 20.0f) *
                         glm::lookAt(camera, glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    sphere.prepareForDraw(camera);
    if (drawFlags) {
      sphere.draw(glm::mat4(1.0f), vp, *drawFlags);
    } else {
      sphere.draw(glm::mat4(1.0f), vp);
    }
    return pixels();
  }
};

TEST_F(GeometrySphereTest, DrawsATranslucentLitSphereInTheFlagsColour) {
  tShader program = nTest::sphereProgram();
  ASSERT_TRUE(program.isValid());
  glUseProgram(program);
  tGeometrySphere sphere;
  // A closed mesh with shared vertices: 960 / 3 = 320 triangles, and 320 / 2 + 2 = 162 vertices.
  EXPECT_EQ(sphere.vertexCount(), 162);
  EXPECT_EQ(sphere.indexCount(), 960);

  const auto plain = drawSphere(sphere, nullptr);
  screenshot("sphere_green", plain);
  const tFlags none;
  // Reduced to a bool first, so a failure does not print two lists of 40,000 pixels.
  EXPECT_EQ(drawSphere(sphere, &none) == plain, true) << "draw without flags differs from empty flags";
  // Translucent over white: green stays high, red and blue drop but not to 0.
  const auto& centre = at(plain, 100, 100);
  EXPECT_GT(centre.g, 200);
  EXPECT_LT(centre.r, 200);
  EXPECT_GT(centre.r, 60);
  EXPECT_TRUE(nTest::sameColor(at(plain, 2, 2), 255, 255, 255));

  const tFlags red(tSphereDrawFlags::red);
  const auto redPx = drawSphere(sphere, &red);
  EXPECT_GT(at(redPx, 100, 100).r, 200);
  EXPECT_LT(at(redPx, 100, 100).g, 200);
  EXPECT_TRUE(errors().empty()) << errors()[0];
  program.dealloc();
}

}  // namespace
