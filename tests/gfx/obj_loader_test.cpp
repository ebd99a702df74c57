/*
 * Feeds OBJ text to the loader through string streams and compares what it builds with expected
 * values. Two levels are tested: readRawFromStream, which gives positions, normals and per-object
 * corner lists, and fromStream, which turns corners into vertices and 16-bit indices through a
 * function the test supplies. The helper build wraps the second level and collects the loader's
 * complaints by capturing stderr around the call. Many inputs start with the same block of
 * positions and normals, and the last tests load the models embedded in the program.
 */
#include "obj_loader.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "assets.h"
#include "geometry.h"

namespace {

using tCorners = std::vector<std::pair<int, int>>;

// Splits at LF and keeps a CR, so CR LF text gives lines ending in CR. Empty text gives an empty
// list, which is how a run without complaints compares equal to {}.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Four positions and two normals, placed before the faces of a case. Faces count from 1, so
// position 5 and normal 3 are the first ones past the end.
const std::string s_sTriangle = "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nv 1 1 0\r\nvn 0 0 1\r\nvn 0 1 0\r\n";

TEST(ObjLoader, ReadsTheSubsetAndReportsTheRest) {
  struct tCase {
    const char* what;
    std::string text;
    std::vector<std::string> names;
    // One list per object, in the order of names. Each pair holds the position and normal index
    // counted from 0: the word 3//2 becomes {2, 1}, and the 9 in 3/9/1 is left out.
    std::vector<tCorners> corners;
    std::vector<std::string> complaints;
  };
  // A face line opens an unnamed object even when the face itself is dropped, so such cases expect
  // one empty name with one empty corner list. Comment, s and vt lines open no object.
  const std::vector<tCase> cases = {
      {"no object line: one unnamed object",
       s_sTriangle + "f 1//1 2//1 3//2\r\n",
       {""},
       {{{0, 0}, {1, 0}, {2, 1}}},
       {}},
      {"names trimmed, faces go to the last object",
       s_sTriangle + "o  outline \t\r\nf 1//1 2//1 3//1\r\no main\r\nf 2//2 3//2 4//2\r\n",
       {"outline", "main"},
       {{{0, 0}, {1, 0}, {2, 0}}, {{1, 1}, {2, 1}, {3, 1}}},
       {}},
      {"four corners: the fourth is ignored",
       s_sTriangle + "f 1//1 2//1 3//1 4//1\r\n",
       {""},
       {{{0, 0}, {1, 0}, {2, 0}}},
       {}},
      {"position/texture/normal corners",
       s_sTriangle + "f 1/7/1 2/8/2 3/9/1\r\n",
       {""},
       {{{0, 0}, {1, 1}, {2, 0}}},
       {}},
      {"slashless corners: each reported, none kept",
       s_sTriangle + "f 1 2 3\r\n",
       {""},
       {{}},
       {"OBJLOADER: Error while parsing: face of invalid format:1",
        "OBJLOADER: Error while parsing: face of invalid format:2",
        "OBJLOADER: Error while parsing: face of invalid format:3"}},
      {"position/texture without normal, or a letter: the face is dropped",
       s_sTriangle + "f 1/1 2//x 3//1\r\n",
       {""},
       {{}},
       {"OBJLOADER: Error while parsing: face of invalid format:1/1",
        "OBJLOADER: Error while parsing: face of invalid format:2//x"}},
      {"a face with two corner words is dropped",
       s_sTriangle + "f 1//1 2//1\r\n",
       {""},
       {{}},
       {"OBJLOADER: Error while parsing: face of invalid format:"}},
      {"vt and blank lines are unknown, reported with their CR",
       "# comment\r\ns 1\r\nvt 0.5 0.5\r\n\r\n",
       {},
       {},
       {"OBJLOADER: Unknown .obj line type 'vt' in line: vt 0.5 0.5\r",
        "OBJLOADER: Unknown .obj line type '' in line: \r"}},
      {"last line without a line end", s_sTriangle + "f 1//1 2//1 3//1", {""}, {{{0, 0}, {1, 0}, {2, 0}}}, {}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    std::vector<glm::vec3> positions, normals;
    std::vector<objLoader::tObj> objects;
    testing::internal::CaptureStderr();
    objLoader::readRawFromStream(in, positions, normals, objects);
    const std::string complaints = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines(complaints), c.complaints) << c.what;
    // Stops here on a wrong count, because the loop below indexes names and corners by object.
    ASSERT_EQ(objects.size(), c.names.size()) << c.what;
    for (size_t i = 0; i < objects.size(); ++i) {
      EXPECT_EQ(objects[i].m_name, c.names[i]) << c.what;
      EXPECT_EQ(objects[i].m_corners, c.corners[i]) << c.what;
    }
  }
}

TEST(ObjLoader, ReadsPositionsAndNormalsInFileOrder) {
  // The v and vn lines are mixed on purpose: each kind goes to its own list, so the second v
  // becomes position 1 although a normal lies between.
  std::istringstream in("v 1.5 -2 3e-1\r\nvn 0 0 -1\r\nv 4 5 6\r\n");
  std::vector<glm::vec3> positions, normals;
  std::vector<objLoader::tObj> objects;
  objLoader::readRawFromStream(in, positions, normals, objects);
  EXPECT_EQ(positions, (std::vector<glm::vec3>{{1.5f, -2.0f, 0.3f}, {4.0f, 5.0f, 6.0f}}));
  EXPECT_EQ(normals, (std::vector<glm::vec3>{{0.0f, 0.0f, -1.0f}}));
  EXPECT_TRUE(objects.empty());
}

// Leaves the normal out and turns the object name into 1 for main and 0 for others. Corners with
// the same position and the same flag therefore give equal vertices, which the loader merges.
tVehicleVertex vehicleVertex(const std::string& name, const glm::vec3& p, const glm::vec3&) {
  return {p, name == "main" ? 1.0f : 0.0f};
}
tVaoOut sphereVertex(const std::string&, const glm::vec3& p, const glm::vec3& n) { return {p, n}; }

// Runs the whole path from text to vertex and index lists, with make forming a vertex from object
// name, position and normal. The return value is the loader's own. Complaints are handed over when
// the caller passes a string; without one they are captured and dropped.
template <typename V>
bool build(const std::string& text, std::vector<V>& vertices, std::vector<unsigned short>& indices,
           V (*make)(const std::string&, const glm::vec3&, const glm::vec3&), std::string* complaints = nullptr) {
  std::istringstream in(text);
  testing::internal::CaptureStderr();
  const bool ok = objLoader::fromStream<V, unsigned short>(in, vertices, indices, make);
  const std::string err = testing::internal::GetCapturedStderr();
  if (complaints) *complaints = err;
  return ok;
}

TEST(ObjLoader, VehicleVerticesMergeByPositionAndObjectKind) {
  std::vector<tVehicleVertex> vertices{{{9, 9, 9}, 5}};  // cleared first
  std::vector<unsigned short> indices{7};
  // The two objects share positions 1 and 2; normals differ but play no part.
  ASSERT_TRUE(build(s_sTriangle + "o outline\r\nf 1//1 2//1 3//1\r\no main\r\nf 1//2 2//2 4//2\r\nf 4//1 2//1 1//1\r\n",
                    vertices, indices, vehicleVertex));
  // Traced: outline's corners 1, 2, 3 become vertices 0, 1, 2. In main, positions 1 and 2 get new
  // vertices 3 and 4 because the flag differs, and position 4 becomes 5. The last face, 4 2 1,
  // finds all three again and adds indices 5, 4, 3.
  const std::vector<tVehicleVertex> expected = {{{0, 0, 0}, 0}, {{1, 0, 0}, 0}, {{0, 1, 0}, 0},
                                                {{0, 0, 0}, 1}, {{1, 0, 0}, 1}, {{1, 1, 0}, 1}};
  EXPECT_EQ(vertices, expected);
  EXPECT_EQ(indices, (std::vector<unsigned short>{0, 1, 2, 3, 4, 5, 5, 4, 3}));
}

TEST(ObjLoader, AnUnnamedObjectIsNotTheMainBody) {
  std::vector<tVehicleVertex> vertices;
  std::vector<unsigned short> indices;
  // Without an o line the vertex function gets an empty name, which is not main, so the colour
  // index is 0.
  ASSERT_TRUE(build(s_sTriangle + "f 1//1 2//1 3//1\r\n", vertices, indices, vehicleVertex));
  ASSERT_EQ(vertices.size(), 3u);
  for (const auto& v : vertices) EXPECT_EQ(v.m_colorIndex, 0.0f);
}

TEST(ObjLoader, NormalsAreSmoothedPerObjectByPositionCountingRepeats) {
  // Position 1 appears three times in object a (normals x, x, y) and once in b (z).
  const std::string text =
      "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nvn 1 0 0\r\nvn 0 1 0\r\nvn 0 0 1\r\n"
      "o a\r\nf 1//1 2//1 3//1\r\nf 1//1 3//2 2//2\r\nf 1//2 2//1 3//1\r\no b\r\nf 1//3 2//3 3//3\r\n";
  std::vector<tVaoOut> vertices;
  std::vector<unsigned short> indices;
  ASSERT_TRUE(build(text, vertices, indices, sphereVertex));
  ASSERT_EQ(indices.size(), 12u);
  // Adding x, x and y gives (2, 1, 0) before normalising. Counting each distinct normal once would
  // give (1, 1, 0), which points elsewhere.
  const glm::vec3 smoothedA = glm::normalize(glm::vec3(2, 1, 0));
  EXPECT_EQ(vertices[indices[0]].m_normal, smoothedA);
  EXPECT_EQ(indices[0], indices[3]);  // every corner of a position gets the one normal
  EXPECT_EQ(indices[0], indices[6]);
  EXPECT_EQ(vertices[indices[9]].m_normal, glm::vec3(0, 0, 1));  // b does not see a's normals
  EXPECT_NE(indices[9], indices[0]);
}

// These faces are well formed but name an entry that is not in the lists. Each costs one complaint
// and its own triangle, and the load still returns true. Negative numbers are not counted back
// from the end of the list.
TEST(ObjLoader, ATriangleWithAnIndexOutsideTheListsIsSkipped) {
  struct tCase {
    const char* what;
    std::string face;
  };
  const std::vector<tCase> cases = {
      {"position 0", "f 0//1 2//1 3//1"},         {"position past the end", "f 1//1 2//1 5//1"},
      {"negative position", "f -1//1 2//1 3//1"}, {"normal past the end", "f 1//1 2//3 3//1"},
      {"normal 0", "f 1//0 2//1 3//1"},
  };
  for (const auto& c : cases) {
    std::vector<tVaoOut> vertices;
    std::vector<unsigned short> indices;
    std::string complaints;
    // The bad face sits between two good ones, so a skip that took a neighbour along or ended the
    // load early would show in the index count of 6.
    ASSERT_TRUE(build(s_sTriangle + "f 2//1 3//1 4//1\r\n" + c.face + "\r\nf 1//2 2//2 4//2\r\n", vertices, indices,
                      sphereVertex, &complaints))
        << c.what;
    EXPECT_EQ(indices.size(), 6u) << c.what;  // the good triangles before and after stay
    EXPECT_EQ(lines(complaints).size(), 1u) << c.what << ": " << complaints;
    EXPECT_NE(complaints.find("does not exist, skipped"), std::string::npos) << c.what;
    // Normalising a sum of zero length gives NaN, so this catches a vertex made without a usable
    // normal.
    for (const auto& v : vertices) EXPECT_FALSE(std::isnan(v.m_normal.x)) << c.what;
  }
}

// Triangles are read three corners at a time: a face that cannot give three
// corners must not shift the triangles after it.
TEST(ObjLoader, AFaceWithoutThreeUsableCornersIsDroppedWhole) {
  struct tCase {
    const char* what;
    std::string face;
    std::vector<std::string> complaints;
  };
  const std::string bad = "OBJLOADER: Error while parsing: face of invalid format:";
  // The smallest int is refused as a format error, since going from counting at 1 to counting at 0
  // subtracts one and would overflow. A plain -1 gets past that point and is refused as not
  // existing. One complaint comes per unusable or missing word, so f 3//2 gives two.
  const std::vector<tCase> cases = {
      {"two corner words", "f 1//1 2//1", {bad}},
      {"one corner word", "f 3//2", {bad, bad}},
      {"a corner without its normal", "f 1//1 2 3//1", {bad + "2"}},
      {"a letter for a number", "f 1//1 2//1 x//1", {bad + "x//1"}},
      {"a position beyond int", "f 1//1 2//1 99999999999//1", {bad + "99999999999//1"}},
      {"a normal beyond int, the corners after it missing", "f 7//9166664141", {bad + "7//9166664141", bad, bad}},
      {"the most negative int as position", "f -2147483648//1 2//1 3//1", {bad + "-2147483648//1"}},
      {"the most negative int as normal", "f 1//1 2//-2147483648 3//1", {bad + "2//-2147483648"}},
  };
  const std::string before = "o main\r\nf 2//1 3//1 4//1\r\n";
  const std::string after = "f 1//2 2//2 4//2\r\nf 4//1 3//2 1//1\r\n";
  std::vector<tVaoOut> expectedVertices;
  std::vector<unsigned short> expectedIndices;
  // The same model without the bad face is the reference: one triangle before and two after give 9
  // indices.
  ASSERT_TRUE(build(s_sTriangle + before + after, expectedVertices, expectedIndices, sphereVertex));
  ASSERT_EQ(expectedIndices.size(), 9u);
  for (const auto& c : cases) {
    std::vector<tVaoOut> vertices;
    std::vector<unsigned short> indices;
    std::string complaints;
    bool built = false;
    EXPECT_NO_THROW(
        built = build(s_sTriangle + before + c.face + "\r\n" + after, vertices, indices, sphereVertex, &complaints))
        << c.what;
    EXPECT_TRUE(built) << c.what;
    EXPECT_EQ(lines(complaints), c.complaints) << c.what;
    EXPECT_EQ(indices, expectedIndices) << c.what;
    // Comparing whole vertices also covers the smoothed normals: corners 1//1 and 2//1 of a
    // dropped face must not be added to the sums for positions 1 and 2.
    EXPECT_EQ(vertices, expectedVertices) << c.what;
  }
}

// 16-bit indices number at most 65,536 vertices.
TEST(ObjLoader, AModelWithMoreVerticesThanSixteenBitIndicesIsRefused) {
  // Indices run from 0 to 65535, so 65,536 vertices still fit and one more does not. A different x
  // per position keeps them from merging.
  for (const int count : {65536, 65537}) {
    std::string text = "vn 0 0 1\r\n";
    for (int i = 0; i < count; ++i) text += "v " + std::to_string(i) + " 0 0\r\n";
    // The min calls repeat the last position when count is no multiple of 3. For 65536 the last
    // pass has i = 65535 and writes corner 65536 three times.
    for (int i = 0; i < count; i += 3) {
      text += "f " + std::to_string(i + 1) + "//1 " + std::to_string(std::min(i + 2, count)) + "//1 " +
              std::to_string(std::min(i + 3, count)) + "//1\r\n";
    }
    std::vector<tVehicleVertex> vertices;
    std::vector<unsigned short> indices;
    std::string complaints;
    const bool built = build(text, vertices, indices, vehicleVertex, &complaints);
    if (count == 65536) {
      EXPECT_TRUE(built);
      EXPECT_EQ(vertices.size(), 65536u);
      EXPECT_EQ(indices.back(), 65535);
      EXPECT_TRUE(complaints.empty()) << complaints;
    } else {
      EXPECT_FALSE(built);
      EXPECT_TRUE(vertices.empty());
      EXPECT_TRUE(indices.empty());
      EXPECT_EQ(complaints, "OBJLOADER: model has more than 65536 vertices, refused\n");
    }
  }
}

struct tEmbeddedModel {
  const char* name;
  const unsigned char* data;
  unsigned size;
};

std::string modelText(const tEmbeddedModel& m) { return std::string(reinterpret_cast<const char*>(m.data), m.size); }

// The generator writes what a loader must build into the second comment line,
// counted on its own (distinct positions per object, three indices per face).
TEST(ObjLoader, EmbeddedModelsBuildWhatTheirGeneratorCounted) {
  // The sphere is absent because it has a single unnamed object and would fail the outline and
  // main checks; the next test covers it.
  const std::vector<tEmbeddedModel> models = {
      {"plane", incbin_plane_obj_data, incbin_plane_obj_size},
      {"flarm", incbin_flarm_obj_data, incbin_flarm_obj_size},
      {"drone", incbin_drone_obj_data, incbin_drone_obj_size},
      {"disk", incbin_disk_obj_data, incbin_disk_obj_size},
  };
  // The CR is part of the pattern because lines keeps it and regex_match has to cover the whole
  // line.
  const std::regex stated("# builds ([0-9]+) vertices and ([0-9]+) indices\r");
  for (const auto& m : models) {
    const std::string text = modelText(m);
    const auto all = lines(text);
    ASSERT_GT(all.size(), 2u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(all[1], match, stated)) << m.name << ": " << all[1];
    EXPECT_EQ(all[0].rfind("# ", 0), 0u) << m.name;
    size_t vtLines = 0;
    for (const auto& l : all) {
      EXPECT_TRUE(!l.empty() && l.back() == '\r') << m.name << " has a line without CR LF";
      vtLines += l.rfind("vt ", 0) == 0;
    }
    std::vector<tVehicleVertex> vertices;
    std::vector<unsigned short> indices;
    std::string complaints;
    ASSERT_TRUE(build(text, vertices, indices, vehicleVertex, &complaints)) << m.name;
    // The generator counts distinct positions per object, which fits vehicleVertex because it
    // ignores normals.
    EXPECT_EQ(vertices.size(), std::stoul(match[1])) << m.name;
    EXPECT_EQ(indices.size(), std::stoul(match[2])) << m.name;
    // Only the drone has texture coordinates, each one reported as an unknown line.
    EXPECT_EQ(lines(complaints).size(), vtLines) << m.name;
    EXPECT_EQ(vtLines > 0, std::string(m.name) == "drone");
    EXPECT_EQ(text.find("\r\no outline\r\n") < text.find("\r\no main\r\n"), true) << m.name;
    size_t main = 0;
    for (const auto& v : vertices) main += v.m_colorIndex == 1.0f;
    EXPECT_GT(main, 0u) << m.name;
    EXPECT_LT(main, vertices.size()) << m.name;
  }
}

TEST(ObjLoader, EmbeddedDiskAndSphereHaveTheirShapes) {
  std::vector<tVehicleVertex> disk;
  std::vector<unsigned short> diskIndices;
  ASSERT_TRUE(build(modelText({"disk", incbin_disk_obj_data, incbin_disk_obj_size}), disk, diskIndices, vehicleVertex));
  EXPECT_EQ(disk.size(), 128u);
  EXPECT_EQ(diskIndices.size(), 744u);

  std::vector<tVaoOut> sphere;
  std::vector<unsigned short> sphereIndices;
  std::string complaints;
  const std::string text = modelText({"sphere", incbin_sphere_obj_data, incbin_sphere_obj_size});
  EXPECT_EQ(text.find("\r\no "), std::string::npos);  // one unnamed object
  ASSERT_TRUE(build(text, sphere, sphereIndices, sphereVertex, &complaints));
  EXPECT_TRUE(complaints.empty()) << complaints;
  EXPECT_EQ(sphere.size(), 162u);
  // 960 indices are 320 triangles, and a closed surface of them has 480 edges. 162 - 480 + 320 = 2
  // is Euler's number for a sphere, so no position was split into two vertices.
  EXPECT_EQ(sphereIndices.size(), 960u);
  for (const auto& v : sphere) {
    EXPECT_NEAR(glm::length(v.m_position), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::length(v.m_normal), 1.0f, 1e-5f);
    // Smoothed face normals of a unit sphere point outward, close to the position.
    EXPECT_GT(glm::dot(v.m_normal, v.m_position), 0.99f);
  }
}

}  // namespace
