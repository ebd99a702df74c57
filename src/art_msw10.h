// The ribbon's flat look: solid light-grey fills, thin grey borders, flat blue hover
// and pressed states, no gradients and no rounded corners. Sizes, fonts, label and
// bitmap layout and every other colour stay with the stock provider.
#pragma once

#include <wx/ribbon/art.h>

class wxRibbonMSW10ArtProvider : public wxRibbonMSWArtProvider {
 public:
  wxRibbonMSW10ArtProvider();

  // Answers the button-bar label, hover, pressed and disabled-label colours; every
  // other setting is the base's.
  wxColour GetColour(int id) const override;

  void DrawTabCtrlBackground(wxDC& dc, wxWindow* wnd, const wxRect& rect) override;
  void DrawTab(wxDC& dc, wxWindow* wnd, const wxRibbonPageTabInfo& tab) override;
  void DrawPageBackground(wxDC& dc, wxWindow* wnd, const wxRect& rect) override;
  void DrawScrollButton(wxDC& dc, wxWindow* wnd, const wxRect& rect, long style) override;
  void DrawPanelBackground(wxDC& dc, wxRibbonPanel* wnd, const wxRect& rect) override;
  void DrawButtonBarBackground(wxDC& dc, wxWindow* wnd, const wxRect& rect) override;
  void DrawButtonBarButton(wxDC& dc, wxWindow* wnd, const wxRect& rect, wxRibbonButtonKind kind, long state,
                           const wxString& label, const wxBitmap& bitmapLarge, const wxBitmap& bitmapSmall) override;
  void DrawToggleButton(wxDC& dc, wxRibbonBar* wnd, const wxRect& rect, wxRibbonDisplayMode mode) override;

  // The three points of a scroll button's arrow, relative to the button's origin.
  struct tArrow {
    wxPoint m_points[3];
  };
  static tArrow scrollArrow(const wxSize& size, long style);

  // The panel label as drawn into a strip of the given width: the full label when it
  // fits, else the longest "first n characters..." (n >= 3) that fits; empty when not
  // even three characters fit (the full label is then drawn clipped). measure gives
  // a text's width.
  template <class M>
  static wxString shortenLabel(const wxString& label, int width, M measure) {
    if (measure(label) <= width) return label;
    if (measure(label.Left(3) + "...") > width) return wxString();
    for (size_t n = label.length() - 1; n > 3; --n) {
      wxString text = label.Left(n) + "...";
      if (measure(text) <= width) return text;
    }
    return label.Left(3) + "...";
  }
};
