/*
 * Checks string splitting, printf-style formatting and window lookup by id from utils.h. The
 * string tests are plain calls against expected values. The lookup is tried first with no window
 * created, then against a real frame and panel, for which that test starts the toolkit itself and
 * shuts it down again.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "utils.h"

// The toolkit's own libraries keep some allocations until exit.
extern "C" const char* __lsan_default_suppressions() {
  // Adjacent literals join into one string, so each pattern needs its own "\n", also where the
  // source line breaks.
  return "leak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgtk-3.so\n"
         "leak:libgdk-3.so\nleak:libfontconfig.so\nleak:libpango\nleak:libatk\nleak:libgio-2.0.so\n";
}

TEST(Split, PiecesAtEveryDelimiter) {
  using tPieces = std::vector<std::string>;
  const struct {
    const char* text;
    const char* delims;
    tPieces pieces;
  } cases[] = {
      {"a,,b", ",", {"a", "", "b"}},
      {",a,", ",", {"", "a", ""}},
      {"", ",", {""}},
      {"abc", ",", {"abc"}},
      {"#A:4B1A2C,1,2", ",:", {"#A", "4B1A2C", "1", "2"}},
      {"a;b c\nd,e", ",; \n", {"a", "b", "c", "d", "e"}},
      {"x:y", ",", {"x:y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(nUtils::split(c.text, c.delims), c.pieces) << '"' << c.text << '"';
}

TEST(StringFormat, FormatsWithoutTruncation) {
  EXPECT_EQ(nUtils::string_format("%u", 7u), "7");
  // The longest long long in decimal: 19 digits and a sign.
  EXPECT_EQ(nUtils::string_format("%lld", static_cast<long long>(LLONG_MIN)), "-9223372036854775808");
  EXPECT_EQ(nUtils::string_format("v%04X.", 0xBEEFu), "vBEEF.");
  const std::string longText(5000, 'q');
  // 5001 characters, far past what a small fixed buffer would hold.
  EXPECT_EQ(nUtils::string_format("%s!", longText.c_str()), longText + "!");
  EXPECT_EQ(nUtils::string_format("plain"), "plain");
}

TEST(GetById, UnknownIdGivesNull) {
  EXPECT_EQ(getById<wxWindow>(7000), nullptr);
  EXPECT_EQ(getById<wxWindow>(123456), nullptr);
}

// Needs a display (test.sh provides a virtual one when there is none).
TEST(GetById, FindsLivingWindowOfTheAskedType) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
  int argc = 1;
  // A writable array, because argv takes char* and a literal is const.
  char arg0[] = "utils_test";
  char* argv[] = {arg0, nullptr};
  wxApp::SetInstance(new wxApp());
  ASSERT_TRUE(wxEntryStart(argc, argv));
  ASSERT_TRUE(wxTheApp->CallOnInit());
  {
    auto* frame = new wxFrame(nullptr, 6999, "t");
    auto* panel = new wxPanel(frame, 7000);
    EXPECT_EQ(getById<wxWindow>(7000), panel);
    EXPECT_EQ(getById<wxPanel>(7000), panel);
    EXPECT_EQ(getById<wxFrame>(6999), frame);
    // A window of another type gives null rather than a bad pointer.
    EXPECT_EQ(getById<wxFrame>(7000), nullptr);
    // A child window is deleted at once, so the lookup below must already miss it; a frame's
    // deletion may wait for idle time.
    panel->Destroy();
    EXPECT_EQ(getById<wxWindow>(7000), nullptr);
    frame->Destroy();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
}
