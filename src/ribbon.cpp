/*
 * Builds a two-page command bar and changes its buttons through queued events. The change methods
 * only fill an event and queue it to the ribbon; onBtnEnable and onBtnReplace later apply it to
 * the bar that barFromEvent picks. Events arrive in the order they were queued, and the methods
 * that switch a whole mode depend on that: they first bring back the Start or Connect button, then
 * set button states by id.
 */
#include "ribbon.h"

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/ribbon/page.h>
#include <wx/ribbon/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

#include "art_msw10.h"
#include "core/main_window.h"
#include "core/window_ids.h"

wxDEFINE_EVENT(wxMYEVT_RIBBON_BTN_ENABLE, wxMyBtnEnableEvent);
wxDEFINE_EVENT(wxMYEVT_RIBBON_BTN_REPLACE, wxMyBtnReplaceEvent);

namespace {

constexpr int s_iBitmapSize = 48;
const wxColour s_cControlBackground(245, 246, 247);

struct tButtonDef {
  int m_id;
  const char* m_label;
  const char* m_bitmap;
};

// Order matters: changeStartBtn puts its button in at index 1, the place of Start here.
const tButtonDef s_aOfflineButtons[] = {
    {ID_OFFLINE_OPEN, "Open", "IMG_OFFLINE_OPEN"},
    {ID_OFFLINE_START, "Start", "IMG_OFFLINE_START"},
    {ID_OFFLINE_STOP, "Stop", "IMG_OFFLINE_STOP"},
};
// changeConnectBtn counts on index 0 and changeLoggingToFileBtn on index 3, so reordering this
// table means changing those numbers too.
const tButtonDef s_aOnlineButtons[] = {
    {ID_ONLINE_CONNECT, "Connect", "IMG_ONLINE_CONNECT"},
    {ID_SETTINGS, "Settings", "IMG_SETTINGS"},
    {ID_ONLINE_FIRMWARE, "Firmware", "IMG_ONLINE_FIRMWARE"},
    {ID_ONLINE_START_LOG_TO_FILE, "Log to file", "IMG_ONLINE_START_LOG_TO_FILE"},
};
const tButtonDef s_aViewButtons[] = {
    {ID_ADSB_TOGGLE_TABLE, "Toggle table", "IMG_ADSB_TOGGLE_TABLE"},
    {ID_ADSB_RESET_VIEW, "Reset view", "IMG_ADSB_RESET_VIEW"},
    {ID_ADSB_POSITION, "Pick position", "IMG_ADSB_POSITION"},
};

// N is deduced from the table, so the loop covers it whole without a separate count. The page owns
// the panel and the panel owns the bar; the returned pointer must not be deleted.
template <size_t N>
wxRibbonButtonBar* addButtonBar(wxRibbonPage* page, const char* title, long panelStyle, const tButtonDef (&defs)[N]) {
  auto* panel = new wxRibbonPanel(page, wxID_ANY, title, wxNullBitmap, wxDefaultPosition, wxDefaultSize, panelStyle);
  auto* bar = new wxRibbonButtonBar(panel);
  for (const tButtonDef& d : defs) bar->AddButton(d.m_id, d.m_label, tRibbon::loadBitmap(d.m_bitmap), wxEmptyString);
  return bar;
}

// Hands back the same pointer with its own type, so a new control can be coloured in place and
// still be used as a wxSlider.
template <class T>
T* flat(T* control) {
  control->SetBackgroundColour(s_cControlBackground);
  return control;
}

// One row of the playback options: a label, a stretch spacer and a slider.
void addSliderRow(wxWindow* parent, wxSizer* column, int labelId, const char* text, int sliderId, int value, int min,
                  int max) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(flat(new wxStaticText(parent, labelId, text)), 2, wxEXPAND);
  row->AddStretchSpacer(1);
  auto* slider = flat(new wxSlider(parent, sliderId, value, min, max));
  // The -1 leaves the height to the control; only the width gets a minimum.
  slider->SetMinSize(wxSize(200, -1));
  row->Add(slider, 0);
  column->Add(row, 0);
}

}  // namespace

tRibbon::tRibbon(wxWindow* parent)
    : wxRibbonBar(
          parent, ID_RIBBON, wxDefaultPosition, wxDefaultSize,
          wxRIBBON_BAR_SHOW_PAGE_LABELS | wxRIBBON_BAR_SHOW_PANEL_EXT_BUTTONS | wxRIBBON_BAR_SHOW_TOGGLE_BUTTON) {
  auto* control = new wxRibbonPage(this, ID_PAGE_CONTROL, "Control");
  m_offlineBar = addButtonBar(control, "Off-line mode", wxRIBBON_PANEL_NO_AUTO_MINIMISE, s_aOfflineButtons);
  m_onlineBar = addButtonBar(control, "On-line mode", wxRIBBON_PANEL_NO_AUTO_MINIMISE, s_aOnlineButtons);

  Bind(wxMYEVT_RIBBON_BTN_ENABLE, &tRibbon::onBtnEnable, this);
  Bind(wxMYEVT_RIBBON_BTN_REPLACE, &tRibbon::onBtnReplace, this);

  auto* view = new wxRibbonPage(this, ID_PAGE_3D_VIEW, "3D View");
  addButtonBar(view, "View", wxRIBBON_PANEL_DEFAULT_STYLE, s_aViewButtons);
  auto* options = new wxRibbonPanel(view, wxID_ANY, "Playback options");
  auto* column = new wxBoxSizer(wxVERTICAL);
  // The label texts repeat the start values 1 and 60 by hand, so a changed default must be edited
  // in both places.
  addSliderRow(options, column, ID_PLAYBACK_SPEED_LABEL, "Playback speed:   1x", ID_PLAYBACK_SPEED, 1, 1, 10);
  addSliderRow(options, column, ID_MAX_MAP_FPS_LABEL, "Max map FPS:  60x", ID_MAX_MAP_FPS, 60, 10, 200);
  auto* grid = new wxFlexGridSizer(2, 2, 1, 1);
  for (auto [id, text] : {std::pair<int, const char*>{ID_SHOW_TRAJECTORIES, "Show trajectories"},
                          std::pair<int, const char*>{ID_SHOW_MAP, "Show map"}}) {
    // No background colour here: GTK's stylesheet would paint the ticked box's fill in
    // it too, and the white tick would vanish on the light grey.
    auto* box = new wxCheckBox(options, id, text);
    // SetValue sends no check box event, so no handler runs for this initial tick.
    box->SetValue(true);
    grid->Add(box, 0, wxEXPAND);
  }
  column->Add(grid, 0);
  options->SetSizer(column);

  SetTabCtrlMargins(10, 10);
  // The bar takes ownership of the art provider. Realize follows because it computes the layout
  // from the pages, buttons and art set up so far.
  SetArtProvider(new wxRibbonMSW10ArtProvider());
  Realize();

  // Once delivered, these requests leave Open and Connect enabled and the other buttons of both
  // bars disabled. The replacements among them do nothing, as no Pause or Disconnect button exists
  // yet.
  enablePlaybackBtns(false);
  enableOnlineBtns(false);
}

// The XRC resources must be loaded before a ribbon is constructed, since addButtonBar calls this
// for each button.
wxBitmap tRibbon::loadBitmap(const wxString& name) {
  wxBitmap bitmap = wxXmlResource::Get()->LoadBitmap(name);
  if (bitmap.IsOk()) return bitmap;
  wxLogError("Ribbon bitmap '%s' not found", name);
  wxImage blank(s_iBitmapSize, s_iBitmapSize);
  blank.InitAlpha();
  // Alpha 0 on all 48 * 48 = 2304 pixels makes the placeholder fully transparent.
  std::fill_n(blank.GetAlpha(), s_iBitmapSize * s_iBitmapSize, 0);
  return wxBitmap(blank);
}

wxRibbonButtonBar* tRibbon::getBar(tBar bar) const { return barFromEvent(static_cast<int>(bar)); }

// Gives null for a value that names neither bar; both event handlers test for it.
wxRibbonButtonBar* tRibbon::barFromEvent(int bar) const {
  if (bar == static_cast<int>(tBar::online)) return m_onlineBar;
  if (bar == static_cast<int>(tBar::offline)) return m_offlineBar;
  return nullptr;
}

void tRibbon::setButtonState(tBar bar, int id, bool state) {
  auto* event = new wxMyBtnEnableEvent(wxMYEVT_RIBBON_BTN_ENABLE, GetId());
  event->setBtnBar(bar);
  event->setBtnId(id);
  event->setBtnState(state);
  // The queue takes ownership of the event, so it must come from new and not be touched
  // afterwards.
  wxQueueEvent(this, event);
}

void tRibbon::replaceBtn(tBar bar, int pos, int oldId, int newId, const wxString& label, const wxString& bitmapName) {
  auto* event = new wxMyBtnReplaceEvent(wxMYEVT_RIBBON_BTN_REPLACE, GetId());
  event->setBtnBar(bar);
  // A negative position wraps to a huge unsigned value, which onBtnReplace clamps to the button
  // count: -1 appends the button.
  event->setBtnPos(static_cast<unsigned>(pos));
  event->setBtnOldId(oldId);
  event->setBtnNewId(newId);
  event->setBtnLabel(label);
  event->setBtnBitmap(bitmapName);
  wxQueueEvent(this, event);
}

// Turning one mode on first turns the other off. The nested call passes false, which never calls
// back, so the mutual recursion ends after one step.
void tRibbon::enablePlaybackBtns(bool on) {
  if (on) enableOnlineBtns(false);
  changeStartBtn(true);
  setButtonState(tBar::offline, ID_OFFLINE_OPEN, true);
  setButtonState(tBar::offline, ID_OFFLINE_START, on);
  setButtonState(tBar::offline, ID_OFFLINE_PAUSE, on);
  setButtonState(tBar::offline, ID_OFFLINE_STOP, on);
}

// The title is reset only when switching off, which includes the nested call from
// enablePlaybackBtns(true). Without an application object or a suitable top window the cast gives
// null and the reset is skipped.
void tRibbon::enableOnlineBtns(bool on) {
  if (on) {
    enablePlaybackBtns(false);
  } else if (auto* frame = dynamic_cast<tMainWindowAccess*>(wxTheApp ? wxTheApp->GetTopWindow() : nullptr)) {
    frame->resetTitle();
  }
  changeConnectBtn(true);
  setOnlineBtnState(on);
}

void tRibbon::setOnlineBtnState(bool on) {
  setButtonState(tBar::online, ID_ONLINE_FIRMWARE, on);
  setButtonState(tBar::online, ID_ONLINE_START_LOG_TO_FILE, on);
  setButtonState(tBar::online, ID_SETTINGS, on);
}

// Repeating a call with the same value changes nothing: the old id is already gone, so
// onBtnReplace returns early.
void tRibbon::changeStartBtn(bool showStart) {
  if (showStart)
    replaceBtn(tBar::offline, 1, ID_OFFLINE_PAUSE, ID_OFFLINE_START, "Start", "IMG_OFFLINE_START");
  else
    replaceBtn(tBar::offline, 1, ID_OFFLINE_START, ID_OFFLINE_PAUSE, "Pause", "IMG_OFFLINE_PAUSE");
}

void tRibbon::changeConnectBtn(bool showConnect) {
  if (showConnect)
    replaceBtn(tBar::online, 0, ID_ONLINE_DISCONNECT, ID_ONLINE_CONNECT, "Connect", "IMG_ONLINE_CONNECT");
  else
    replaceBtn(tBar::online, 0, ID_ONLINE_CONNECT, ID_ONLINE_DISCONNECT, "Disconnect", "IMG_ONLINE_DISCONNECT");
}

void tRibbon::changeLoggingToFileBtn(bool showStart) {
  if (showStart)
    replaceBtn(tBar::online, 3, ID_ONLINE_STOP_LOG_TO_FILE, ID_ONLINE_START_LOG_TO_FILE, "Log to file",
               "IMG_ONLINE_START_LOG_TO_FILE");
  else
    replaceBtn(tBar::online, 3, ID_ONLINE_START_LOG_TO_FILE, ID_ONLINE_STOP_LOG_TO_FILE, "Stop logging to file",
               "IMG_ONLINE_STOP_LOG_TO_FILE");
}

void tRibbon::onBtnEnable(wxMyBtnEnableEvent& event) {
  wxRibbonButtonBar* bar = barFromEvent(static_cast<int>(event.getBtnBar()));
  // The button is looked up at delivery, not when the request was made. A request for an id that
  // is swapped out by then is dropped, not remembered.
  if (!bar || !bar->GetItemById(event.getBtnId())) return;
  bar->EnableButton(event.getBtnId(), event.getBtnState());
}

void tRibbon::onBtnReplace(wxMyBtnReplaceEvent& event) {
  wxRibbonButtonBar* bar = barFromEvent(static_cast<int>(event.getBtnBar()));
  if (!bar || !bar->GetItemById(event.getBtnOldId())) return;
  bar->DeleteButton(event.getBtnOldId());
  // Removes a button that already has the new id, so the bar never holds it twice.
  bar->DeleteButton(event.getBtnNewId());
  // The count is taken after the deletions. Replacing Start in the three-button off-line bar
  // leaves two, and min(1, 2) = 1 puts Pause between Open and Stop.
  const size_t pos = std::min<size_t>(event.getBtnPos(), bar->GetButtonCount());
  // The inserted button starts enabled whatever the old one's state was, so a state request has to
  // be queued after the replacement.
  bar->InsertButton(pos, event.getBtnNewId(), event.getBtnLabel(), loadBitmap(event.getBtnBitmap()), wxEmptyString);
  // Labels differ in width, so the ribbon must be laid out again.
  Realize();
}
