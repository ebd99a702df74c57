// The receiver's settings: the "Device" page with its grid of settings, and the
// modal "Settings" dialog that borrows the serial source's port for it, saves,
// restores defaults and moves the values through a settings file. GUI thread only;
// the rules live in settings_model, settings_file and settings_port.
#pragma once

#include <wx/dialog.h>
#include <wx/grid.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings_model.h"
#include "settings_port.h"

class tSerial;
class tVexa;
class wxBoxSizer;
class wxNotebook;
class wxStaticText;

namespace nDialog {

// Edits one Value cell. A cell the receiver reported as the mask keeps showing the
// mask while the editor remembers what was typed.
class tGridCellTextEditorPasswd : public wxGridCellTextEditor {
 public:
  // Told of every changed value; answers whether it was taken (false: refused, and
  // the cell shows why instead).
  using tOnEdited = std::function<bool(unsigned row, const wxString& value)>;

  tGridCellTextEditorPasswd(wxGrid* grid, unsigned row, unsigned column, const wxString& value);
  ~tGridCellTextEditorPasswd() override;
  void Create(wxWindow* parent, wxWindowID id, wxEvtHandler* evtHandler) override;
  bool EndEdit(int row, int col, const wxGrid* grid, const wxString& oldval, wxString* newval) override;
  void ApplyEdit(int row, int col, wxGrid* grid) override;

  wxString GetUnasteriskedValue() const { return m_unmasked; }
  // Sets the value and shows it, or the mask in a masked cell.
  void SetUnasteriskedValue(const wxString& value);
  void setOnEdited(tOnEdited onEdited) { m_onEdited = std::move(onEdited); }

 private:
  wxGrid* m_grid;
  wxString m_unmasked;
  bool m_masked;
  unsigned m_row, m_column;
  tOnEdited m_onEdited;
  wxString m_shown;  // what ApplyEdit puts into the cell
};

// When the cell's editor is a tGridCellTextEditorPasswd: its SetUnasteriskedValue.
void updateCellValue(wxGrid* grid, unsigned row, unsigned column, wxString value);

class tVexaPanel : public wxPanel {
 public:
  using tSetting = nDialog::tSetting;
  static const tSettingTable& s_mDescriptionsV1;
  static const tSettingTable& s_mDescriptionsV2;

  explicit tVexaPanel(wxWindow* parent);
  ~tVexaPanel() override;

  // Keeps the link and loads the page from the event loop 1 ms later.
  void fill(std::shared_ptr<tVexa> link);
  // Writes every shown value to the receiver; what it took. A null port does nothing.
  tSaveResult save(tSerial* port);
  // Every shown value into a settings-file section, as strings.
  void save(nlohmann::json& section) const;
  // The string members of a section go into the rows the page has; nothing is sent.
  void fill(const nlohmann::json& section);
  // The shown value of key as a whole base-10 number.
  bool getSetting(const wxString& key, int& value);
  // The value of key as the last load read it from the receiver, as a whole number.
  bool loadedSetting(const std::string& key, int& value) const;
  // "AT+SETTINGS_DEFAULT" on a new link over port, BAUDRATE asked on its own when the
  // receiver answered "AT+OK" to it, then a reload; nothing without a port.
  void restoreDefault(tSerial* port);
  // BAUDRATE as the receiver answered it right after its defaults were restored: known
  // even when the reload fails.
  bool defaultBaudSetting(int& value) const;

  // For the dialog and tests: the rows, and whether a load has ended and how.
  const tSettingRows& rows() const { return m_rows; }
  enum class tLoadState { waiting, loaded, failed };
  tLoadState loadState() const { return m_loadState; }
  wxGrid* grid() const { return m_grid; }

 private:
  wxGrid* m_grid;
  wxTimer m_loadTimer;
  std::array<wxStaticText*, s_uSummaryFieldCount> m_summary{};
  wxBoxSizer* m_loadingSizer;
  wxStaticText* m_loadingText;
  std::shared_ptr<tVexa> m_link;
  tSettingRows m_rows;
  std::map<std::string, std::string> m_loaded;  // what the last load read
  std::string m_defaultBaud;                    // BAUDRATE after Restore Defaults, or empty
  tLoadState m_loadState = tLoadState::waiting;

  void onLoadTimer(wxTimerEvent& event);
  void onColumnSize(wxGridSizeEvent& event);
  void onGridSize(wxSizeEvent& event);
  // The Description column takes what the Value column leaves of width.
  void fitDescription(int width);
  // A value for a row, typed or imported: into the model, and the cell shows the outcome.
  bool setRowValue(unsigned row, const wxString& value);
  void showRefusal(unsigned row, bool refused);
};

class tSettings : public wxDialog {
 public:
  explicit tSettings(wxWindow* parent);
  ~tSettings() override;

  // Writes every shown value to the receiver and learns its new line rate, if it took one.
  tSaveResult saveAll();
  // Runs action on the port while the receiver is in its transparent configuration mode.
  bool doWithSlave(std::function<void(tSerial*)> action);

  tVexaPanel* panel() const { return m_panel; }
  // For tests: the port while it is borrowed.
  tSerial* port() { return m_port.port(); }

 private:
  tSettingsPort m_port;             // the source and its borrowed port
  uint32_t m_newBaud = 0;           // the rate of a BAUDRATE the receiver took
  bool m_defaultsRestored = false;  // the receiver runs at its default BAUDRATE
  wxNotebook* m_notebook;
  tVexaPanel* m_panel;
  bool m_askOnClose = true;
  wxTimer m_borrowTimer;  // watches a borrow that waits for the source
  bool m_busyCursor = false;

  void onOk(wxCommandEvent& event);
  void onCancel(wxCommandEvent& event);
  void onRestoreDefaults(wxCommandEvent& event);
  void onImport(wxCommandEvent& event);
  void onExport(wxCommandEvent& event);
  void onClose(wxCloseEvent& event);
  void onBorrowTimer(wxTimerEvent& event);
  // Acts on the borrow's result: the page loads, or the user is told why not.
  void borrowEnded(tSettingsPort::tState state);
  void endBusy();
  // Tells the user which settings the receiver did not take, and that it did not answer
  // or was lost when so; true when the window is to close all the same (always when it
  // cannot stay open).
  bool closeAnyway(const tSaveResult& saved, bool canStay);
  // The rate the receiver runs at once it leaves configuration mode; 0: the rate lent.
  uint32_t runBaud() const;
  void finish(int returnCode);
};

}  // namespace nDialog
