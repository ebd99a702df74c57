/*
 * Shows a dialog for choosing a serial port while the ports are listed and probed in the
 * background. A 10 ms timer asks the schedule for its next step; a probe step runs the detector on
 * a worker thread, which answers with a queued event, so the schedule and the controls are touched
 * only on the GUI thread. Refresh events rewrite the rows and copy the selected port and rate into
 * the caller's result. One probe thread exists at a time, and it is waited for before the panel
 * goes away.
 */
#include "connection.h"

#include <wx/button.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include <algorithm>

#include "core/app_config.h"
#include "core/window_ids.h"
#include "utils.h"

namespace nDialog {

// Only the address of result is kept, so the caller's object must outlive the dialog.
tConnection::tConnection(wxWindow* parent, tResult& result)
    : wxDialog(parent, ID_DLG_CONNECTION, "Connection", wxDefaultPosition, wxSize(530, 320), wxDEFAULT_DIALOG_STYLE,
               "dialog"),
      result(&result) {
  auto* notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxNB_TOP, "notebook");
  // The box is a child of the dialog, but the panel reads it. No handler is bound to it here, so a
  // tick takes effect at the next list refresh.
  auto* check = new wxCheckBox(this, wxID_ANY, "Show all devices", wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "check");
  panelSerial = new tPanelSerial(notebook, check);
  notebook->AddPage(panelSerial, "Serial port");

  const long lastTab = nApp::openConfig()->ReadLong(s_szLastTabKey, 0);
  // Only the serial page exists: a remembered broker page (or anything else) shows it.
  notebook->SetSelection((size_t)std::clamp<long>(lastTab, 0, (long)notebook->GetPageCount() - 1));

  auto* ok = new wxButton(this, wxID_OK);
  auto* cancel = new wxButton(this, wxID_CANCEL);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(check, 1, wxEXPAND);
  buttons->Add(ok);
  buttons->Add(cancel);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(notebook, 1, wxEXPAND);
  sizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
  SetSizer(sizer);
  // Until a row is selected there is nothing OK could connect to.
  ok->Disable();

  Bind(wxEVT_BUTTON, &tConnection::onPortSelectionCancel, this, wxID_CANCEL);
  CentreOnScreen();
}

tConnection::~tConnection() = default;

void tConnection::setResultSerial(const wxString& portName, int baud) {
  // Written when a row is selected, before OK is pressed, so the caller's record may have changed
  // even if the dialog is then cancelled.
  result->type = 0;
  result->portName = portName.utf8_string();
  result->baud = baud;
  // Every list update reads the selection again: write only what changed.
  auto config = nApp::openConfig();
  // A missing key reads as -1, which differs from type 0, so the first selection writes it.
  if (config->ReadLong(s_szLastTabKey, -1) != result->type) config->Write(s_szLastTabKey, (long)result->type);
}

// Skip passes the event on to wxDialog's own handling, which closes the dialog.
void tConnection::onPortSelectionCancel(wxCommandEvent& event) { event.Skip(); }

tPanelSerial::tPanelSerial(wxWindow* parent, wxCheckBox* showAllBox)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      showAll(showAllBox),
      timer(this, ID_PORT_PROBE_TIMER),
      schedule(tPortSchedule::tClock::now()) {
  list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(530, 100), wxLC_REPORT | wxLC_SINGLE_SEL,
                        wxDefaultValidator, "listCtrl");
  addColumn(0, "Port name", 120);
  addColumn(1, "Baud rate", 120);
  addColumn(2, "Serial no.", 130);
  addColumn(3, "Device", 140);
  status = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "status");
  gauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize,
                      wxGA_HORIZONTAL | wxGA_SMOOTH | wxBORDER_SUNKEN, wxDefaultValidator, "gauge");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(list, 8, wxEXPAND);
  sizer->Add(status, 0, wxEXPAND | wxALL, 3);
  sizer->Add(gauge, 0, wxEXPAND);
  SetSizer(sizer);

  list->Bind(wxEVT_LIST_ITEM_ACTIVATED, &tPanelSerial::onPortSelectionConfirm, this);
  list->Bind(wxEVT_LIST_ITEM_SELECTED, &tPanelSerial::onPortSelectionChange, this);
  list->Bind(wxEVT_LIST_ITEM_DESELECTED, &tPanelSerial::onPortSelectionChange, this);
  Bind(wxEVT_TIMER, &tPanelSerial::onProgressTimer, this, ID_PORT_PROBE_TIMER);
  Bind(wxEVT_THREAD, &tPanelSerial::onThreadEvent, this);
  // Started last: a tick uses the gauge and the schedule, and the events it queues need their
  // handlers bound.
  timer.Start(10);
}

tPanelSerial::~tPanelSerial() {
  // No tick may start another probe once the wait below has begun.
  timer.Stop();
  // A probe of a silent port runs for seconds: it is told to stop first.
  probeStop.raise();
  // The thread uses detector, probeStop and the panel itself as its event target, so all three
  // must outlive it.
  if (probeThread) probeThread->Wait();
}

void tPanelSerial::addColumn(int column, const wxString& title, int width) {
  wxListItem item;
  item.SetId(column);
  item.SetText(title);
  item.SetWidth(width);
  list->InsertColumn(column, item);
}

void tPanelSerial::onProgressTimer(wxTimerEvent&) {
  gauge->Pulse();
  const tPortSchedule::tStep step = schedule.tick(tPortSchedule::tClock::now(), queryPortNames);
  if (step.kind == tPortSchedule::tStep::none) return;
  if (step.kind == tPortSchedule::tStep::probe) startProbe(step.index, step.record);
  // The list is redrawn from the event loop, and updatePortList then reports back through
  // listUpdated. In a probe step this happens without waiting for the probe's result.
  wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, kRefreshEvent));
}

void tPanelSerial::startProbe(size_t index, const tSerialDef& record) {
  // The previous probe has reported, so its thread has ended or is about to.
  if (probeThread) {
    probeThread->Wait();
    probeThread.reset();
  }
  probeThread = std::make_unique<tSafeThread>(
      [this, index, record]() -> void* {
        // Starts as the old record, so a probe that throws still sends one back.
        tSerialDef found = record;
        try {
          found = detector.detectPort(record, &probeStop);
        } catch (...) {
          tSafeThread::logCurrentException(__FILE__, __LINE__, "probe");
        }
        // Always answer, so the schedule never waits for ever.
        auto* event = new wxThreadEvent(wxEVT_THREAD, kProbeResultEvent);
        event->SetInt((int)index);
        event->SetPayload(found);
        // wxQueueEvent may be called from a worker thread and takes over the event, so nothing
        // here deletes it.
        wxQueueEvent(this, event);
        return nullptr;
      },
      wxTHREAD_JOINABLE);
  if (probeThread->Run() != wxTHREAD_NO_ERROR) {
    wxLogError("Couldn't start the port probe");
    // Without a thread no result event will come, so the schedule gets its answer here, with the
    // record unchanged.
    probeThread.reset();
    schedule.probeDone(index, record);
  }
}

void tPanelSerial::onThreadEvent(wxThreadEvent& event) {
  if (event.GetId() == kProbeResultEvent)
    schedule.probeDone((size_t)event.GetInt(), event.GetPayload<tSerialDef>());
  else
    updatePortList();
}

void tPanelSerial::updatePortList() {
  const long selected = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  // The selection is remembered by port name, since a port that appears or vanishes can shift the
  // row numbers.
  const std::string remembered = selected >= 0 ? list->GetItemText(selected, 0).utf8_string() : std::string();

  // The rows are written in place, only where a text changed: rebuilt, the list
  // would jump back to its top at every step while the user scrolls it.
  const std::vector<tPortRow> rows = visibleRows(schedule.ports(), showAll && showAll->IsChecked());
  while (list->GetItemCount() > (long)rows.size()) list->DeleteItem(list->GetItemCount() - 1);
  for (size_t i = 0; i < rows.size(); i++) {
    const long item = (long)i;
    if (item >= list->GetItemCount()) list->InsertItem(item, wxString());
    // Same order as columns 0 to 3; showSelection reads the port and rate back from columns 0 and
    // 1.
    const std::string* texts[] = {&rows[i].port, &rows[i].baud, &rows[i].serialNumber, &rows[i].device};
    for (int c = 0; c < 4; c++) {
      const wxString text = wxString::FromUTF8(*texts[c]);
      if (list->GetItemText(item, c) != text) list->SetItem(item, c, text);
    }
  }

  const long pick = rowToSelect(rows, remembered);
  const long now = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (now != pick) {
    if (now >= 0) list->SetItemState(now, 0, wxLIST_STATE_SELECTED);
    if (pick >= 0) list->SetItemState(pick, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  }
  // Scrolled to only when the list chose the row itself.
  if (pick >= 0 && rows[(size_t)pick].port != remembered) list->EnsureVisible(pick);
  // The row's rate may have changed under the selection.
  showSelection();

  const wxString text = schedule.nothingFound() ? "No receiver found. Still searching..." : "";
  if (status->GetLabel() != text) status->SetLabel(text);
  schedule.listUpdated(tPortSchedule::tClock::now());
}

void tPanelSerial::onPortSelectionChange(wxListEvent&) { showSelection(); }

// Brings the OK button and the caller's result in line with the list. With no row selected, OK is
// disabled and the result keeps its last values. The texts are read back from the row, so an empty
// rate cell gives baud 0.
void tPanelSerial::showSelection() {
  const long selected = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  wxWindow* ok = okButton();
  if (selected < 0) {
    if (ok) ok->Disable();
    return;
  }
  if (ok) ok->Enable();
  long baud = 0;
  list->GetItemText(selected, 1).ToLong(&baud);
  if (tConnection* dialog = getById<tConnection>(ID_DLG_CONNECTION))
    dialog->setResultSerial(list->GetItemText(selected, 0), (int)baud);
}

// Activating a row acts as pressing OK: the command event climbs from the panel to the dialog,
// where wxDialog handles wxID_OK.
void tPanelSerial::onPortSelectionConfirm(wxListEvent&) {
  wxQueueEvent(this, new wxCommandEvent(wxEVT_BUTTON, wxID_OK));
}

wxWindow* tPanelSerial::okButton() const {
  // The lookup gives null while the button does not exist yet, as during the panel's construction,
  // so callers test the result.
  wxWindow* top = wxGetTopLevelParent(const_cast<tPanelSerial*>(this));
  return top ? top->FindWindow(wxID_OK) : nullptr;
}

}  // namespace nDialog
