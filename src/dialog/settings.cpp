/*
 * Shows a receiver's settings in an editable grid and carries changes back to the receiver or to a
 * file. The dialog borrows the serial port, polling from a timer while it must wait, then hands
 * the panel a link; the panel loads the settings from a one-shot timer and fills the grid and
 * m_rows together. Edits pass from the cell editor through setRowValue into m_rows, which is what
 * a save or an export writes. OK and Cancel both end in onClose, which gives the port back with
 * the rate from runBaud, so m_newBaud and m_defaultsRestored must be settled before that.
 */
#include "settings.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>

#include "core/window_ids.h"
#include "device/vexa.h"
#include "dialog_common.h"
#include "settings_file.h"
#include "src/serial.h"

namespace nDialog {

namespace {

const wxColour s_cErrorColour(180, 0, 0);

// wxString::FromUTF8 yields an empty string for invalid UTF-8, so raw bytes go through textToUtf8
// first.
wxString fromBytes(const std::string& bytes) { return wxString::FromUTF8(textToUtf8(bytes)); }
std::string toUtf8(const wxString& text) {
  // The named buffer keeps the bytes alive while the string copies them, and the explicit length
  // preserves an embedded zero byte.
  const wxScopedCharBuffer buffer = text.utf8_str();
  return std::string(buffer.data(), buffer.length());
}

}  // namespace

// ---- tGridCellTextEditorPasswd ----

tGridCellTextEditorPasswd::tGridCellTextEditorPasswd(wxGrid* grid, unsigned row, unsigned column, const wxString& value)
    : m_grid(grid), m_unmasked(value), m_masked(value == s_szMask), m_row(row), m_column(column) {}

tGridCellTextEditorPasswd::~tGridCellTextEditorPasswd() = default;

// The value the editor was made with decides the style: only one equal to s_szMask gets a password
// control.
void tGridCellTextEditorPasswd::Create(wxWindow* parent, wxWindowID id, wxEvtHandler* evtHandler) {
  DoCreate(parent, id, evtHandler, m_masked ? wxTE_PASSWORD : 0);
}

bool tGridCellTextEditorPasswd::EndEdit(int row, int col, const wxGrid* grid, const wxString& oldval,
                                        wxString* newval) {
  if (!wxGridCellTextEditor::EndEdit(row, col, grid, oldval, newval)) return false;
  // The typed text is saved before the mask replaces it in newval, because ApplyEdit receives no
  // text and passes m_unmasked to the callback.
  m_unmasked = *newval;
  if (m_masked) *newval = s_szMask;
  return true;
}

void tGridCellTextEditorPasswd::ApplyEdit(int row, int col, wxGrid* grid) {
  // The base class writes the typed text into the table, so a masked cell holds it in plain form
  // until the mask is put over it below.
  wxGridCellTextEditor::ApplyEdit(row, col, grid);
  const bool taken = !m_onEdited || m_onEdited(m_row, m_unmasked);
  // After a refusal the mask stays away: the callback has already put the refusal text in the
  // cell, and the mask would hide it.
  if (taken && m_masked) grid->GetTable()->SetValue(row, col, s_szMask);
}

// Changes the editor's copy and the cell but does not run the edited callback, so the caller must
// bring m_rows up to date itself, as the import does.
void tGridCellTextEditorPasswd::SetUnasteriskedValue(const wxString& value) {
  m_unmasked = value;
  m_grid->SetCellValue((int)m_row, (int)m_column, m_masked ? wxString(s_szMask) : value);
}

void updateCellValue(wxGrid* grid, unsigned row, unsigned column, wxString value) {
  wxGridCellEditor* editor = grid->GetCellEditor((int)row, (int)column);
  if (auto* passwd = dynamic_cast<tGridCellTextEditorPasswd*>(editor)) passwd->SetUnasteriskedValue(value);
  // GetCellEditor returns a counted reference; without this release the editor would never be
  // freed.
  if (editor) editor->DecRef();
}

// ---- tVexaPanel ----

const tSettingTable& tVexaPanel::s_mDescriptionsV1 = nDialog::s_mDescriptionsV1;
const tSettingTable& tVexaPanel::s_mDescriptionsV2 = nDialog::s_mDescriptionsV2;

tVexaPanel::tVexaPanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel"),
      m_loadTimer(this, ID_SETTINGS_LOAD_TIMER) {
  auto* top = new wxBoxSizer(wxVERTICAL);

  m_loadingSizer = new wxBoxSizer(wxVERTICAL);
  m_loadingSizer->AddStretchSpacer();
  m_loadingText =
      new wxStaticText(this, wxID_ANY, "Filling settings table...", wxDefaultPosition, wxDefaultSize, 0, "staticText");
  m_loadingSizer->Add(m_loadingText, 0, wxALIGN_CENTER_HORIZONTAL);
  m_loadingSizer->AddStretchSpacer();
  // The loading text and the grid have the same proportion, so either one fills the same space
  // when the other is hidden.
  top->Add(m_loadingSizer, 3, wxEXPAND | wxFIXED_MINSIZE);

  m_grid = new wxGrid(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS, "grid");
  m_grid->CreateGrid(0, 2, wxGrid::wxGridSelectCells);
  m_grid->SetColLabelValue(0, "Value");
  m_grid->SetColLabelValue(1, "Description");
  m_grid->DisableDragRowSize();
  m_grid->SetColMinimalWidth(0, 200);
  m_grid->SetColSize(0, 200);
  // Descriptions wrap at the column's width, and rows grow to show them whole.
  auto* description = new wxGridCellAttr;
  // The attribute takes over the renderer and the grid takes over the attribute, so neither is
  // deleted here.
  description->SetRenderer(new wxGridCellAutoWrapStringRenderer);
  m_grid->SetColAttr(1, description);
  m_grid->SetRowLabelAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
  top->Add(m_grid, 3, wxEXPAND | wxFIXED_MINSIZE);
  m_grid->Hide();

  auto* summary = new wxBoxSizer(wxHORIZONTAL);
  for (auto& label : m_summary) {
    label = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, "staticText");
    summary->Add(label, 0, wxRIGHT, 30);
  }
  top->Add(summary, 0, wxTOP | wxBOTTOM | wxEXPAND, 5);
  SetSizer(top);

  m_grid->Bind(wxEVT_GRID_COL_SIZE, &tVexaPanel::onColumnSize, this);
  // The inner grid window is watched because its width leaves out the row labels: it is exactly
  // what the two columns share.
  m_grid->GetGridWindow()->Bind(wxEVT_SIZE, &tVexaPanel::onGridSize, this);
  Bind(wxEVT_TIMER, &tVexaPanel::onLoadTimer, this, ID_SETTINGS_LOAD_TIMER);
}

tVexaPanel::~tVexaPanel() {
  m_loadTimer.Stop();
  m_link.reset();
}

// Only schedules the load. The caller returns to the event loop before the blocking exchange
// starts, which matters when the call comes from the dialog's constructor. A second call before
// the timer fires replaces the link and restarts the one-shot.
void tVexaPanel::fill(std::shared_ptr<tVexa> link) {
  m_link = std::move(link);
  m_loadState = tLoadState::waiting;
  m_loadTimer.StartOnce(1);
}

void tVexaPanel::onColumnSize(wxGridSizeEvent& event) {
  const int column = event.GetRowOrCol();
  if (column < 0 || column > 1) return;
  // The other column gets what is left: in a window 800 wide, dragging column 0 to 300 gives
  // column 1 500. If the dragged column is wider than the window, the other shrinks to 0, not
  // below.
  const int width = m_grid->GetGridWindow()->GetClientSize().x - m_grid->GetColSize(column);
  m_grid->SetColSize(1 - column, std::max(width, 0));
}

void tVexaPanel::fitDescription(int width) {
  if (m_grid->GetNumberCols() < 2 || width == 0) return;
  const int size = std::max(width - m_grid->GetColSize(0), 0);
  // Leaving on an unchanged width spares measuring every row again on each size event.
  if (size == m_grid->GetColSize(1)) return;
  m_grid->SetColSize(1, size);
  // Rows take the height of their wrapped descriptions; an edit under way keeps its cell.
  if (!m_grid->IsCellEditControlEnabled()) m_grid->AutoSizeRows(false);
}

void tVexaPanel::onGridSize(wxSizeEvent& event) {
  fitDescription(event.GetSize().x);
  // Skip passes the event on, so that the grid window's own size handling still runs.
  event.Skip();
}

// Replaces the grid's rows, m_rows and m_loaded in one go. Grid row i and m_rows[i] must stay the
// same setting, since the editors report their edits by row number.
void tVexaPanel::onLoadTimer(wxTimerEvent&) {
  if (!m_link) return;
  // The exchange blocks this thread until the receiver has answered every query.
  wxBusyCursor busy;
  tLoadResult result = loadSettings(*m_link);
  // The old rows go before the result is examined, so after a failed load neither a save nor an
  // export finds values from the earlier one.
  if (m_grid->GetNumberRows() > 0) m_grid->DeleteRows(0, m_grid->GetNumberRows());
  m_rows.assign({});
  m_loaded.clear();
  if (!result.ok) {
    // Where the user looks: in place of the grid, and no summary of the receiver as it was.
    m_link.reset();
    m_grid->Hide();
    for (auto* label : m_summary) {
      label->SetLabelText("");
      label->Hide();
    }
    m_loadingText->SetLabel("Error while reading settings. Reopen window to try again.");
    m_loadingText->SetForegroundColour(s_cErrorColour);
    GetSizer()->Show(m_loadingSizer);
    m_loadState = tLoadState::failed;
    Layout();
    return;
  }
  // Kept apart from m_rows, which edits change: loadedSetting has to answer with what the load
  // delivered.
  m_loaded = result.values;

  m_rows.assign(std::move(result.rows));
  for (unsigned i = 0; i < m_rows.size(); ++i) {
    const tSettingRow& row = m_rows[i];
    const wxString value = fromBytes(row.value);
    m_grid->AppendRows(1);
    m_grid->SetRowLabelValue((int)i, fromBytes(row.key));
    m_grid->SetCellValue((int)i, 0, value);
    m_grid->SetCellAlignment((int)i, 0, wxALIGN_CENTRE, wxALIGN_CENTRE);
    // The editor compares this value with s_szMask, so a row that arrives as the mask text becomes
    // a password cell. The grid takes over the editor.
    auto* editor = new tGridCellTextEditorPasswd(m_grid, i, 0, value);
    editor->setOnEdited([this](unsigned r, const wxString& v) { return setRowValue(r, v); });
    m_grid->SetCellEditor((int)i, 0, editor);
    m_grid->SetCellValue((int)i, 1, fromBytes(row.description));
    m_grid->SetReadOnly((int)i, 1);
    // This must follow SetCellValue, because a refusal replaces the text in the cell.
    if (row.refused) showRefusal(i, true);
  }
  m_grid->SetRowLabelSize(wxGRID_AUTOSIZE);
  m_grid->SetColLabelSize(wxGRID_AUTOSIZE);
  for (size_t i = 0; i < m_summary.size(); ++i) {
    m_summary[i]->SetLabelText(fromBytes(result.summary[i]));
    // Show also brings back labels that an earlier failed load has hidden.
    m_summary[i]->Show(!result.summary[i].empty());
  }
  m_link.reset();
  GetSizer()->Hide(m_loadingSizer);
  m_grid->Show();
  m_loadState = tLoadState::loaded;
  Layout();
  // The row labels took their width after the grid window had its size.
  fitDescription(m_grid->GetGridWindow()->GetClientSize().x);
  // fitDescription returns early when the column width has not changed, so the new rows are
  // measured here in any case.
  m_grid->AutoSizeRows(false);
}

// For a value that was taken only the colour is reset; its text is already in the cell, put there
// by the editor or by updateCellValue.
void tVexaPanel::showRefusal(unsigned row, bool refused) {
  m_grid->SetCellTextColour((int)row, 0, refused ? s_cErrorColour : m_grid->GetDefaultCellTextColour());
  if (refused) m_grid->SetCellValue((int)row, 0, s_szRefusedControl);
}

// The model decides and the cell shows its verdict. The result goes back to ApplyEdit, which masks
// the cell only when the value was taken.
bool tVexaPanel::setRowValue(unsigned row, const wxString& value) {
  const bool taken = m_rows.setValue(row, toUtf8(value));
  showRefusal(row, !taken);
  return taken;
}

tSaveResult tVexaPanel::save(tSerial* port) { return m_rows.save(port); }

void tVexaPanel::save(nlohmann::json& section) const { m_rows.save(section); }

// Walks the rows, not the section: a key without a row is ignored, and a row whose key is missing
// or not a string keeps its value. Nothing is sent to the receiver before a save.
void tVexaPanel::fill(const nlohmann::json& section) {
  if (!section.is_object()) return;
  for (unsigned i = 0; i < m_rows.size(); ++i) {
    auto it = section.find(m_rows[i].key);
    if (it == section.end() || !it->is_string()) continue;
    const wxString value = wxString::FromUTF8(it->get_ref<const std::string&>());
    // The cell comes first, because setRowValue may then replace its text with the refusal mark;
    // in the reverse order the mark would be overwritten.
    updateCellValue(m_grid, i, 0, value);
    setRowValue(i, value);
  }
}

bool tVexaPanel::getSetting(const wxString& key, int& value) { return m_rows.getSetting(toUtf8(key), value); }

namespace {

// Puts the text in a one-row table, so that a text from outside the grid is read by the same rules
// as getSetting applies to a row.
bool wholeNumber(const std::string& key, const std::string& text, int& value) {
  tSettingRows one;
  one.assign({tSettingRow{key, text, "", false, false}});
  return one.getSetting(key, value);
}

}  // namespace

// Ignores edits made since the load, and is false after a failed load because m_loaded is then
// empty.
bool tVexaPanel::loadedSetting(const std::string& key, int& value) const {
  auto it = m_loaded.find(key);
  return it != m_loaded.end() && wholeNumber(key, it->second, value);
}

bool tVexaPanel::defaultBaudSetting(int& value) const {
  return !m_defaultBaud.empty() && wholeNumber("BAUDRATE", m_defaultBaud, value);
}

// Sends the command, asks for the resulting rate on its own, then starts an ordinary load that
// refills the grid.
void tVexaPanel::restoreDefault(tSerial* port) {
  if (!port) return;
  auto link = std::make_shared<tVexa>(*port);
  // Its answer must not be taken for a line left over from the load.
  port->flushInput();
  const bool answered = link->execCmd("SETTINGS_DEFAULT", {});
  wxMilliSleep(50);
  // The port must follow the receiver's default rate even when the reload fails. A receiver
  // that did not answer the command would hold the window seconds more for nothing.
  m_defaultBaud.clear();
  // Clearing after a failed query makes empty the one sign of an unknown rate, which is what
  // defaultBaudSetting tests.
  if (answered && !link->queryCmd("BAUDRATE", m_defaultBaud)) m_defaultBaud.clear();
  // The load is started even when the command got no answer, so that the window shows the outcome
  // of a real exchange and not the old rows.
  fill(link);
}

// ---- tSettings ----

tSettings::tSettings(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize,
               wxRESIZE_BORDER | wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog"),
      m_borrowTimer(this) {
  SetSize(halfOfDisplay(parent));
  m_notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook");
  m_panel = new tVexaPanel(m_notebook);
  m_notebook->AddPage(m_panel, "Device");

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto addButton = [&](const char* label, void (tSettings::*handler)(wxCommandEvent&)) {
    auto* button =
        new wxButton(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    buttons->Add(button, 0, wxALIGN_BOTTOM | wxALIGN_LEFT | wxALL, 2);
    button->Bind(wxEVT_BUTTON, handler, this);
    return button;
  };
  addButton("OK", &tSettings::onOk);
  wxButton* cancel = addButton("Cancel", &tSettings::onCancel);
  addButton("Restore Defaults", &tSettings::onRestoreDefaults);
  addButton("Import...", &tSettings::onImport);
  addButton("Export...", &tSettings::onExport);
  // Escape goes through Cancel, so that the port is always given back.
  SetEscapeId(cancel->GetId());

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(m_notebook, 1, wxEXPAND);
  top->Add(buttons, 0, wxEXPAND);
  SetSizer(top);
  SetMinSize(wxSize(500, 150));

  Bind(wxEVT_CLOSE_WINDOW, &tSettings::onClose, this);
  Bind(wxEVT_TIMER, &tSettings::onBorrowTimer, this, m_borrowTimer.GetId());

  // A borrow may wait seconds for the source's start-up exchange: the window stays
  // responsive meanwhile and shows that it waits.
  m_port.start(currentSerialSource());
  // A port that is decided at once needs neither the timer nor the busy cursor.
  if (m_port.poll() == tSettingsPort::tState::waiting) {
    wxBeginBusyCursor();
    m_busyCursor = true;
    m_borrowTimer.Start(50);
  } else {
    // This may open a message box or start the load while the constructor still runs, so m_panel
    // and the handlers must be in place by now.
    borrowEnded(m_port.poll());
  }
  Layout();
  CentreOnParent(wxBOTH);
}

tSettings::~tSettings() {
  m_borrowTimer.Stop();
  endBusy();
}

// The wx busy cursor counts its begins and ends. The flag allows one end for the one begin, so the
// timer path, onClose and the destructor may each call this.
void tSettings::endBusy() {
  if (!m_busyCursor) return;
  m_busyCursor = false;
  wxEndBusyCursor();
}

void tSettings::onBorrowTimer(wxTimerEvent&) {
  const tSettingsPort::tState state = m_port.poll();
  if (state == tSettingsPort::tState::waiting) return;
  // Stopped before borrowEnded, whose message box runs an event loop of its own: further ticks
  // there would open the box again.
  m_borrowTimer.Stop();
  borrowEnded(state);
}

void tSettings::borrowEnded(tSettingsPort::tState state) {
  endBusy();
  switch (state) {
    case tSettingsPort::tState::borrowed:
      m_panel->fill(std::make_shared<tVexa>(*m_port.port()));
      break;
    case tSettingsPort::tState::busy:
      showMessageBox("The receiver's port is still busy. Reopen window to try again.", "Not available",
                     wxOK | wxICON_INFORMATION, this);
      break;
    default:
      showMessageBox("Connection not detected. Check the connection first.", "Not connected", wxOK | wxICON_INFORMATION,
                     this);
      break;
  }
}

// Writes the rows, then settles the rate the port must follow. m_newBaud changes only on an answer
// from the receiver, and runBaud reads it when the port is given back.
tSaveResult tSettings::saveAll() {
  wxLogMessage("Saving settings");
  tSerial* port = m_port.port();
  tSaveResult saved = m_panel->save(port);
  int value = 0;
  uint32_t baud = 0;
  // Only a rate the receiver confirmed moves the port; the whole value picks it: 256 is no rate, not 0.
  if (saved.taken("BAUDRATE") && m_panel->getSetting("BAUDRATE", value) && baudRateForSetting(value, baud))
    m_newBaud = baud;
  if (port && !saved.portLost && saved.unanswered("BAUDRATE")) {
    // Its answer may have come past the wait. Still in configuration mode, the receiver says
    // which rate it runs at once it leaves, and the port follows that.
    std::string reported;
    tVexa link(*port);
    if (link.queryCmd("BAUDRATE", reported) && wholeNumber("BAUDRATE", reported, value) &&
        baudRateForSetting(value, baud)) {
      m_newBaud = baud;
      const int row = m_panel->rows().find("BAUDRATE");
      // Only an equal text counts the row as taken. If the row says one rate and the receiver
      // reports another, the port follows the reported one and the row stays among those not
      // taken.
      if (row >= 0 && m_panel->rows()[(size_t)row].value == reported) saved.confirm("BAUDRATE");
    }
  }
  return saved;
}

// Returns whether closing may go on. With canStay false the box has only an OK button and merely
// informs, as the window cannot be kept open.
bool tSettings::closeAnyway(const tSaveResult& saved, bool canStay) {
  wxString keys;
  for (const auto& key : saved.notTaken()) keys += (keys.empty() ? "" : ", ") + wxString::FromUTF8(key);
  // A line with no answer at all ended the save: after earlier answers, the receiver fell silent.
  const bool silent = saved.fellSilent;
  // The first matching cause wins, so a lost connection is named even if nothing had answered
  // before. Each variant ends in a subject, because the text that follows starts with its verb.
  const wxString why = saved.portLost    ? "The connection to the receiver was lost. It"
                       : !saved.answered ? "The receiver did not answer. It"
                       : silent          ? "The receiver stopped answering. It"
                                         : "The receiver";
  wxString text = why + " did not take these settings: " + keys +
                  ".\nIt keeps its own values for them; the window still shows yours.";
  if (canStay) text += "\n\nClose the window anyway?";
  wxLogWarning("Settings not taken by the receiver%s: %s",
               saved.portLost    ? " (connection lost)"
               : !saved.answered ? " (no answer)"
               : silent          ? " (stopped answering)"
                                 : "",
               keys);
  const int answer =
      showMessageBox(text, "Settings not taken", (canStay ? wxYES_NO | wxNO_DEFAULT : wxOK) | wxICON_WARNING, this);
  return !canStay || answer == wxYES;
}

// The rate the port should take when it is given back, or 0 when none is known.
uint32_t tSettings::runBaud() const {
  // onRestoreDefaults zeroes this field, so a rate found here was confirmed after the last restore
  // and outranks the default one.
  if (m_newBaud) return m_newBaud;
  int value = 0;
  uint32_t baud = 0;
  // Defaults restored: the receiver runs at its default rate, as the reload read it or, when
  // the reload failed, as it answered on its own.
  if (!m_defaultsRestored) return 0;
  if (!m_panel->loadedSetting("BAUDRATE", value) && !m_panel->defaultBaudSetting(value)) return 0;
  return baudRateForSetting(value, baud) ? baud : 0;
}

bool tSettings::doWithSlave(std::function<void(tSerial*)> action) { return m_port.doWithSlave(action); }

void tSettings::onOk(wxCommandEvent&) {
  const tSaveResult saved = saveAll();
  if (!saved.notTaken().empty() && !closeAnyway(saved, true)) return;
  // The save is done; with the flag still set, onClose would ask and save a second time.
  m_askOnClose = false;
  // Set before Close, which runs onClose at once, and onClose takes the final result from the
  // return code.
  SetReturnCode(wxID_OK);
  Close(false);
}

void tSettings::onCancel(wxCommandEvent&) {
  wxLogMessage("Closing settings, not changing anything");
  m_askOnClose = false;
  SetReturnCode(wxID_CANCEL);
  Close(false);
}

// The command goes to the receiver straight away, not with OK, so a later Cancel does not undo it.
// runBaud still needs m_defaultsRestored in that case.
void tSettings::onRestoreDefaults(wxCommandEvent&) {
  if (!m_port.port()) return;
  // Whatever rate was saved before, the receiver goes back to its default one.
  m_newBaud = 0;
  m_defaultsRestored = true;
  m_panel->restoreDefault(m_port.port());
}

// Writes what the rows hold now, edits not yet saved included, without asking the receiver, so it
// also works when no port was borrowed.
void tSettings::onExport(wxCommandEvent&) {
  wxFileDialog dialog(this, "Select a file", "../", s_szSettingsFileName, s_szSettingsFileFilter,
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
  wxString path;
  if (showFileDialog(dialog, path) != wxID_OK) return;
  nlohmann::json any = nlohmann::json::object();
  m_panel->save(any);
  std::string error;
  if (!writeSettingsFile(std::string(path.fn_str()), exportSettingsText(any), error))
    showMessageBox("Could not write the settings file " + path + ": " + wxString::FromUTF8(error), "Error",
                   wxOK | wxICON_ERROR, this);
}

// Brings the file's values into the rows only; the receiver gets them with the next save. A file
// that cannot be used leaves the rows as they were.
void tSettings::onImport(wxCommandEvent&) {
  wxFileDialog dialog(this, "Select a file", "../", s_szSettingsFileName, s_szSettingsFileFilter,
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize, "filedlg");
  wxString path;
  if (showFileDialog(dialog, path) != wxID_OK) return;
  tSettingsImport import;
  tSettingsImport::tStatus status = import.read(std::string(path.fn_str()));
  tSettingsImport::tValues values;
  if (status == tSettingsImport::tStatus::ok) {
    std::string serialNumber;
    bool known = false;
    if (tSerial* port = m_port.port()) {
      tVexa link(*port);
      known = link.queryCmd("SERIAL_NUMBER", serialNumber);
    }
    // Null tells collect that the serial number is unknown, either for want of a port or because
    // the query failed; an empty string would not make that difference visible.
    status = import.collect(known ? &serialNumber : nullptr, values);
  }
  if (status != tSettingsImport::tStatus::ok) {
    showMessageBox(wxString::FromUTF8(import.message(status)), "Error", wxOK | wxICON_ERROR, this);
    return;
  }
  // The receiver's own section comes last and wins.
  nlohmann::json section = nlohmann::json::object();
  for (auto& [key, value] : values) section[key] = value;
  m_panel->fill(section);
}

// Handles three states: a borrow still under way, a port in hand, and no port at all, where only
// finish is left to do. A veto returns early with the port still borrowed, so the window stays
// usable.
void tSettings::onClose(wxCloseEvent& event) {
  if (m_port.poll() == tSettingsPort::tState::waiting) {
    // Closed before the port came: wait for it and give it straight back, the page
    // never loaded.
    wxBusyCursor busy;
    m_borrowTimer.Stop();
    endBusy();
    m_port.wait();
    // Zero, as from runBaud, stands for no new rate: no setting was written in this state.
    m_port.giveBack(0);
  } else if (m_port.port()) {
    if (m_askOnClose) {
      // A close that cannot be vetoed offers no Cancel button, since the window could not honour
      // it.
      const long style = wxYES_NO | wxICON_QUESTION | (event.CanVeto() ? wxCANCEL : 0);
      const int answer = showMessageBox("Save current settings to the device?", "Please confirm", style, this);
      if (answer == wxCANCEL && event.CanVeto()) {
        event.Veto();
        return;
      }
      if (answer == wxYES) {
        const tSaveResult saved = saveAll();
        // Told that the window cannot stay, closeAnyway returns true, so this veto is reached only
        // when the event permits one.
        if (!saved.notTaken().empty() && !closeAnyway(saved, event.CanVeto())) {
          event.Veto();
          return;
        }
      }
    }
    // Must come after the save above, so that runBaud sees a rate confirmed just now.
    m_port.giveBack(runBaud());
  }
  // Whatever is not OK counts as Cancel, so closing with Yes to the question saves the settings
  // and still returns wxID_CANCEL.
  finish(GetReturnCode() == wxID_OK ? wxID_OK : wxID_CANCEL);
}

// EndModal is valid only while the dialog runs modally. Otherwise the window is hidden, not
// destroyed, and the result stays readable as its return code.
void tSettings::finish(int returnCode) {
  if (IsModal()) {
    EndModal(returnCode);
  } else {
    SetReturnCode(returnCode);
    Hide();
  }
}

}  // namespace nDialog
