/*
 * Sends message and file boxes through two replaceable function slots, with the modal wx boxes as
 * the fallback while a slot is empty.
 */
#include "dialog_common.h"

#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "core/main_window.h"
#include "data_sources/data_source_serial.h"

namespace nDialog {

namespace {

tMessageBoxFn s_fnMessageBox;
tFileDialogFn s_fnFileDialog;

}  // namespace

int showMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent) {
  if (s_fnMessageBox) return s_fnMessageBox(message, caption, style, parent);
  return wxMessageBox(message, caption, style, parent);
}

tMessageBoxFn setMessageBoxFn(tMessageBoxFn fn) {
  // After the swap fn holds the previous function, so the caller can put it back later.
  std::swap(fn, s_fnMessageBox);
  return fn;
}

int showFileDialog(wxFileDialog& dialog, wxString& path) {
  if (s_fnFileDialog) return s_fnFileDialog(dialog, path);
  const int result = dialog.ShowModal();
  // Set whatever the button pressed, so the result decides whether path counts.
  path = dialog.GetPath();
  return result;
}

tFileDialogFn setFileDialogFn(tFileDialogFn fn) {
  std::swap(fn, s_fnFileDialog);
  return fn;
}

wxSize halfOfDisplay(wxWindow* parent) {
  // No parent, or one on no display, falls back to display 0; a 1920x1040 client area gives
  // 960x520.
  int index = parent ? wxDisplay::GetFromWindow(parent) : wxNOT_FOUND;
  const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : (unsigned)index).GetClientArea();
  return wxSize(area.width / 2, area.height / 2);
}

std::shared_ptr<tDataSourceSerial> currentSerialSource() {
  tMainWindowAccess* window = nApp::getMainWindow();
  return window ? window->getDataSource<tDataSourceSerial>() : nullptr;
}

}  // namespace nDialog
