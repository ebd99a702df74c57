// The command bar at the top of the main window: page "Control" with the off-line
// (playback) and on-line (receiver) buttons, page "3D View" with the view buttons,
// the playback-speed and frame-rate sliders and two check boxes. The main frame
// handles the clicks; every change of a button is queued to the ribbon as an event
// and carried out when the event loop delivers it, never while a click is being
// dispatched.
#pragma once

#include <wx/event.h>
#include <wx/ribbon/bar.h>
#include <wx/ribbon/buttonbar.h>

#include <cstdint>

class wxMyBtnEnableEvent;
class wxMyBtnReplaceEvent;
wxDECLARE_EVENT(wxMYEVT_RIBBON_BTN_ENABLE, wxMyBtnEnableEvent);
wxDECLARE_EVENT(wxMYEVT_RIBBON_BTN_REPLACE, wxMyBtnReplaceEvent);

class tRibbon : public wxRibbonBar {
 public:
  // The bars whose buttons change.
  enum class tBar : uint8_t { offline = 0, online = 1 };

  explicit tRibbon(wxWindow* parent);

  // Queued requests; each takes effect when the event loop delivers it.
  void setButtonState(tBar bar, int id, bool state);
  // The position is clamped to the bar's button count when it is carried out.
  void replaceBtn(tBar bar, int pos, int oldId, int newId, const wxString& label, const wxString& bitmapName);

  void enablePlaybackBtns(bool on);
  void enableOnlineBtns(bool on);
  void setOnlineBtnState(bool on);
  void changeStartBtn(bool showStart);
  void changeConnectBtn(bool showConnect);
  void changeLoggingToFileBtn(bool showStart);

  // The bitmap of a resource of the embedded bundle; a name that does not resolve is
  // logged and gives a blank 48x48 bitmap.
  static wxBitmap loadBitmap(const wxString& name);

  wxRibbonButtonBar* getBar(tBar bar) const;

 private:
  void onBtnEnable(wxMyBtnEnableEvent& event);
  void onBtnReplace(wxMyBtnReplaceEvent& event);
  wxRibbonButtonBar* barFromEvent(int bar) const;

  wxRibbonButtonBar* m_onlineBar = nullptr;
  wxRibbonButtonBar* m_offlineBar = nullptr;
};

// Enables or disables one button of a bar.
class wxMyBtnEnableEvent : public wxCommandEvent {
 public:
  wxMyBtnEnableEvent(int eventType = wxMYEVT_RIBBON_BTN_ENABLE, int id = 0) : wxCommandEvent(eventType, id) {}
  wxMyBtnEnableEvent(const wxMyBtnEnableEvent& other) = default;
  wxEvent* Clone() const override { return new wxMyBtnEnableEvent(*this); }

  int getBtnId() const { return m_btnId; }
  void setBtnId(int id) { m_btnId = id; }
  bool getBtnState() const { return m_btnState; }
  void setBtnState(bool state) { m_btnState = state; }
  tRibbon::tBar getBtnBar() const { return m_btnBar; }
  void setBtnBar(tRibbon::tBar bar) { m_btnBar = bar; }

 private:
  int m_btnId = 0;
  bool m_btnState = false;
  tRibbon::tBar m_btnBar = tRibbon::tBar::offline;
};

// Takes one button out of a bar and puts another in at a position.
class wxMyBtnReplaceEvent : public wxCommandEvent {
 public:
  wxMyBtnReplaceEvent(int eventType = wxMYEVT_RIBBON_BTN_REPLACE, int id = 0) : wxCommandEvent(eventType, id) {}
  wxMyBtnReplaceEvent(const wxMyBtnReplaceEvent& other) = default;
  wxEvent* Clone() const override { return new wxMyBtnReplaceEvent(*this); }

  int getBtnOldId() const { return m_oldId; }
  void setBtnOldId(int id) { m_oldId = id; }
  int getBtnNewId() const { return m_newId; }
  void setBtnNewId(int id) { m_newId = id; }
  unsigned getBtnPos() const { return m_pos; }
  void setBtnPos(unsigned pos) { m_pos = pos; }
  const wxString& getBtnBitmap() const { return m_bitmap; }
  void setBtnBitmap(const wxString& name) { m_bitmap = name; }
  const wxString& getBtnLabel() const { return m_label; }
  void setBtnLabel(const wxString& label) { m_label = label; }
  tRibbon::tBar getBtnBar() const { return m_btnBar; }
  void setBtnBar(tRibbon::tBar bar) { m_btnBar = bar; }

 private:
  int m_oldId = 0;
  int m_newId = 0;
  unsigned m_pos = 0;
  wxString m_bitmap;
  wxString m_label;
  tRibbon::tBar m_btnBar = tRibbon::tBar::offline;
};
