/*
 * Paints the ribbon's parts as flat rectangles with thin borders on top of the stock provider,
 * which still supplies the fonts, the bitmaps and the drawing of button contents. Each drawing
 * method gets a device context and a rectangle, lays down the background first and then puts text,
 * arrow or bitmap over it, so the order of steps within a method matters. Fixed colours come from
 * the constants, while button colours go through GetColour. scrollArrow only computes a shape,
 * which DrawScrollButton then fills.
 */
#include "art_msw10.h"

#include <wx/dc.h>
#include <wx/ribbon/bar.h>
#include <wx/ribbon/page.h>
#include <wx/ribbon/panel.h>

#include <memory>

namespace {

const wxColour s_cFill(245, 246, 247);
const wxColour s_cPageBorder(218, 219, 220);
const wxColour s_cWhite(255, 255, 255);
const wxColour s_cTabHoverFill(253, 253, 255);
const wxColour s_cTabHoverBorder(235, 236, 236);
const wxColour s_cPanelSeparator(226, 227, 228);
const wxColour s_cPanelLabel(90, 90, 90);
const wxColour s_cScrollHoverFill(232, 239, 247);
const wxColour s_cScrollHoverBorder(160, 205, 249);
const wxColour s_cScrollBorder(220, 220, 221);
const wxColour s_cScrollArrow(76, 96, 122);
const wxColour s_cToggleHoverBorder(171, 212, 254);
const wxColour s_cToggleHoverFill(241, 247, 254);

// Leaves its pen and brush set in the dc, so a caller that goes on to draw something else must
// choose its own first.
void fillRect(wxDC& dc, const wxRect& rect, const wxColour& fill, const wxColour& border) {
  dc.SetPen(wxPen(border));
  dc.SetBrush(wxBrush(fill));
  dc.DrawRectangle(rect);
}

}  // namespace

wxRibbonMSW10ArtProvider::wxRibbonMSW10ArtProvider() : wxRibbonMSWArtProvider(true) {}

// The six ids listed are answered with constants, so a colour set for one of them through the base
// does not change what is returned here.
wxColour wxRibbonMSW10ArtProvider::GetColour(int id) const {
  switch (id) {
    case wxRIBBON_ART_BUTTON_BAR_LABEL_COLOUR:
      return wxColour(60, 60, 60);
    case wxRIBBON_ART_BUTTON_BAR_HOVER_BORDER_COLOUR:
      return wxColour(170, 211, 254);
    case wxRIBBON_ART_BUTTON_BAR_HOVER_BACKGROUND_COLOUR:
      return wxColour(232, 239, 247);
    case wxRIBBON_ART_BUTTON_BAR_ACTIVE_BORDER_COLOUR:
      return wxColour(101, 166, 231);
    case wxRIBBON_ART_BUTTON_BAR_ACTIVE_BACKGROUND_COLOUR:
      return wxColour(207, 230, 254);
    case wxRIBBON_ART_BUTTON_BAR_LABEL_DISABLED_COLOUR:
      return wxColour(141, 141, 141);
    default:
      return wxRibbonMSWArtProvider::GetColour(id);
  }
}

void wxRibbonMSW10ArtProvider::DrawTabCtrlBackground(wxDC& dc, wxWindow*, const wxRect& rect) {
  fillRect(dc, rect, s_cWhite, s_cWhite);
}

void wxRibbonMSW10ArtProvider::DrawPageBackground(wxDC& dc, wxWindow*, const wxRect& rect) {
  fillRect(dc, rect, s_cFill, s_cPageBorder);
}

void wxRibbonMSW10ArtProvider::DrawButtonBarBackground(wxDC& dc, wxWindow*, const wxRect& rect) {
  fillRect(dc, rect, s_cFill, s_cFill);
}

void wxRibbonMSW10ArtProvider::DrawTab(wxDC& dc, wxWindow*, const wxRibbonPageTabInfo& tab) {
  const wxRect& r = tab.rect;
  if (r.height <= 2) return;
  // An idle tab gets no fill, so the strip behind it shows. Active is tested first and wins when
  // the tab is hovered too.
  if (tab.active || tab.hovered) {
    const wxColour& fill = tab.active ? s_cFill : s_cTabHoverFill;
    const wxColour& border = tab.active ? s_cPageBorder : s_cTabHoverBorder;
    fillRect(dc, r, fill, border);
    // The bottom edge in the fill colour, so the tab opens into the page below.
    dc.SetPen(wxPen(fill));
    // DrawLine leaves out its end point, so this covers just the columns between the two side
    // borders, and both stay visible down to the last row.
    dc.DrawLine(r.x + 1, r.GetBottom(), r.GetRight(), r.GetBottom());
  }

  const bool showIcons = (m_flags & wxRIBBON_BAR_SHOW_PAGE_ICONS) != 0;
  const bool showLabels = (m_flags & wxRIBBON_BAR_SHOW_PAGE_LABELS) != 0;
  const wxBitmap& icon = tab.page->GetIcon();
  if (showIcons && icon.IsOk()) {
    const wxSize iconSize = icon.GetScaledSize();
    int x = r.x + 4;
    if (!showLabels) x = static_cast<int>(r.x + (r.width - iconSize.x) / 2.0);
    const int y = static_cast<int>(r.y + 1 + (r.height - 1 - iconSize.y) / 2.0);
    dc.DrawBitmap(icon, x, y, true);
  }
  const wxString label = tab.page->GetLabel();
  if (showLabels && !label.empty()) {
    dc.SetFont(m_tab_label_font);
    dc.SetTextForeground(GetColour(wxRIBBON_ART_BUTTON_BAR_LABEL_COLOUR));
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    int textWidth = 0, textHeight = 0;
    dc.GetTextExtent(label, &textWidth, &textHeight);
    // The room left for the text: a tab 60 wide with a 16-pixel icon has 60 - 5 - 19 = 36 pixels,
    // starting at r.x + 22.
    int width = r.width - 5;
    int x = r.x + 3;
    if (showIcons && icon.IsOk()) {
      const int shift = static_cast<int>(icon.GetScaledWidth()) + 3;
      x += shift;
      width -= shift;
    }
    const int y = r.y + (r.height - textHeight) / 2;
    // Text that fits is centred in that room; wider text starts at its left end and is clipped on
    // the right, so the beginning of the label stays readable.
    if (textWidth < width) {
      dc.DrawText(label, x + (width - textWidth) / 2 + 1, y);
    } else {
      wxDCClipper clip(dc, x, r.y, width, r.height);
      dc.DrawText(label, x, y);
    }
  }
}

// Puts the tip two pixels off centre in the arrow's direction and the other two points three
// pixels behind it, one to either side. For a left arrow on a 13 by 20 button the tip is (4, 10)
// and the others are (7, 7) and (7, 13).
wxRibbonMSW10ArtProvider::tArrow wxRibbonMSW10ArtProvider::scrollArrow(const wxSize& size, long style) {
  const int w = size.x, h = size.y;
  const bool active = (style & wxRIBBON_SCROLL_BTN_ACTIVE) != 0;
  tArrow a;
  wxPoint tip;
  wxPoint d1, d2;  // offsets of the other two points from the tip
  switch (style & wxRIBBON_SCROLL_BTN_DIRECTION_MASK) {
    case wxRIBBON_SCROLL_BTN_LEFT:
      tip = wxPoint(w / 2 - 2, h / 2);
      d1 = wxPoint(3, -3);
      d2 = wxPoint(3, 3);
      break;
    case wxRIBBON_SCROLL_BTN_RIGHT:
      tip = wxPoint(w / 2 + 2, h / 2);
      d1 = wxPoint(-3, -3);
      d2 = wxPoint(-3, 3);
      break;
    case wxRIBBON_SCROLL_BTN_UP:
      tip = wxPoint(w / 2, h / 2 - 2);
      d1 = wxPoint(3, 3);
      d2 = wxPoint(-3, 3);
      break;
    default:  // down
      tip = wxPoint(w / 2, h / 2 + 2);
      d1 = wxPoint(-3, -3);
      d2 = wxPoint(3, -3);
      break;
  }
  // Pressed moves the tip down by one whatever the direction. The other points are offsets from
  // the tip, so doing this before they are computed moves the whole arrow.
  if (active) tip.y += 1;
  a.m_points[0] = tip;
  a.m_points[1] = tip + d1;
  a.m_points[2] = tip + d2;
  return a;
}

void wxRibbonMSW10ArtProvider::DrawScrollButton(wxDC& dc, wxWindow*, const wxRect& rectIn, long style) {
  wxRect rect = rectIn;
  // Held by pointer because only page buttons clip, yet the clip has to outlast the if block and
  // cover the fill and the arrow drawn below.
  std::unique_ptr<wxDCClipper> clip;
  if ((style & wxRIBBON_SCROLL_BTN_FOR_MASK) == wxRIBBON_SCROLL_BTN_FOR_PAGE) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(m_tab_ctrl_background_brush);
    dc.DrawRectangle(rectIn);
    clip = std::make_unique<wxDCClipper>(dc, rectIn);
    switch (style & wxRIBBON_SCROLL_BTN_DIRECTION_MASK) {
      // The top edge moves one row above the clip, which hides the top border, while the bottom
      // edge stays where it was.
      case wxRIBBON_SCROLL_BTN_UP:
        rect.x += 1;
        rect.y -= 1;
        rect.width -= 2;
        rect.height += 1;
        break;
      case wxRIBBON_SCROLL_BTN_DOWN:
        rect.x += 1;
        rect.width -= 2;
        rect.height -= 1;
        break;
      default:
        break;
    }
  }
  if (style & wxRIBBON_SCROLL_BTN_HOVERED)
    fillRect(dc, rect, s_cScrollHoverFill, s_cScrollHoverBorder);
  else
    fillRect(dc, rect, s_cFill, s_cScrollBorder);

  // Computed from the adjusted rectangle and drawn from its origin, so the arrow follows the
  // changes made for page buttons.
  tArrow arrow = scrollArrow(rect.GetSize(), style);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(s_cScrollArrow));
  dc.DrawPolygon(3, arrow.m_points, rect.x, rect.y, wxODDEVEN_RULE);
}

void wxRibbonMSW10ArtProvider::DrawPanelBackground(wxDC& dc, wxRibbonPanel* wnd, const wxRect& rect) {
  fillRect(dc, rect, s_cFill, s_cFill);
  dc.SetPen(wxPen(s_cPanelSeparator));
  dc.DrawLine(rect.GetRight(), rect.y + 2, rect.GetRight(), rect.GetBottom());

  // The font has to be in place before any measuring below, since GetTextExtent uses the font
  // currently set in the dc.
  dc.SetFont(m_panel_label_font);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(s_cFill));
  dc.SetTextForeground(s_cPanelLabel);

  const wxString label = wnd->GetLabel();
  const wxSize textSize = dc.GetTextExtent(label);
  wxRect strip(rect.x, rect.GetBottom() - textSize.y, rect.width, textSize.y);
  // Copied before the button's 13 pixels are taken off, so the fill behind the label spans the
  // full panel width.
  const wxRect background = strip;
  const bool hasExtButton = wnd->HasExtButton();
  if (hasExtButton) strip.width -= 13;

  wxString shown = shortenLabel(label, strip.width, [&](const wxString& t) { return dc.GetTextExtent(t).x; });
  // An empty label ends up here too; it is then drawn as empty text, which shows nothing.
  const bool clipped = shown.empty();
  if (clipped) shown = label;

  dc.DrawRectangle(background);
  const wxSize shownSize = dc.GetTextExtent(shown);
  if (clipped) {
    wxDCClipper clip(dc, strip);
    dc.DrawText(shown, strip.x, strip.y + (strip.height - shownSize.y) / 2);
  } else {
    dc.DrawText(shown, strip.x + (strip.width - shownSize.x) / 2, strip.y + (strip.height - shownSize.y) / 2);
  }

  if (hasExtButton) {
    // For a panel 100 wide at x = 0 the strip is 87 wide and its last column is 86, so the button
    // covers columns 86 to 98 and leaves the separator's column 99 free.
    const int bx = strip.GetRight(), by = strip.GetBottom();
    if (wnd->IsExtButtonHovered()) {
      dc.SetPen(m_panel_hover_button_border_pen);
      dc.SetBrush(m_panel_hover_button_background_brush);
      dc.DrawRoundedRectangle(bx, by - 13, 13, 13, 1.0);
      dc.DrawBitmap(m_panel_extension_bitmap[1], bx + 3, by - 10, true);
    } else {
      dc.DrawBitmap(m_panel_extension_bitmap[0], bx + 3, by - 10, true);
    }
  }
}

void wxRibbonMSW10ArtProvider::DrawButtonBarButton(wxDC& dc, wxWindow*, const wxRect& rect, wxRibbonButtonKind kind,
                                                   long state, const wxString& label, const wxBitmap& bitmapLarge,
                                                   const wxBitmap& bitmapSmall) {
  if (kind == wxRIBBON_BUTTON_TOGGLE) {
    // Drawn as a normal button; toggled on, pressed shows as not pressed and the
    // other way round. A toggle button has no drop-down part, so only the normal
    // part's pressed bit is flipped: flipping the drop-down one too would leave a
    // pressed bit set either way.
    kind = wxRIBBON_BUTTON_NORMAL;
    if (state & wxRIBBON_BUTTONBAR_BUTTON_TOGGLED) state ^= wxRIBBON_BUTTONBAR_BUTTON_NORMAL_ACTIVE;
  }
  // Each mask covers both the normal and the drop-down part, so pointing at either one colours the
  // whole button. With none of these bits set, the bar's background stays as it is.
  if (state & (wxRIBBON_BUTTONBAR_BUTTON_HOVER_MASK | wxRIBBON_BUTTONBAR_BUTTON_ACTIVE_MASK)) {
    // Hover wins over pressed.
    if (state & wxRIBBON_BUTTONBAR_BUTTON_HOVER_MASK)
      fillRect(dc, rect, GetColour(wxRIBBON_ART_BUTTON_BAR_HOVER_BACKGROUND_COLOUR),
               GetColour(wxRIBBON_ART_BUTTON_BAR_HOVER_BORDER_COLOUR));
    else
      fillRect(dc, rect, GetColour(wxRIBBON_ART_BUTTON_BAR_ACTIVE_BACKGROUND_COLOUR),
               GetColour(wxRIBBON_ART_BUTTON_BAR_ACTIVE_BORDER_COLOUR));
  }
  dc.SetFont(GetFont(wxRIBBON_ART_BUTTON_BAR_LABEL_FONT));
  // The base draws the label in its own two label colours: keep them ours.
  m_button_bar_label_colour = GetColour(wxRIBBON_ART_BUTTON_BAR_LABEL_COLOUR);
  m_button_bar_label_disabled_colour = GetColour(wxRIBBON_ART_BUTTON_BAR_LABEL_DISABLED_COLOUR);
  dc.SetTextForeground((state & wxRIBBON_BUTTONBAR_BUTTON_DISABLED) ? m_button_bar_label_disabled_colour
                                                                    : m_button_bar_label_colour);
  DrawButtonBarButtonForeground(dc, rect, kind, state, label, bitmapLarge, bitmapSmall);
}

void wxRibbonMSW10ArtProvider::DrawToggleButton(wxDC& dc, wxRibbonBar* wnd, const wxRect& rect,
                                                wxRibbonDisplayMode mode) {
  // The page background goes under the button first, because the bitmaps are drawn with
  // transparency and a button that is not hovered gets no fill of its own.
  DrawPartialPageBackground(dc, wnd, rect, false);
  wxDCClipper clip(dc, rect);
  const bool hovered = wnd->IsToggleButtonHovered();
  if (hovered) fillRect(dc, rect, s_cToggleHoverFill, s_cToggleHoverBorder);
  const int which = hovered ? 1 : 0;
  switch (mode) {
    case wxRIBBON_BAR_PINNED:
      dc.DrawBitmap(m_ribbon_toggle_up_bitmap[which], rect.x + 7, rect.y + 6, true);
      break;
    case wxRIBBON_BAR_MINIMIZED:
      dc.DrawBitmap(m_ribbon_toggle_down_bitmap[which], rect.x + 7, rect.y + 6, true);
      break;
    case wxRIBBON_BAR_EXPANDED:
      dc.DrawBitmap(m_ribbon_toggle_pin_bitmap[which], rect.x + 4, rect.y + 5, true);
      break;
    default:
      break;
  }
}
