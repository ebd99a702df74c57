// What the device dialogs share: their message boxes, which go through one
// replaceable function so that tests can answer them and read what they said
// without a modal window; their size; and the serial source they borrow from.
#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <functional>
#include <memory>

class tDataSourceSerial;
class wxFileDialog;
class wxWindow;

namespace nDialog {

// Same arguments and result as wxMessageBox.
using tMessageBoxFn =
    std::function<int(const wxString& message, const wxString& caption, long style, wxWindow* parent)>;

// Shows a message box (wxMessageBox unless replaced). GUI thread only.
int showMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent);
// Replaces the function; an empty one restores wxMessageBox. Returns the previous one.
tMessageBoxFn setMessageBoxFn(tMessageBoxFn fn);

// Shows a file dialog modally (unless replaced); the chosen path goes to path.
// Returns the dialog's result. GUI thread only.
using tFileDialogFn = std::function<int(wxFileDialog& dialog, wxString& path)>;
int showFileDialog(wxFileDialog& dialog, wxString& path);
tFileDialogFn setFileDialogFn(tFileDialogFn fn);

// Half the width and half the height of the client area of the display showing parent.
wxSize halfOfDisplay(wxWindow* parent);

// The main window's current data source as a serial source; empty when there is none.
std::shared_ptr<tDataSourceSerial> currentSerialSource();

}  // namespace nDialog
