// The ribbon's queued button requests and its flat art provider, drawn into memory.
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/ribbon/page.h>
#include <wx/ribbon/panel.h>

#include "art_msw10.h"
#include "core/window_ids.h"
#include "gui_harness.h"
#include "wx_test.h"

namespace {

// Checks the ribbon's queued button requests through the application's main frame, and the art
// provider by drawing into memory bitmaps. The request tests call the ribbon's methods, then
// compare the button order, enabled states and window title, and put replaced buttons back before
// they end. The art tests need no visible output: they paint on a canvas prefilled with a sentinel
// colour, so a pixel that still has that colour was never drawn on. Drawing has to be finished
// before the first pixel is read, because reading takes the bitmap away from its device context.
class Ribbon : public nGuiTest::tGuiTest {};
class RibbonArt : public nGuiTest::tGuiTest {};

using tBar = tRibbon::tBar;

// Far from the greys and blues the art provider is expected to paint, so an untouched pixel cannot
// pass for a drawn one within the tolerance of near().
const wxColour s_cSentinel(12, 200, 34);

// A canvas filled with the sentinel colour; pixel() reads what was drawn.
class tCanvas {
 public:
  // The bitmap is made first and then selected into the DC, which relies on the order in which the
  // members are declared.
  tCanvas(int w, int h) : m_bitmap(w, h, 24), m_dc(m_bitmap) {
    m_dc.SetBackground(wxBrush(s_cSentinel));
    m_dc.Clear();
  }
  wxDC& dc() { return m_dc; }
  // The first call deselects the bitmap, since it should not be converted while a DC still holds
  // it, and keeps the image for later calls. Whatever is drawn through dc() after that no longer
  // reaches the picture, so finish drawing first.
  wxColour pixel(int x, int y) {
    if (!m_image.IsOk()) {
      m_dc.SelectObject(wxNullBitmap);
      m_image = m_bitmap.ConvertToImage();
    }
    return wxColour(m_image.GetRed(x, y), m_image.GetGreen(x, y), m_image.GetBlue(x, y));
  }
  // The darkest pixel in a rectangle (text ink on a light background).
  wxColour darkest(const wxRect& r) {
    // Starts at white, so an area without anything darker gives white back.
    wxColour best(255, 255, 255);
    for (int y = r.y; y < r.GetBottom(); ++y)
      for (int x = r.x; x < r.GetRight(); ++x) {
        wxColour c = pixel(x, y);
        // Darkness is the plain sum of the three channels, and on a tie the pixel found first
        // stays. The ink (60, 60, 60) counts 180 and the panel colour (245, 246, 247) counts 738.
        if (c.Red() + c.Green() + c.Blue() < best.Red() + best.Green() + best.Blue()) best = c;
      }
    return best;
  }

 private:
  // Must stay declared before m_dc: it is then built earlier and destroyed later than the DC that
  // has it selected.
  wxBitmap m_bitmap;
  wxMemoryDC m_dc;
  wxImage m_image;
};

::testing::AssertionResult near(const wxColour& got, const wxColour& want, int tolerance = 3) {
  // Each channel has to be within the tolerance by itself; a large error in one is not averaged
  // away by the others. The channels are promoted to int before the subtraction, so a negative
  // difference is handled by abs().
  if (std::abs(got.Red() - want.Red()) <= tolerance && std::abs(got.Green() - want.Green()) <= tolerance &&
      std::abs(got.Blue() - want.Blue()) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.GetAsString(wxC2S_CSS_SYNTAX).utf8_string() << ", want "
                                       << want.GetAsString(wxC2S_CSS_SYNTAX).utf8_string();
}

// The page whose pointer the art provider's drawing calls get as their window argument. It belongs
// to the running frame, so callers must not delete it.
wxRibbonPage* controlPage() {
  tRibbon* ribbon = nGuiTest::frame().getRibbon();
  return ribbon->GetPage(0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Queued requests

TEST_F(Ribbon, EventsCopyEveryField) {
  // wxWidgets stores a Clone() of an event when it is queued, so a field that the copy leaves out
  // would be lost between request and delivery. Every value set here is read back from the clone
  // alone.
  wxMyBtnEnableEvent enable(wxMYEVT_RIBBON_BTN_ENABLE, ID_RIBBON);
  enable.setBtnId(7024);
  enable.setBtnState(true);
  enable.setBtnBar(tBar::online);
  std::unique_ptr<wxEvent> enableCopy(enable.Clone());
  // Were Clone() inherited from a base event class, the copy would have the base type and this
  // cast would give null; the ASSERT stops the test before it is used.
  auto* e = dynamic_cast<wxMyBtnEnableEvent*>(enableCopy.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetEventType(), wxMYEVT_RIBBON_BTN_ENABLE);
  EXPECT_EQ(e->GetId(), ID_RIBBON);
  EXPECT_EQ(e->getBtnId(), 7024);
  EXPECT_TRUE(e->getBtnState());
  EXPECT_EQ(e->getBtnBar(), tBar::online);

  // The two ids differ, 7021 and 7022, so a copy that mixes up old and new is noticed.
  wxMyBtnReplaceEvent replace(wxMYEVT_RIBBON_BTN_REPLACE, ID_RIBBON);
  replace.setBtnOldId(7021);
  replace.setBtnNewId(7022);
  replace.setBtnPos(3);
  replace.setBtnBitmap("IMG_ONLINE_DISCONNECT");
  replace.setBtnLabel("Disconnect");
  replace.setBtnBar(tBar::online);
  std::unique_ptr<wxEvent> replaceCopy(replace.Clone());
  auto* r = dynamic_cast<wxMyBtnReplaceEvent*>(replaceCopy.get());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetEventType(), wxMYEVT_RIBBON_BTN_REPLACE);
  EXPECT_EQ(r->getBtnOldId(), 7021);
  EXPECT_EQ(r->getBtnNewId(), 7022);
  EXPECT_EQ(r->getBtnPos(), 3u);
  EXPECT_EQ(r->getBtnBitmap(), "IMG_ONLINE_DISCONNECT");
  EXPECT_EQ(r->getBtnLabel(), "Disconnect");
  EXPECT_EQ(r->getBtnBar(), tBar::online);
}

TEST_F(Ribbon, RequestsTakeEffectOnlyWhenDelivered) {
  tRibbon* ribbon = nGuiTest::frame().getRibbon();
  ribbon->changeStartBtn(false);
  // Nothing changes until the event loop runs.
  EXPECT_NE(ribbon->getBar(tBar::offline)->GetItemById(ID_OFFLINE_START), nullptr);
  // By the time buttonIds() answers, the request has been delivered: Pause stands at index 1,
  // where Start was.
  EXPECT_EQ(nGuiTest::buttonIds(tBar::offline), (std::vector<int>{ID_OFFLINE_OPEN, ID_OFFLINE_PAUSE, ID_OFFLINE_STOP}));
  // A freshly inserted button is enabled, though Pause was never enabled.
  EXPECT_TRUE(nGuiTest::drawnButton(ID_OFFLINE_PAUSE)->enabled());
  // Showing what is already shown changes nothing.
  ribbon->changeStartBtn(false);
  EXPECT_EQ(nGuiTest::buttonIds(tBar::offline), (std::vector<int>{ID_OFFLINE_OPEN, ID_OFFLINE_PAUSE, ID_OFFLINE_STOP}));
  // An enable request for a button that is not in the bar does nothing.
  ribbon->setButtonState(tBar::offline, ID_OFFLINE_START, true);
  // The button exists, but in the offline bar. A request addressed to the online bar must not
  // reach it, so Pause stays enabled.
  ribbon->setButtonState(tBar::online, ID_OFFLINE_PAUSE, false);
  EXPECT_TRUE(nGuiTest::drawnButton(ID_OFFLINE_PAUSE)->enabled());
  ribbon->changeStartBtn(true);
  EXPECT_EQ(nGuiTest::buttonIds(tBar::offline), (std::vector<int>{ID_OFFLINE_OPEN, ID_OFFLINE_START, ID_OFFLINE_STOP}));
}

TEST_F(Ribbon, ReplaceClampsThePositionAndSurvivesAMissingBitmap) {
  tRibbon* ribbon = nGuiTest::frame().getRibbon();
  nTest::tLogCapture log(true);
  // Once Start is removed, Open and Stop are left, so position 99 is past the end and Pause is
  // appended as the third button. The unknown bitmap name costs one log line but does not keep the
  // button from being inserted with its label.
  ribbon->replaceBtn(tBar::offline, 99, ID_OFFLINE_START, ID_OFFLINE_PAUSE, "Pause", "IMG_NO_SUCH_BITMAP");
  EXPECT_EQ(nGuiTest::buttonIds(tBar::offline), (std::vector<int>{ID_OFFLINE_OPEN, ID_OFFLINE_STOP, ID_OFFLINE_PAUSE}));
  EXPECT_EQ(log.count("Ribbon bitmap 'IMG_NO_SUCH_BITMAP' not found"), 1u);
  EXPECT_EQ(nGuiTest::drawnButton(ID_OFFLINE_PAUSE)->m_label, "Pause");

  // The fallback for an unknown name is a valid 48x48 bitmap with alpha, transparent at the
  // sampled centre, so callers can use it like a found icon. This direct lookup logs the second
  // line counted below.
  const wxBitmap blank = tRibbon::loadBitmap("IMG_NO_SUCH_BITMAP");
  ASSERT_TRUE(blank.IsOk());
  EXPECT_EQ(blank.GetSize(), wxSize(48, 48));
  const wxImage image = blank.ConvertToImage();
  ASSERT_TRUE(image.HasAlpha());
  EXPECT_EQ(image.GetAlpha(24, 24), 0);
  for (const char* name :
       {"IMG_OFFLINE_OPEN", "IMG_OFFLINE_START", "IMG_OFFLINE_STOP", "IMG_OFFLINE_PAUSE", "IMG_ONLINE_CONNECT",
        "IMG_ONLINE_DISCONNECT", "IMG_ONLINE_FIRMWARE", "IMG_ADSB_RESET_VIEW", "IMG_ADSB_TOGGLE_TABLE",
        "IMG_ADSB_POSITION", "IMG_SETTINGS", "IMG_ONLINE_START_LOG_TO_FILE", "IMG_ONLINE_STOP_LOG_TO_FILE"}) {
    // An icon that is missing would still have this size and an alpha channel because of the
    // fallback. It is the log count after the loop, still 2, that proves these names were found.
    const wxImage icon = tRibbon::loadBitmap(name).ConvertToImage();
    EXPECT_EQ(icon.GetSize(), wxSize(48, 48)) << name;
    EXPECT_TRUE(icon.HasAlpha()) << name;
  }
  EXPECT_EQ(log.count("Ribbon bitmap"), 2u);  // one line for each lookup that failed

  // A bar that does not exist is ignored.
  ribbon->replaceBtn(static_cast<tBar>(7), 0, ID_OFFLINE_OPEN, ID_OFFLINE_START, "Start", "IMG_OFFLINE_START");
  ribbon->setButtonState(static_cast<tBar>(7), ID_OFFLINE_OPEN, false);
  // Had the requests for bar 7 fallen through to the offline bar, Open would have been replaced by
  // Start at index 0 or been disabled.
  EXPECT_EQ(nGuiTest::buttonIds(tBar::offline), (std::vector<int>{ID_OFFLINE_OPEN, ID_OFFLINE_STOP, ID_OFFLINE_PAUSE}));
  EXPECT_TRUE(nGuiTest::drawnButton(ID_OFFLINE_OPEN)->enabled());
  // Puts Start back at index 1 in place of Pause, which restores the order Open, Start, Stop.
  ribbon->replaceBtn(tBar::offline, 1, ID_OFFLINE_PAUSE, ID_OFFLINE_START, "Start", "IMG_OFFLINE_START");
}

TEST_F(Ribbon, DisablingTheDeviceButtonsResetsTheTitleAtOnce) {
  tMyFrame& frame = nGuiTest::frame();
  frame.SetTitle("[/dev/ttyUSB0 @ 115200] Norvik ver. 1.24.1");
  frame.getRibbon()->enablePlaybackBtns(true);
  EXPECT_EQ(frame.GetTitle(), s_szAppTitle);  // before any queued request is delivered
  frame.SetTitle("x");
  // Unlike the playback call above, this one must leave the title alone: the "x" is still there
  // afterwards.
  frame.getRibbon()->setOnlineBtnState(false);
  EXPECT_EQ(frame.GetTitle(), "x");
}

// ---------------------------------------------------------------------------
// Art provider

TEST_F(RibbonArt, AnswersItsSixColoursAndLeavesTheRestToTheBase) {
  wxRibbonMSW10ArtProvider art;
  // A plain base provider serves as the reference, so the inherited colours are compared with what
  // the toolkit answers instead of with copied numbers.
  wxRibbonMSWArtProvider base(true);
  const std::pair<int, wxColour> own[] = {
      {wxRIBBON_ART_BUTTON_BAR_LABEL_COLOUR, wxColour(60, 60, 60)},
      {wxRIBBON_ART_BUTTON_BAR_HOVER_BORDER_COLOUR, wxColour(170, 211, 254)},
      {wxRIBBON_ART_BUTTON_BAR_HOVER_BACKGROUND_COLOUR, wxColour(232, 239, 247)},
      {wxRIBBON_ART_BUTTON_BAR_ACTIVE_BORDER_COLOUR, wxColour(101, 166, 231)},
      {wxRIBBON_ART_BUTTON_BAR_ACTIVE_BACKGROUND_COLOUR, wxColour(207, 230, 254)},
      {wxRIBBON_ART_BUTTON_BAR_LABEL_DISABLED_COLOUR, wxColour(141, 141, 141)},
  };
  for (auto [id, colour] : own) EXPECT_EQ(art.GetColour(id), colour) << id;
  for (int id : {wxRIBBON_ART_TAB_LABEL_COLOUR, wxRIBBON_ART_PAGE_BORDER_COLOUR,
                 wxRIBBON_ART_TOOL_ACTIVE_BACKGROUND_TOP_COLOUR, wxRIBBON_ART_PANEL_LABEL_COLOUR})
    EXPECT_EQ(art.GetColour(id), base.GetColour(id)) << id;
}

TEST_F(RibbonArt, PageAndButtonFills) {
  wxRibbonMSW10ArtProvider art;
  {
    tCanvas canvas(40, 30);
    art.DrawPageBackground(canvas.dc(), controlPage(), wxRect(0, 0, 40, 30));
    // The corner, the left edge and the top edge carry the border colour; the last sample lies
    // well inside and shows the fill.
    EXPECT_TRUE(near(canvas.pixel(0, 0), wxColour(218, 219, 220)));
    EXPECT_TRUE(near(canvas.pixel(0, 15), wxColour(218, 219, 220)));
    EXPECT_TRUE(near(canvas.pixel(20, 0), wxColour(218, 219, 220)));
    EXPECT_TRUE(near(canvas.pixel(20, 15), wxColour(245, 246, 247)));
  }

  struct tCase {
    wxRibbonButtonKind m_kind;
    long m_state;
    wxColour m_fill, m_border;  // sentinel: no background of its own
  };
  const wxColour hoverFill(232, 239, 247), hoverBorder(170, 211, 254);
  const wxColour activeFill(207, 230, 254), activeBorder(101, 166, 231);
  // For a toggle button, pressed (0x20) and toggled (0x100) cancel each other: either one alone
  // gives the active look, both together give no background. Rows that expect the sentinel require
  // the button to leave the canvas untouched.
  const tCase cases[] = {
      {wxRIBBON_BUTTON_NORMAL, 0x08, hoverFill, hoverBorder},
      {wxRIBBON_BUTTON_NORMAL, 0x20, activeFill, activeBorder},
      {wxRIBBON_BUTTON_NORMAL, 0x28, hoverFill, hoverBorder},  // hover wins over pressed
      {wxRIBBON_BUTTON_NORMAL, 0x00, s_cSentinel, s_cSentinel},
      {wxRIBBON_BUTTON_TOGGLE, 0x100 | 0x20, s_cSentinel, s_cSentinel},  // toggled inverts pressed
      {wxRIBBON_BUTTON_TOGGLE, 0x20, activeFill, activeBorder},
      {wxRIBBON_BUTTON_TOGGLE, 0x100, activeFill, activeBorder},
  };
  // A fully transparent icon with an empty label leaves just the button's background to be
  // sampled.
  wxImage transparent(32, 32);
  transparent.InitAlpha();
  std::fill_n(transparent.GetAlpha(), 32 * 32, 0);
  const wxBitmap icon(transparent);
  wxWindow* bar = nGuiTest::barOf(ID_OFFLINE_OPEN);
  for (const tCase& c : cases) {
    tCanvas canvas(60, 70);
    art.DrawButtonBarButton(canvas.dc(), bar, wxRect(0, 0, 60, 70), c.m_kind,
                            c.m_state | wxRIBBON_BUTTONBAR_BUTTON_LARGE, "", icon, icon);
    // (3, 3) lies inside the border; (0, 35) is on the left edge at half height, away from the
    // corners.
    EXPECT_TRUE(near(canvas.pixel(3, 3), c.m_fill)) << "state " << c.m_state;
    EXPECT_TRUE(near(canvas.pixel(0, 35), c.m_border)) << "state " << c.m_state;
  }

  // Label ink: enabled and disabled.
  for (auto [state, ink] : {std::make_pair(0L, wxColour(60, 60, 60)), std::make_pair(0x80L, wxColour(141, 141, 141))}) {
    tCanvas canvas(60, 70);
    // The sentinel must go here: its channels add up to 246, less than the 423 of the disabled ink
    // (141, 141, 141), so darkest() would return it instead of the text.
    canvas.dc().SetBackground(wxBrush(wxColour(245, 246, 247)));
    canvas.dc().Clear();
    art.DrawButtonBarButton(canvas.dc(), bar, wxRect(0, 0, 60, 70), wxRIBBON_BUTTON_NORMAL,
                            state | wxRIBBON_BUTTONBAR_BUTTON_LARGE, "HHHH", icon, icon);
    // The tolerance is wider than for fills because smoothed text blends its ink with the
    // background.
    EXPECT_TRUE(near(canvas.darkest(wxRect(0, 0, 60, 70)), ink, 12)) << "state " << state;
  }
}

TEST_F(RibbonArt, ScrollArrows) {
  using tArrow = wxRibbonMSW10ArtProvider::tArrow;
  struct tCase {
    wxSize m_size;
    long m_style;
    wxPoint m_points[3];
  };
  // The tip comes first. In a 12x20 button the centre is (6, 10): the right arrow has its tip 2
  // further at x = 8 and its base 1 back at x = 5, reaching 3 up and down. The active style moves
  // the whole arrow down by 1.
  const tCase cases[] = {
      {{12, 20}, wxRIBBON_SCROLL_BTN_RIGHT, {{8, 10}, {5, 7}, {5, 13}}},
      {{12, 20}, wxRIBBON_SCROLL_BTN_LEFT, {{4, 10}, {7, 7}, {7, 13}}},
      {{20, 12}, wxRIBBON_SCROLL_BTN_UP, {{10, 4}, {13, 7}, {7, 7}}},
      {{20, 12}, wxRIBBON_SCROLL_BTN_DOWN, {{10, 8}, {7, 5}, {13, 5}}},
      {{20, 12}, wxRIBBON_SCROLL_BTN_UP | wxRIBBON_SCROLL_BTN_ACTIVE, {{10, 5}, {13, 8}, {7, 8}}},
  };
  for (const tCase& c : cases) {
    const tArrow a = wxRibbonMSW10ArtProvider::scrollArrow(c.m_size, c.m_style);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.m_points[i], c.m_points[i]) << "style " << c.m_style << " point " << i;
  }

  wxRibbonMSW10ArtProvider art;
  tCanvas canvas(40, 40);
  art.DrawScrollButton(canvas.dc(), controlPage(), wxRect(10, 10, 12, 20), wxRIBBON_SCROLL_BTN_RIGHT);
  // The button starts at (10, 10), so the arrow's corners are (18, 20), (15, 17) and (15, 23), and
  // (16, 20) falls inside. The last sample, (5, 5), is outside the button and must stay unpainted.
  EXPECT_TRUE(near(canvas.pixel(10 + 6, 10 + 10), wxColour(76, 96, 122)));  // inside the arrow
  EXPECT_TRUE(near(canvas.pixel(10 + 2, 10 + 3), wxColour(245, 246, 247)));
  EXPECT_TRUE(near(canvas.pixel(10, 10), wxColour(220, 220, 221)));
  EXPECT_TRUE(near(canvas.pixel(5, 5), s_cSentinel));
}

TEST_F(RibbonArt, PanelLabelsAreShortenedOrClipped) {
  // A fixed 7 pixels for each character makes the expected cuts independent of the installed
  // fonts.
  auto sevenEach = [](const wxString& t) { return static_cast<int>(t.length()) * 7; };
  // The full label has 16 characters, 112 pixels, and just fits in 112. At 111 there is room for
  // 15, which is 12 of the label and three dots. Three characters with dots need 42, so at 40 the
  // result is empty.
  const std::tuple<const char*, int, const char*> cases[] = {
      {"Playback options", 200, "Playback options"},
      {"Playback options", 112, "Playback options"},
      {"Playback options", 111, "Playback opt..."},
      {"Playback options", 70, "Playbac..."},
      {"Playback options", 42, "Pla..."},
      {"Playback options", 40, ""},  // not even three characters fit: drawn clipped
      {"View", 20, ""},
  };
  for (auto [label, width, shown] : cases)
    EXPECT_EQ(wxRibbonMSW10ArtProvider::shortenLabel(label, width, sevenEach), shown) << label << " in " << width;
}

// A clipped tab label must not leave its clipping behind: the next tab drawn on the
// same DC shows.
TEST_F(RibbonArt, ClippedTabLeavesNoClippingBehind) {
  wxRibbonMSW10ArtProvider art;
  art.SetFlags(wxRIBBON_BAR_SHOW_PAGE_LABELS);
  tCanvas canvas(120, 30);
  wxRibbonPageTabInfo tab;
  tab.page = controlPage();
  tab.active = true;
  tab.rect = wxRect(2, 2, 12, 24);  // far too narrow for "Control"
  art.DrawTab(canvas.dc(), nGuiTest::frame().getRibbon(), tab);
  // Starts at x = 40, beyond the first tab's right edge. If that tab's clipping were still set,
  // nothing would be painted here and the samples would show the sentinel.
  tab.rect = wxRect(40, 2, 70, 24);
  art.DrawTab(canvas.dc(), nGuiTest::frame().getRibbon(), tab);
  EXPECT_TRUE(near(canvas.pixel(40, 10), wxColour(218, 219, 220)));
  EXPECT_TRUE(near(canvas.pixel(43, 5), wxColour(245, 246, 247)));
  // And the label of the second tab was drawn.
  EXPECT_TRUE(near(canvas.darkest(wxRect(41, 3, 68, 22)), wxColour(60, 60, 60), 25));

  // The same for a panel whose label is clipped.
  tCanvas panels(200, 80);
  wxRibbonPanel* panel = dynamic_cast<wxRibbonPanel*>(nGuiTest::barOf(ID_OFFLINE_OPEN)->GetParent());
  ASSERT_NE(panel, nullptr);
  art.DrawPanelBackground(panels.dc(), panel, wxRect(0, 0, 20, 80));
  // The page is drawn after the panel and from x = 100, outside the panel's 20 pixels, so clipping
  // left over from the panel would suppress it.
  art.DrawPageBackground(panels.dc(), controlPage(), wxRect(100, 0, 100, 80));
  EXPECT_TRUE(near(panels.pixel(150, 40), wxColour(245, 246, 247)));
  EXPECT_TRUE(near(panels.pixel(100, 40), wxColour(218, 219, 220)));
}
