/*
 * Builds the AT terminal page and handles both directions of its traffic. A typed command goes
 * from the combo box through onSend and toWire to the live serial source, while received text
 * arrives as events queued to the monitor control, where onRxDisplay trims old text before it
 * appends the new. Clearing takes the same event queue, so it keeps its place among the text
 * events. The data source is looked up afresh for each use and may be absent.
 */
#include "tab_at.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "core/app_events.h"
#include "core/window_ids.h"
#include "data_sources/data_source_file.h"
#include "data_sources/data_source_serial.h"
#include "main.h"
#include "ribbon.h"
#include "utils.h"

namespace {

wxFont terminalFont() { return wxFont(11, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false); }

// Null when there is no frame, so callers test the result. The shared pointer they hold keeps the
// source alive while they use it.
template <class T>
std::shared_ptr<T> currentSource() {
  tMyFrame* frame = wxGetApp().getFrame();
  return frame ? frame->getDataSource<T>() : nullptr;
}

}  // namespace

tTabAt::tTabAt(wxWindow* parent)
    : wxPanel(parent, ID_TAB_AT, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {
  auto* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);

  auto* sendBox = new wxStaticBoxSizer(wxVERTICAL, this, "Send AT command");
  top->Add(sendBox, 0, wxEXPAND);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  sendBox->Add(row, 0, wxEXPAND);
  m_prefix = new wxTextCtrl(sendBox->GetStaticBox(), wxID_ANY, "AT+", wxDefaultPosition, wxDefaultSize, wxHSCROLL,
                            wxDefaultValidator, "text");
  m_prefix->SetFont(terminalFont());
  // (The prefix's scroll range is emptied only where single-line controls have one.)
  row->Add(m_prefix, 0, wxEXPAND | wxRIGHT, 3);
  m_command = new wxComboBox(sendBox->GetStaticBox(), wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                             nullptr, wxCB_DROPDOWN | wxTE_PROCESS_ENTER, wxDefaultValidator, "comboBox");
  m_command->SetFont(terminalFont());
  row->Add(m_command, 3, wxEXPAND);
  auto* send = new wxButton(sendBox->GetStaticBox(), wxID_ANY, "Send", wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "button");
  row->Add(send, 0, wxEXPAND | wxLEFT, 3);
  auto* clear = new wxButton(sendBox->GetStaticBox(), wxID_ANY, "Clear log", wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, "button");
  row->Add(clear, 0, wxEXPAND | wxLEFT, 3);

  m_command->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { onSend(); });
  // The text handler is not bound yet, so the initial prefix has to be sized here.
  fitPrefix();
  m_prefix->Bind(wxEVT_TEXT, [this, row](wxCommandEvent& e) {
    fitPrefix();
    // The new minimum width shows only once the row is laid out again, which also shifts the combo
    // box and the buttons.
    row->Layout();
    e.Skip();
  });
  send->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onSend(); });
  clear->Bind(wxEVT_BUTTON, [](wxCommandEvent&) {
    if (auto* monitor = getById<wxWindow>(ID_AT_MONITOR))
      wxQueueEvent(monitor, new wxCommandEvent(evtRX_CLEAR, ID_AT_MONITOR));
  });

  auto* monitorBox = new wxStaticBoxSizer(wxVERTICAL, this, "Communication monitor");
  top->Add(monitorBox, 1, wxEXPAND);
  m_monitor = new wxTextCtrl(monitorBox->GetStaticBox(), ID_AT_MONITOR, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2, wxDefaultValidator, "text");
  m_monitor->SetFont(terminalFont());
  monitorBox->Add(m_monitor, 1, wxEXPAND);

  // Bound on the monitor because the events are queued to that window, though the handlers are
  // methods of this tab.
  m_monitor->Bind(evtRX_DISPLAY, &tTabAt::onRxDisplay, this);
  m_monitor->Bind(evtRX_CLEAR, &tTabAt::onRxClear, this);
  m_monitor->Bind(wxEVT_TEXT_MAXLEN, &tTabAt::onMaxLength, this);
  Bind(wxMYEVT_DATASOURCE_EOF, &tTabAt::onPlaybackEnd, this);
}

void tTabAt::fitPrefix() {
  // The toolkit's single-line field keeps one width whatever it holds: size it from
  // its text (one spare character for the cursor, never narrower than four).
  const wxString text = m_prefix->GetValue();
  // "AT+" has three characters and is measured as "AT+W"; "AT" is measured as "WWWW".
  const wxString sizing = text.length() < 3 ? wxString("WWWW") : text + "W";
  m_prefix->SetMinSize(m_prefix->GetSizeFromText(sizing));
  m_prefix->InvalidateBestSize();
}

// Trims in batches, so that a full monitor does not lose a line with every message. 5001 lines
// count as 5000 and nothing goes; 5002 count as 5001, so the first 501 go and 4500 finished lines
// stay.
long tTabAt::firstKeptLine(long lineCount) {
  const long counted = lineCount - 1;  // the last, unfinished line does not count
  if (counted <= s_lMaxLines) return 0;
  return std::max(0L, counted - s_lKeepLines);
}

// With 950000 characters shown and 60000 arriving, the total of 1010000 is over the limit: the cut
// is at 110000, leaving 840000 + 60000 = 900000.
long tTabAt::firstKeptChar(long length, long incoming) {
  if (length + incoming <= s_lMaxChars) return 0;
  return std::min(length, length + incoming - s_lKeepChars);
}

// One bad character rejects the whole line. Empty input gives an empty result too, so onSend rules
// that out before it takes empty to mean failure.
std::string tTabAt::toWire(const wxString& text) {
  // The toolkit would encode a lone surrogate as bytes that are not UTF-8.
  for (wxUniChar c : text) {
    const wxUint32 code = c.GetValue();
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return std::string();
  }
  return text.utf8_string();
}

void tTabAt::onSend() {
  const wxString text = m_command->GetValue();
  if (text.empty()) return;
  // Filed before sending is tried, so the command stays in the history even without a serial
  // source or after a failed conversion. The newest comes first and repeats are not merged.
  m_command->Insert(text, 0);
  const wxString line = m_prefix->GetValue() + text;
  if (auto serial = currentSource<tDataSourceSerial>()) {
    std::string bytes = toWire(line);
    if (bytes.empty())
      wxLogError("AT command not sent: it cannot be converted to UTF-8");
    else
      serial->sendMessage(std::move(bytes));
  }
  m_command->SetValue(wxEmptyString);
}

void tTabAt::onRxDisplay(wxCommandEvent& event) {
  wxString text = event.GetString();
  // More than the monitor keeps: only the newest part would stay anyway.
  if (static_cast<long>(text.length()) > s_lKeepChars) text = text.Right(s_lKeepChars);
  // Counts only the lines already shown, so the monitor may pass the line limit until the next
  // event. The character check below does include the incoming text.
  const long keep = firstKeptLine(m_monitor->GetNumberOfLines());
  if (keep > 0) {
    const long end = m_monitor->XYToPosition(0, keep);
    if (end > 0) m_monitor->Remove(0, std::min(end, m_monitor->GetLastPosition()));
  }
  const long length = m_monitor->GetLastPosition();
  long cut = firstKeptChar(length, static_cast<long>(text.length()));
  if (cut > 0) {
    // From the start of the next line, where there is one.
    long column = 0, line = 0;
    // A cut inside a line moves on to the next line's start, so that no partial line heads the
    // monitor. Within the last line there is no such start and the cut stays where it is.
    if (cut < length && m_monitor->PositionToXY(cut, &column, &line) && column > 0) {
      const long next = m_monitor->XYToPosition(0, line + 1);
      if (next > 0) cut = next;
    }
    m_monitor->Remove(0, std::min(cut, length));
  }
  m_monitor->AppendText(text);
}

void tTabAt::onRxClear(wxCommandEvent&) { m_monitor->Clear(); }

void tTabAt::onMaxLength(wxCommandEvent&) {
  m_monitor->Remove(0, std::min(s_lMaxLengthCut, m_monitor->GetLastPosition()));
}

// The source fetched before the dialog opens is the one restarted, even if the frame changes its
// source meanwhile. Any answer but Yes goes to the ribbon instead.
void tTabAt::onPlaybackEnd(wxCommandEvent&) {
  auto file = currentSource<tDataSourceFile>();
  if (!file) return;
  wxMessageDialog ask(wxTheApp->GetTopWindow(), "Playback ended. Play again?", "File playback", wxYES_NO);
  if (ask.ShowModal() == wxID_YES) {
    file->setState(tDataSourceBase::tWorkerState::running);
  } else if (auto* ribbon = getById<tRibbon>(ID_RIBBON)) {
    ribbon->changeStartBtn(true);
  }
}
