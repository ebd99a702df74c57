/*
 * Compiles and links GLSL programs in the fixture's GL context and checks which GL names a tShader
 * holds afterwards and what it logs. Sources come from the embedded program list, from strings in
 * memory and from temporary files. The log grows through a test, so tests that check it case by
 * case clear m_log first. A broken stage leaves the other stage named, while a failed link leaves
 * nothing named, and dealloc releases what remains. One test also draws with the trajectory
 * program and reads pixels back.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <glm/glm.hpp>

#include "assets.h"
#include "gfx_fixture.h"
#include "peer_tools.h"
#include "shader.h"

namespace {

using nTest::tGfxTest;

struct tProgramSource {
  const char* name;
  const unsigned char* vertex;
  unsigned vertexSize;
  const unsigned char* fragment;
  unsigned fragmentSize;
};

// The order matters: TrajectoryProgramFadesWithAge takes entry 2.
const std::vector<tProgramSource>& programs() {
  static const std::vector<tProgramSource> s_vPrograms = {
      {"plane", incbin_plane_vsh_glsl_data, incbin_plane_vsh_glsl_size, incbin_plane_fsh_glsl_data,
       incbin_plane_fsh_glsl_size},
      {"sphere", incbin_sphere_vsh_glsl_data, incbin_sphere_vsh_glsl_size, incbin_sphere_fsh_glsl_data,
       incbin_sphere_fsh_glsl_size},
      {"trajectory", incbin_trajectory_vsh_glsl_data, incbin_trajectory_vsh_glsl_size, incbin_trajectory_fsh_glsl_data,
       incbin_trajectory_fsh_glsl_size},
      {"font", incbin_font_vsh_glsl_data, incbin_font_vsh_glsl_size, incbin_font_fsh_glsl_data,
       incbin_font_fsh_glsl_size},
  };
  return s_vPrograms;
}

std::string text(const unsigned char* data, unsigned size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

tShader build(const std::string& vertex, const std::string& fragment) {
  return tShader(vertex.data(), static_cast<int>(vertex.size()), fragment.data(), static_cast<int>(fragment.size()));
}

// The process id keeps test processes running at once from sharing a file. Binary mode keeps CR LF
// and the zero bytes of UTF-16 as they are, and the unnamed stream closes at the end of its
// statement, so the file is complete on return. The caller deletes it.
std::string writeTemp(const std::string& name, const std::string& bytes) {
  const std::string path = testing::TempDir() + "/norvik_shader_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

const std::string s_sVertex = "attribute vec3 a_position;\r\nvoid main() { gl_Position = vec4(a_position, 1.0); }\r\n";
const std::string s_sFragment = "void main() { gl_FragColor = vec4(1.0); }\r\n";

using ShaderTest = tGfxTest;

TEST_F(ShaderTest, EveryEmbeddedProgramLinksInThisContext) {
  for (const auto& p : programs()) {
    tShader shader(reinterpret_cast<const char*>(p.vertex), static_cast<int>(p.vertexSize),
                   reinterpret_cast<const char*>(p.fragment), static_cast<int>(p.fragmentSize));
    EXPECT_TRUE(shader.isValid()) << p.name;
    EXPECT_NE(static_cast<unsigned>(shader), 0u) << p.name;
    EXPECT_EQ(static_cast<unsigned>(shader), shader.programName()) << p.name;
    shader.dealloc();
  }
  EXPECT_TRUE(errors().empty()) << errors()[0];
  // One message of each kind per program. Sources in memory are logged by address, hence the 0x.
  EXPECT_EQ(countLogged("Loaded shader to "), programs().size());
  EXPECT_EQ(countLogged("Loading shaders from 0x"), programs().size());
}

TEST_F(ShaderTest, EveryEmbeddedProgramIsPlainGlsl110WithCrLfLines) {
  for (const auto& p : programs()) {
    for (const std::string& source : {text(p.vertex, p.vertexSize), text(p.fragment, p.fragmentSize)}) {
      EXPECT_EQ(source.find("#version"), std::string::npos) << p.name;
      // Holds when the source uses at least one of these two GLSL 1.10 keywords for stage inputs
      // and outputs.
      EXPECT_NE(source.find("attribute") != std::string::npos || source.find("varying") != std::string::npos, false);
      ASSERT_FALSE(source.empty());
      EXPECT_EQ(source.back(), '\n') << p.name;
      // Walks from LF to LF and asks for a CR before each; the test for i > 0 keeps the look-back
      // inside the string.
      for (size_t i = source.find('\n'); i != std::string::npos; i = source.find('\n', i + 1)) {
        ASSERT_TRUE(i > 0 && source[i - 1] == '\r') << p.name << " has a bare LF at byte " << i;
      }
    }
  }
}

// An independent compiler: glslang, for desktop GLSL 1.10 (no version line).
TEST_F(ShaderTest, GlslangCompilesAndLinksEveryEmbeddedProgram) {
  std::string out;
  if (nTest::runCapture("command -v glslangValidator", out) != 0) GTEST_SKIP() << "glslang-tools not installed";
  for (const auto& p : programs()) {
    // The file endings .vert and .frag tell glslang the stage. With -d, a source without a version
    // line counts as desktop GLSL 1.10 and not as GLSL ES, and -l links the two stages as well.
    const std::string vert = writeTemp(std::string(p.name) + ".vert", text(p.vertex, p.vertexSize));
    const std::string frag = writeTemp(std::string(p.name) + ".frag", text(p.fragment, p.fragmentSize));
    EXPECT_EQ(nTest::runCapture("glslangValidator -d -l '" + vert + "' '" + frag + "' 2>&1", out), 0)
        << p.name << ": " << out;
    unlink(vert.c_str());
    unlink(frag.c_str());
  }
  // And it does reject what is broken, so the pass above means something.
  const std::string bad = writeTemp("bad.frag", "void main() { gl_FragColor = vec4(undefinedThing); }\r\n");
  EXPECT_NE(nTest::runCapture("glslangValidator -d '" + bad + "' 2>&1", out), 0);
  unlink(bad.c_str());
}

TEST_F(ShaderTest, ABrokenStageLeavesTheOtherNamedAndNoProgram) {
  const std::string broken = "void main() { gl_FragColor = vec4(undefinedThing); }\r\n";
  struct tCase {
    const char* what;
    std::string vertex, fragment;
    bool vertexNamed, fragmentNamed;
  };
  const std::vector<tCase> cases = {
      {"broken fragment", s_sVertex, broken, true, false},
      {"broken vertex", "void main() { gl_Position = undefinedThing; }\r\n", s_sFragment, false, true},
  };
  for (const auto& c : cases) {
    m_log.clear();
    tShader shader = build(c.vertex, c.fragment);
    EXPECT_FALSE(shader.isValid()) << c.what;
    EXPECT_EQ(static_cast<unsigned>(shader), 0u) << c.what;
    EXPECT_EQ(shader.programName(), 0u) << c.what;
    EXPECT_EQ(shader.vertexShaderName() != 0, c.vertexNamed) << c.what;
    EXPECT_EQ(shader.fragmentShaderName() != 0, c.fragmentNamed) << c.what;
    // A single error means the failed stage is reported and no link error follows it.
    ASSERT_EQ(errors().size(), 1u) << c.what;
    EXPECT_EQ(errors()[0].rfind("GL Shader: ", 0), 0u) << errors()[0];
    EXPECT_NE(errors()[0].find("undefinedThing"), std::string::npos) << errors()[0];
    // dealloc deletes just the stage that compiled.
    const unsigned kept = c.vertexNamed ? shader.vertexShaderName() : shader.fragmentShaderName();
    EXPECT_TRUE(glIsShader(kept));
    shader.dealloc();
    EXPECT_FALSE(glIsShader(kept));
  }
}

TEST_F(ShaderTest, ALinkFailureIsLoggedAndLeavesNothingNamed) {
  // A vertex stage without main compiles on its own but cannot link.
  tShader shader = build("attribute vec3 a_position;\r\n", s_sFragment);
  // Unlike a broken stage, a failed link clears the names of both stages too, although each
  // compiled.
  EXPECT_FALSE(shader.isValid());
  EXPECT_EQ(shader.programName(), 0u);
  EXPECT_EQ(shader.vertexShaderName(), 0u);
  EXPECT_EQ(shader.fragmentShaderName(), 0u);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].rfind("GL Program: ", 0), 0u) << errors()[0];
}

// Counts the calls of both replacements below. GL delete functions carry no user data, so the
// count has to live outside them.
int s_iDeleteCalls = 0;
void GLAPIENTRY countDeleteProgram(GLuint) { ++s_iDeleteCalls; }
void GLAPIENTRY countDeleteShader(GLuint) { ++s_iDeleteCalls; }

TEST_F(ShaderTest, DeallocOfAnEmptyShaderMakesNoGlCall) {
  // libepoxy calls GL through these global pointers, so replacing them catches the calls. GL
  // ignores deletion of name 0 without an error, which is why calls are counted here. The real
  // pointers go back before the check, so later GL code gets the real functions.
  auto* const realDeleteProgram = epoxy_glDeleteProgram;
  auto* const realDeleteShader = epoxy_glDeleteShader;
  epoxy_glDeleteProgram = countDeleteProgram;
  epoxy_glDeleteShader = countDeleteShader;
  s_iDeleteCalls = 0;
  tShader().dealloc();
  const int emptyCalls = s_iDeleteCalls;
  epoxy_glDeleteProgram = realDeleteProgram;
  epoxy_glDeleteShader = realDeleteShader;
  EXPECT_EQ(emptyCalls, 0);
}

// A copy takes over the numbers, not the GL objects. After copy.dealloc() original still holds its
// numbers, but they name nothing, so dealloc belongs to one of the copies.
TEST_F(ShaderTest, ACopyNamesTheSameObjectsSoItsDeallocReleasesBoth) {
  tShader original = build(s_sVertex, s_sFragment);
  ASSERT_TRUE(original.isValid());
  tShader copy;
  copy = original;
  EXPECT_EQ(static_cast<unsigned>(copy), static_cast<unsigned>(original));
  copy.dealloc();
  EXPECT_FALSE(glIsProgram(original.programName()));
  EXPECT_FALSE(glIsShader(original.vertexShaderName()));
}

TEST_F(ShaderTest, FilesAreCompiledWithTheirByteLength) {
  // Multibyte characters make the text longer in bytes than in characters.
  const std::string utf8Vertex = "// Höhe über Grund, in µm° (ümlauts)\r\n" + s_sVertex;
  // FF FE marks UTF-16 with the low byte first, so each ASCII character is followed by a zero
  // byte. This simple widening works because s_sFragment is plain ASCII.
  std::string utf16Fragment = "\xFF\xFE";
  for (char c : s_sFragment) utf16Fragment += std::string{c, '\0'};
  struct tCase {
    const char* what;
    std::string vertexBytes, fragmentBytes;
  };
  // In the first case five characters take two bytes each. A length counted in characters would
  // cut the last five bytes, the semicolon, space, closing brace and CR LF, and the shader would
  // not compile.
  const std::vector<tCase> cases = {
      {"UTF-8 with multibyte characters", utf8Vertex, s_sFragment},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + s_sVertex, s_sFragment},
      {"UTF-16 with a byte-order mark", s_sVertex, utf16Fragment},
  };
  for (const auto& c : cases) {
    m_log.clear();
    const std::string vert = writeTemp("v.glsl", c.vertexBytes);
    const std::string frag = writeTemp("f.glsl", c.fragmentBytes);
    tShader shader(vert, frag);
    EXPECT_TRUE(shader.isValid()) << c.what << (errors().empty() ? "" : ": " + errors()[0]);
    EXPECT_EQ(countLogged("Loading shaders from " + vert + ", " + frag), 1u);
    shader.dealloc();
    unlink(vert.c_str());
    unlink(frag.c_str());
  }
}

TEST_F(ShaderTest, AMissingFileIsLoggedAndGivesNoProgram) {
  const std::string frag = writeTemp("f.glsl", s_sFragment);
  tShader shader(std::string("/nonexistent/norvik/v.glsl"), frag);
  EXPECT_FALSE(shader.isValid());
  EXPECT_EQ(shader.vertexShaderName(), 0u);
  // The fragment stage is still compiled when the vertex file is missing, so it keeps its name and
  // dealloc has to release it.
  EXPECT_NE(shader.fragmentShaderName(), 0u);
  EXPECT_EQ(errors(), std::vector<std::string>{"Couldn't read shader /nonexistent/norvik/v.glsl"});
  shader.dealloc();
  unlink(frag.c_str());
}

// A path that cannot be read as a shader file is logged and gives no stage: a
// folder, a FIFO no one writes (the read must not wait), a device without end, a
// file too large to be a shader.
TEST_F(ShaderTest, APathThatCannotBeReadIsLoggedAndGivesNoStage) {
  const std::string dir = testing::TempDir() + "/norvik_shader_dir_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string fifo = dir + "/fifo.glsl";
  // Opening a FIFO for reading normally waits for a writer, so a plain open would hang here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = dir + "/large.glsl";
  {
    // Valid source followed by 8 MiB of spaces: it would compile if read, so the size alone causes
    // the refusal. The inner block closes the stream before the file is loaded.
    std::ofstream out(large, std::ios::binary);
    out << s_sVertex;
    out << std::string(8u << 20, ' ');
  }
  for (const std::string& path : {dir, fifo, std::string("/dev/zero"), large}) {
    m_log.clear();
    // Starts at 1 so that the 0 checked below has to come from the call.
    unsigned name = 1;
    EXPECT_NO_THROW(name = tShader::loadShader(path, GL_VERTEX_SHADER)) << path;
    EXPECT_EQ(name, 0u) << path;
    EXPECT_EQ(errors(), std::vector<std::string>{"Couldn't read shader " + path}) << path;
  }
  unlink(large.c_str());
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

// The trail's fade: alpha 1 for the newest point, falling over 30 s, never under 0.1.
TEST_F(ShaderTest, TrajectoryProgramFadesWithAge) {
  const auto& p = programs()[2];
  tShader shader(reinterpret_cast<const char*>(p.vertex), static_cast<int>(p.vertexSize),
                 reinterpret_cast<const char*>(p.fragment), static_cast<int>(p.fragmentSize));
  ASSERT_TRUE(shader.isValid());
  glUseProgram(shader);
  const int position = GL_HELPERS().getAttrib(shader, "a_position");
  const int time = GL_HELPERS().getAttrib(shader, "a_time");
  const glm::mat4 identity(1.0f);
  // With the identity matrix the quad's corners are clip coordinates and cover the whole view.
  glUniformMatrix4fv(GL_HELPERS().getUniform(shader, "u_mvp"), 1, GL_FALSE, &identity[0][0]);
  glUniform1f(GL_HELPERS().getUniform(shader, "u_timeNow"), 100.0f);
  struct tCase {
    float age;
    int expected;  // white background under black at the faded alpha
  };
  // The values follow alpha = 1 - |age| / 30, at least 0.1, and red = 255 * (1 - alpha). Age 15
  // gives alpha 0.5 and red 128; ages 27 and 40 both give 0.1 and 230. A point 15 s ahead of now
  // fades like one 15 s old.
  const std::vector<tCase> cases = {{0.0f, 0}, {15.0f, 128}, {27.0f, 230}, {40.0f, 230}, {-15.0f, 128}};
  for (const auto& c : cases) {
    clear();
    const float quad[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
    // With no buffer bound, the attribute pointer is an address in client memory, so quad has to
    // stay alive until the draw call.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(position);
    glVertexAttribPointer(position, 3, GL_FLOAT, GL_FALSE, 0, quad);
    // With its array off, a_time has one constant value for all vertices: age 15 gives 85 with the
    // time now at 100.
    glDisableVertexAttribArray(time);
    glVertexAttrib1f(time, 100.0f - c.age);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisableVertexAttribArray(position);
    const auto px = pixels();
    EXPECT_NEAR(at(px, 128, 128).r, c.expected, 2) << "age " << c.age;
  }
  EXPECT_TRUE(errors().empty());
  shader.dealloc();
}

}  // namespace
