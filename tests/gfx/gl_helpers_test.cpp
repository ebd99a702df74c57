/*
 * Checks the GL error reporting, name lookups, buffer helpers and loader start-up against a real
 * context. Where the driver cannot be made to fail on demand, a fake error query feeds chosen
 * codes to the helpers, and replaced loader pointers record which buffer names are made and
 * deleted. The fakes work on file-level state, so a test has to fill or clear that state before
 * use. The fixture's TearDown removes the error query, but the loader pointers must be restored by
 * the test itself.
 */
#include <deque>

#include "gfx_fixture.h"

namespace {

using nTest::tGfxTest;

// The error queue as a fake: Mesa keeps only the first error, so a real queue of
// several cannot be produced.
std::deque<unsigned> s_dqQueuedErrors;
// Behaves like glGetError: hands out the oldest code and removes it, then returns 0 once nothing
// is left.
unsigned queuedError() {
  if (s_dqQueuedErrors.empty()) return 0;
  const unsigned code = s_dqQueuedErrors.front();
  s_dqQueuedErrors.pop_front();
  return code;
}
// Never returns 0, so a caller that drains until 0 would loop for ever without a limit of its own.
unsigned endlessError() { return 0x0502; }

using GlHelpersTest = tGfxTest;

TEST_F(GlHelpersTest, IsErrorDrainsTheQueueInOrderAndNamesEachError) {
  struct tCase {
    std::deque<unsigned> queue;
    bool expected;
    std::vector<std::string> lines;
  };
  const std::string site = "GL Error: (site.cpp:42)";
  const std::vector<tCase> cases = {
      {{}, false, {}},
      {{0x0502, 0x0505}, true, {site + "GL_INVALID_OPERATION", site + "GL_OUT_OF_MEMORY"}},
      {{0x0500, 0x0501, 0x0503, 0x0504, 0x0506},
       true,
       {site + "GL_INVALID_ENUM", site + "GL_INVALID_VALUE", site + "GL_STACK_OVERFLOW", site + "GL_STACK_UNDERFLOW",
        site + "GL_INVALID_FRAMEBUFFER_OPERATION"}},
      {{0x1234}, true, {site + "unknown error 0x1234"}},
  };
  _tGlHelpers::setErrorQuery(queuedError);
  for (const auto& c : cases) {
    // The log collects over the whole test, so without this a case would also see the lines of the
    // cases before it.
    m_log.clear();
    s_dqQueuedErrors = c.queue;
    // The line number comes first, then the file, while the logged text puts the file first. The
    // error name follows the closing bracket without a space.
    EXPECT_EQ(_tGlHelpers(42, "site.cpp").isError(), c.expected);
    EXPECT_EQ(errors(), c.lines);
    // Every code must have been taken, not just the first; one left over would be blamed on a
    // later, unrelated call.
    EXPECT_TRUE(s_dqQueuedErrors.empty());
  }
}

TEST_F(GlHelpersTest, IsErrorStopsOnAQueueThatNeverEmpties) {
  _tGlHelpers::setErrorQuery(endlessError);
  EXPECT_TRUE(GL_HELPERS().isError());
  // One line is logged per code, so 32 lines show where the drain gives up.
  EXPECT_EQ(errors().size(), 32u);
}

TEST_F(GlHelpersTest, LookupsOnProgramZeroLogTheGlErrorBeforeTheMissingName) {
  EXPECT_EQ(GL_HELPERS().getUniform(0, "u_mvp"), -1);
  EXPECT_EQ(GL_HELPERS().getAttrib(0, "a_position"), -1);
  const auto lines = errors();
  ASSERT_EQ(lines.size(), 4u);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(lines[0].rfind("GL Error: (", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("GL_INVALID_"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "Uniform 'u_mvp' not found");
  EXPECT_EQ(lines[2].rfind("GL Error: (", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "Attribute 'a_position' not found");
}

TEST_F(GlHelpersTest, MakeBufferLeavesTheFilledBufferBoundAndDeleteBufferFreesIt) {
  const float data[] = {1.0f, 2.0f, 3.0f, 4.0f};
  for (unsigned target : {GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER}) {
    const unsigned name = GL_HELPERS().makeBuffer(target, data, sizeof data);
    ASSERT_NE(name, 0u);
    GLint bound = 0;
    glGetIntegerv(target == GL_ARRAY_BUFFER ? GL_ARRAY_BUFFER_BINDING : GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<unsigned>(bound), name);
    float back[4] = {};
    // Reads through the target, not the name, so it depends on makeBuffer leaving the buffer
    // bound. The last of the four floats shows that all 16 bytes arrived.
    glGetBufferSubData(target, 0, sizeof back, back);
    EXPECT_EQ(back[3], 4.0f);
    GLint usage = 0;
    glGetBufferParameteriv(target, GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(usage, GL_STATIC_DRAW);
    EXPECT_TRUE(GL_HELPERS().deleteBuffer(name));
    EXPECT_FALSE(glIsBuffer(name));
  }
  EXPECT_TRUE(errors().empty());
}

// The names the loader's entry points made and deleted, while installed.
std::vector<GLuint> s_vMadeBuffers, s_vDeletedBuffers;
// Hold the loader's real functions while the hooks are installed, so that the hooks can pass the
// calls on.
decltype(epoxy_glGenBuffers) s_fnGenBuffers = nullptr;
decltype(epoxy_glDeleteBuffers) s_fnDeleteBuffers = nullptr;
void APIENTRY genBuffersSeen(GLsizei n, GLuint* names) {
  // The real call has to come first, since it is what fills in the names recorded below.
  s_fnGenBuffers(n, names);
  s_vMadeBuffers.insert(s_vMadeBuffers.end(), names, names + n);
}
void APIENTRY deleteBuffersSeen(GLsizei n, const GLuint* names) {
  s_vDeletedBuffers.insert(s_vDeletedBuffers.end(), names, names + n);
  s_fnDeleteBuffers(n, names);
}

TEST_F(GlHelpersTest, MakeBufferGivesZeroWhenCreatingTheNameFailsAndKeepsNoName) {
  _tGlHelpers::setErrorQuery(queuedError);
  // A single code: the first query reports out of memory, and later ones return 0 so that draining
  // ends.
  s_dqQueuedErrors = {0x0505};
  const float data[] = {1.0f};
  // The loader resolves a function on its first call through its pointer and then
  // calls the pointer again: resolve both before they are hooked, or the hook calls itself.
  GLuint warm = 0;
  glGenBuffers(1, &warm);
  glDeleteBuffers(1, &warm);
  s_vMadeBuffers.clear();
  s_vDeletedBuffers.clear();
  s_fnGenBuffers = epoxy_glGenBuffers;
  s_fnDeleteBuffers = epoxy_glDeleteBuffers;
  epoxy_glGenBuffers = genBuffersSeen;
  epoxy_glDeleteBuffers = deleteBuffersSeen;
  const unsigned name = GL_HELPERS().makeBuffer(GL_ARRAY_BUFFER, data, sizeof data);
  // Restored before any check, because a failing ASSERT leaves the test at once and later tests
  // would run with the hooks still in place.
  epoxy_glGenBuffers = s_fnGenBuffers;
  epoxy_glDeleteBuffers = s_fnDeleteBuffers;
  EXPECT_EQ(name, 0u);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("GL_OUT_OF_MEMORY"), std::string::npos);
  EXPECT_EQ(s_vDeletedBuffers, s_vMadeBuffers) << "a name made and given to no one is deleted again";
}

TEST_F(GlHelpersTest, LoaderNeedsACurrentContext) {
  auto version = [] {
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // glGetString may return null when no context is current, and building a std::string from null
    // is undefined.
    return std::string(text ? text : "(none)");
  };
  EXPECT_TRUE(glLoaderInit()) << version();
  m_context->release();
  EXPECT_FALSE(glLoaderInit()) << version();
  // Needed for more than the check below: TearDown deletes the context's GL objects, which
  // requires it to be current.
  m_context->makeCurrent();
  EXPECT_TRUE(glLoaderInit()) << version();
}

}  // namespace
