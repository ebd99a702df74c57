/*
 * Draws labels through a tTextOverlay, mostly into a 400 by 120 pixel view, and judges the result
 * by its pixels: the box around the non-white ones, counts of given colours, or whole images
 * compared. Letter metrics are checked against numbers that a Python script gets from FreeType;
 * without that module, those tests are skipped. The draw helper clears, renders and reads back,
 * and ink reduces the image to a box. The last tests give the overlay other font files, first
 * broken ones, then a bitmap font.
 */
#include "text_overlay.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "gfx_fixture.h"
#include "peer_tools.h"
#include "test_env.h"

namespace {

using nTest::sameColor;
using nTest::tRgba;

const glm::vec4 s_vBlack(0.0f, 0.0f, 0.0f, 1.0f);
const glm::vec3 s_vGrey(0.75f, 0.75f, 0.75f);

std::string fontFile() { return tTextOverlay::executableFolder() + "/" + tTextOverlay::fontRelativePath(); }

// Metrics from FreeType's Python binding, by character code.
struct tReference {
  // In 1/64 pixel, so 640 is 10 pixels.
  unsigned advance;
  // From the pen to the glyph's left edge, and from the baseline up to its top edge.
  int bearingX, bearingY;
  unsigned width, rows;  // stroked by 2 pixels
  unsigned plainWidth, plainRows;
};

// Runs glyph_metrics.py for size 14 with a 2-pixel stroke and stores one entry per printed code.
// False with a reason in why lets the caller skip the test, both when no interpreter can import
// freetype and when the script fails.
bool referenceMetrics(const std::string& codes, std::map<int, tReference>& out, std::string& why) {
  std::string py;
  std::string ignored;
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    if (nTest::runCapture(std::string(candidate) + " -c 'import freetype' 2>/dev/null", ignored) == 0) {
      py = candidate;
      break;
    }
  }
  if (py.empty()) {
    why = "python3-freetype is not installed";
    return false;
  }
  std::string text;
  const std::string cmd =
      py + " '" + nTest::sourceDir() + "/tests/tools/glyph_metrics.py' '" + fontFile() + "' 14 2 " + codes;
  if (nTest::runCapture(cmd, text) != 0) {
    why = "glyph_metrics.py failed: " + text;
    return false;
  }
  std::istringstream in(text);
  int code;
  tReference r;
  // Stops at the end of the output or at the first entry that does not parse, so a short map is
  // possible; the letters test checks the size for this.
  while (in >> code >> r.advance >> r.bearingX >> r.bearingY >> r.width >> r.rows >> r.plainWidth >> r.plainRows) {
    out[code] = r;
  }
  return true;
}

std::string codesOf(const std::string& s) {
  std::string out;
  // unsigned char keeps bytes from 128 up positive: 0xE9 becomes 233, not -23.
  for (unsigned char c : s) out += std::to_string(c) + " ";
  return out;
}

struct tBox {
  // The start values are inside out, so the first add sets all four edges. Pixel (3, 5) alone
  // gives 3, 5, 4, 6, a box one pixel wide and high.
  int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;  // right, bottom exclusive
  bool empty() const { return right == INT32_MIN; }
  void add(int l, int t, int r, int b) {
    left = std::min(left, l), top = std::min(top, t), right = std::max(right, r), bottom = std::max(bottom, b);
  }
};

class TextOverlayTest : public nTest::tGfxTest {
 protected:
  TextOverlayTest() : tGfxTest(400, 120) {}

  // Pixels that are not the white background.
  tBox ink(const std::vector<tRgba>& px) const {
    tBox box;
    for (int y = 0; y < m_height; ++y) {
      for (int x = 0; x < m_width; ++x) {
        // No tolerance: the faintest edge pixel counts as ink.
        if (!sameColor(at(px, x, y), 255, 255, 255, 0)) box.add(x, y, x + 1, y + 1);
      }
    }
    return box;
  }

  std::vector<tRgba> draw(tTextOverlay& overlay) {
    clear();
    overlay.render();
    return pixels();
  }
};

TEST_F(TextOverlayTest, LettersMatchFreeTypeAndEveryCodeButTheLastHasOne) {
  tTextOverlay overlay(m_width, m_height);
  ASSERT_TRUE(overlay.isValid());
  std::string printable;
  for (int c = 32; c < 127; ++c) printable += static_cast<char>(c);
  std::map<int, tReference> reference;
  std::string why;
  // The 95 printable codes plus five others: two control codes and three above 127, which are
  // negative where char is signed.
  if (!referenceMetrics(codesOf(printable) + " 0 9 196 233 254", reference, why)) GTEST_SKIP() << why;
  ASSERT_EQ(reference.size(), printable.size() + 5);
  for (const auto& [code, r] : reference) {
    const auto* letter = overlay.findLetter(static_cast<char>(code));
    ASSERT_NE(letter, nullptr) << code;
    EXPECT_EQ(letter->m_advance, r.advance) << code;
    EXPECT_EQ(letter->m_bearing, glm::ivec2(r.bearingX, r.bearingY)) << code;
    EXPECT_EQ(letter->m_size, glm::uvec2(r.width, r.rows)) << code;
  }
  for (int code = 0; code < 255; ++code) EXPECT_NE(overlay.findLetter(static_cast<char>(code)), nullptr) << code;
  EXPECT_EQ(overlay.findLetter('\xFF'), nullptr);
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

TEST_F(TextOverlayTest, LetterTexturesHoldTheOutlineInRedAndTheGlyphInGreen) {
  tTextOverlay overlay(m_width, m_height);
  for (char c : std::string("Ag@1")) {
    const auto* letter = overlay.findLetter(c);
    ASSERT_NE(letter, nullptr);
    std::vector<unsigned char> texels(letter->m_size.x * letter->m_size.y * 4);
    glBindTexture(GL_TEXTURE_2D, letter->m_texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    size_t green = 0, redOnly = 0;
    for (size_t i = 0; i < texels.size(); i += 4) {
      // Where the glyph covers a texel, the outline has full red as well, so the outline shape is
      // filled and not a hollow ring.
      if (texels[i + 1] != 0) {
        ++green;
        EXPECT_EQ(texels[i], 255) << c;
      } else if (texels[i] != 0) {
        ++redOnly;
      }
      EXPECT_EQ(texels[i + 2], 0) << c;
      EXPECT_EQ(texels[i + 3], 0) << c;
    }
    EXPECT_GT(green, 10u) << c;
    EXPECT_GT(redOnly, green / 2) << c;  // the 2-pixel rim around the glyph
  }
}

// "<ABC123>" at size 14: every quad lands where FreeType's own metrics put it.
TEST_F(TextOverlayTest, ALabelRendersAtItsFontMetrics) {
  tTextOverlay overlay(m_width, m_height);
  const std::string label = "<ABC123>";
  std::map<int, tReference> reference;
  std::string why;
  if (!referenceMetrics(codesOf(label), reference, why)) GTEST_SKIP() << why;
  auto text = overlay.addText(label, 14.0f, s_vBlack, s_vGrey, 200, 60);
  const auto px = draw(overlay);
  screenshot("text_label_14", px);

  unsigned sum = 0;
  for (unsigned char c : label) sum = (sum + reference[c].advance) & 0xFFFF;
  // The pen starts half the label's width left of x, as the label is centred. Advances are added
  // in 1/64 pixel and shifted once; a width of 67 pixels gives 200 - 33 = 167.
  int pen = 200 - static_cast<int>(sum >> 6) / 2;
  tBox expected;
  for (unsigned char c : label) {
    const auto& r = reference[c];
    const int left = pen + r.bearingX;
    // Rows count downwards and the bearing upwards, hence the subtraction.
    const int top = 60 - r.bearingY;
    expected.add(left, top, left + static_cast<int>(r.width), top + static_cast<int>(r.rows));
    // Each step drops its own fraction of a pixel, unlike the sum above.
    pen += static_cast<int>(r.advance >> 6);
  }
  const tBox got = ink(px);
  ASSERT_FALSE(got.empty());
  // A glyph's bitmap box may hold an empty edge row or column.
  EXPECT_GE(got.left, expected.left);
  EXPECT_LE(got.left, expected.left + 1);
  EXPECT_LE(got.right, expected.right);
  EXPECT_GE(got.right, expected.right - 1);
  EXPECT_GE(got.top, expected.top);
  EXPECT_LE(got.top, expected.top + 1);
  EXPECT_LE(got.bottom, expected.bottom);
  EXPECT_GE(got.bottom, expected.bottom - 1);
  // Black fill inside a light grey outline.
  size_t black = 0, grey = 0;
  // The outline's 0.75 is 191 of 255. Blended edge pixels mostly match neither colour, so the
  // counts stand for solid areas.
  for (const auto& p : px) black += sameColor(p, 0, 0, 0, 8), grey += sameColor(p, 191, 191, 191, 8);
  EXPECT_GT(black, 60u);
  EXPECT_GT(grey, 60u);
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

TEST_F(TextOverlayTest, SizeScalesGlyphsBearingsAndAdvances) {
  tTextOverlay overlay(m_width, m_height);
  auto text = overlay.addText("<ABC123>", 14.0f, s_vBlack, s_vGrey, 200, 60);
  const tBox small = ink(draw(overlay));
  text->setText("<ABC123>");
  // The small label has to go before the second drawing, or both would be in the box.
  overlay.removeText(text);
  auto big = overlay.addText("<ABC123>", 28.0f, s_vBlack, s_vGrey, 200, 90);
  const auto px = draw(overlay);
  screenshot("text_label_28", px);
  const tBox large = ink(px);
  // The letters' metrics are those of size 14, so 28 draws them at scale 2; the tolerances leave
  // room for rounding.
  EXPECT_NEAR(large.right - large.left, 2 * (small.right - small.left), 4);
  EXPECT_NEAR(large.bottom - large.top, 2 * (small.bottom - small.top), 3);
  EXPECT_NEAR((large.left + large.right) / 2, (small.left + small.right) / 2, 3);  // still centred on x
  // The baseline stays at y while the part below it doubles: ink ending 4 pixels under 60 should
  // end 8 under 90.
  EXPECT_NEAR(large.bottom, 90 + 2 * (small.bottom - 60), 3);                      // baseline at y
}

TEST_F(TextOverlayTest, ATextNearTheLeftEdgeStartsOffTheViewAndIsClipped) {
  tTextOverlay overlay(m_width, m_height);
  overlay.addText("<ABC123>", 14.0f, s_vBlack, s_vGrey, 5, 60);
  const tBox box = ink(draw(overlay));
  ASSERT_FALSE(box.empty());
  EXPECT_EQ(box.left, 0);
  // 67 px wide from 5 - 33 = -28: a start read as unsigned would put it far off to the right.
  EXPECT_GE(box.right, 5 + 33);
  EXPECT_LE(box.right, 5 + 33 + 6);
}

TEST_F(TextOverlayTest, TheViewSizeSetsThePixelProjection) {
  tTextOverlay overlay(100, 100);
  // With the first size still in effect, x = 200 would lie outside a view 100 wide.
  overlay.setSize(m_width, m_height);
  overlay.addText("HH", 14.0f, s_vBlack, s_vGrey, m_width / 2, m_height / 2);
  const tBox box = ink(draw(overlay));
  EXPECT_NEAR((box.left + box.right) / 2.0, m_width / 2.0, 2.0);
  // The stroked glyph, 4 px taller than the plain one, hangs from the plain glyph's top.
  EXPECT_NEAR(box.bottom, m_height / 2 + 4, 1);
}

TEST_F(TextOverlayTest, ListOrderDecidesWhatIsDrawnOnTop) {
  tTextOverlay overlay(m_width, m_height);
  auto a = overlay.addText("a", 14.0f, s_vBlack, s_vGrey, 0, 0);
  auto b = overlay.addText("b", 14.0f, s_vBlack, s_vGrey, 0, 0);
  auto c = overlay.addText("c", 14.0f, s_vBlack, s_vGrey, 0, 0);
  using tList = std::vector<std::shared_ptr<tTextOverlay::tText>>;
  overlay.moveTextToFront(c);
  EXPECT_EQ(overlay.texts(), (tList{a, b, c}));
  // Front means last in the list, as later texts are drawn over earlier ones: a, b, c becomes b,
  // c, a.
  overlay.moveTextToFront(a);
  EXPECT_EQ(overlay.texts(), (tList{b, c, a}));
  // Made for this overlay but not added, so removing or moving it must leave the list alone.
  auto stranger = std::make_shared<tTextOverlay::tText>(&overlay, "x", 14.0f, s_vBlack, s_vGrey, 0, 0);
  overlay.removeText(stranger);
  overlay.moveTextToFront(stranger);
  EXPECT_EQ(overlay.texts(), (tList{b, c, a}));
  overlay.removeText(c);
  EXPECT_EQ(overlay.texts(), (tList{b, a}));
  EXPECT_EQ(c->text(), "c");  // the caller's pointer stays usable

  // Two texts in one place: the later one covers the earlier.
  for (auto& t : {a, b}) {
    t->setText("MM");
    t->setPosition(200, 60);
  }
  a->setColor(glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
  b->setColor(glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));
  auto px = draw(overlay);
  size_t red = 0, blue = 0;
  for (const auto& p : px) red += sameColor(p, 255, 0, 0, 8), blue += sameColor(p, 0, 0, 255, 8);
  EXPECT_GT(red, 20u);  // a is last in the list
  // Same letters, size and place, so the later text covers the whole fill of the earlier one and
  // no pure blue is left.
  EXPECT_EQ(blue, 0u);
  overlay.moveTextToFront(b);
  px = draw(overlay);
  red = blue = 0;
  for (const auto& p : px) red += sameColor(p, 255, 0, 0, 8), blue += sameColor(p, 0, 0, 255, 8);
  EXPECT_GT(blue, 20u);
  EXPECT_EQ(red, 0u);
}

TEST_F(TextOverlayTest, AlphaFadesAndZeroHidesAText) {
  tTextOverlay overlay(m_width, m_height);
  // One letter: neighbours' quads overlap and would blend twice.
  auto text = overlay.addText("H", 14.0f, s_vBlack, s_vGrey, 200, 60);
  text->setAlpha(0.4f);
  const auto faded = draw(overlay);
  unsigned darkest = 255;
  for (const auto& p : faded) darkest = std::min<unsigned>(darkest, p.r);
  EXPECT_NEAR(darkest, 153, 3);  // black at 0.4 over white
  text->setAlpha(0.0f);
  EXPECT_TRUE(ink(draw(overlay)).empty());
}

// 0xFF is the one code without a letter. The literal is split after the escape because \xFF would
// otherwise take the C as a further hex digit.
TEST_F(TextOverlayTest, ACharacterWithoutALetterIsSkipped) {
  tTextOverlay overlay(m_width, m_height);
  // clang-format off
  auto text = overlay.addText("<AB\xFF" "C>", 14.0f, s_vBlack, s_vGrey, 200, 60);
  // clang-format on
  auto after = overlay.addText("after", 14.0f, s_vBlack, s_vGrey, 200, 100);
  const auto withGap = draw(overlay);
  text->setText("<ABC>");
  EXPECT_EQ(draw(overlay) == withGap, true);  // as if the byte were not there, and "after" still drawn
  EXPECT_FALSE(ink(withGap).empty());
  // The first label sits at y = 60 and ends above 90, so ink beyond 90 comes from the second text.
  EXPECT_GT(ink(withGap).bottom, 90);
}

TEST_F(TextOverlayTest, LetterTexturesAreDeletedWithTheOverlay) {
  std::vector<unsigned> textures;
  {
    // The inner block destroys the overlay while the GL context still exists, so GL can be asked
    // about the names afterwards.
    tTextOverlay overlay(m_width, m_height);
    // Steps of 17 give 15 codes from 0 to 238 and miss 255, for which findLetter returns null.
    for (int code = 0; code < 255; code += 17)
      textures.push_back(overlay.findLetter(static_cast<char>(code))->m_texture);
    for (unsigned t : textures) EXPECT_TRUE(glIsTexture(t));
  }
  for (unsigned t : textures) EXPECT_FALSE(glIsTexture(t)) << t;
}

// Without its font the overlay says so once, when it is made, and not in every
// frame after.
TEST_F(TextOverlayTest, AFontThatCannotBeLoadedIsLoggedOnceAndNothingIsDrawn) {
  const std::string notAFont = testing::TempDir() + "/norvik_not_a_font_" + std::to_string(getpid()) + ".ttf";
  std::ofstream(notAFont) << "not a font\n";
  // Three kinds of failure: no such file, a file that is no font, and a folder.
  for (const std::string& path : {std::string("/nonexistent/norvik/font.ttf"), notAFont, testing::TempDir()}) {
    m_log.clear();
    tTextOverlay overlay(m_width, m_height, path);
    EXPECT_FALSE(overlay.isValid()) << path;
    EXPECT_EQ(errors(), std::vector<std::string>{"Can't load font '" + path + "' @ '" + path + "'\n"}) << path;
    overlay.addText("<ABC123>", 14.0f, s_vBlack, s_vGrey, 200, 60);
    // Drops the message from construction, so what the three frames log is judged alone.
    m_log.clear();
    for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(ink(draw(overlay)).empty()) << path;
    EXPECT_TRUE(m_log.empty()) << path << ": " << m_log.size() << " lines, the first " << m_log.front().text;
  }
  unlink(notAFont.c_str());
}

// A bitmap font has no outlines to stroke: every outline pass fails, and the
// letters fall back to the plain glyph (1 bit per pixel, rows padded).
const char* const s_szBitmapFont =
    "STARTFONT 2.1\n"
    "FONT -norvik-test-medium-r-normal--14-140-75-75-c-100-iso10646-1\n"
    "SIZE 14 75 75\n"
    "FONTBOUNDINGBOX 10 14 0 -3\n"
    "STARTPROPERTIES 3\n"
    "PIXEL_SIZE 14\n"
    "FONT_ASCENT 11\n"
    "FONT_DESCENT 3\n"
    "ENDPROPERTIES\n"
    "CHARS 2\n"
    "STARTCHAR A\nENCODING 65\nSWIDTH 714 0\nDWIDTH 10 0\nBBX 10 14 0 -3\nBITMAP\n"
    "0000\n0C00\n1E00\n3300\n6180\n6180\n7F80\n7F80\n6180\n6180\n6180\n0000\n0000\n0000\n"
    "ENDCHAR\n"
    "STARTCHAR B\nENCODING 66\nSWIDTH 714 0\nDWIDTH 10 0\nBBX 10 14 0 -3\nBITMAP\n"
    "0000\n7F00\n6180\n6180\n7F00\n7F00\n6180\n6180\n6180\n7F00\n0000\n0000\n0000\n0000\n"
    "ENDCHAR\n"
    "ENDFONT\n";

TEST_F(TextOverlayTest, AFontWithoutOutlinesStillGivesPlainLetters) {
  const std::string path = testing::TempDir() + "/norvik_bitmap_" + std::to_string(getpid()) + ".bdf";
  std::ofstream(path) << s_szBitmapFont;
  {
    tTextOverlay overlay(m_width, m_height, path);
    // From here on the overlay has to manage without the file's path; the letters below are still
    // found and drawn.
    unlink(path.c_str());
    // 41 is the character code in hex: A is 65.
    EXPECT_GT(countLogged("FT Failed to compose Glyph 41 (A)"), 0u);
    const auto* a = overlay.findLetter('A');
    ASSERT_NE(a, nullptr);
    // The size from the BBX line, without the extra pixels a stroke adds to outline glyphs.
    EXPECT_EQ(a->m_size, glm::uvec2(10, 14));
    // DWIDTH 10 in 1/64 pixel: 10 * 64 = 640.
    EXPECT_EQ(a->m_advance, 640u);
    overlay.addText("ABA", 14.0f, s_vBlack, s_vGrey, 200, 60);
    const auto px = draw(overlay);
    screenshot("text_bitmap_font", px);
    const tBox box = ink(px);
    ASSERT_FALSE(box.empty());
    // Pen steps of 10 px; each glyph sets columns 1 to 8 of its 10.
    EXPECT_EQ(box.right - box.left, 28);
  }
}

}  // namespace
