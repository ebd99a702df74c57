#pragma once
// Mouse input to a list control's rows as the toolkit delivers it, without moving
// the display's pointer (GUI tests share one display when they run in parallel).
#include <wx/listctrl.h>

namespace nGuiTest {

// The generic list draws its rows in a child window, which gets the mouse.
inline wxWindow* rowWindow(wxListCtrl& list) {
#if defined(__WXMSW__)
  return &list;
#else
  return list.GetTargetWindow();
#endif
}

inline void sendMouse(wxListCtrl& list, long row, wxEventType type) {
  wxRect rect;
  list.GetItemRect(row, rect);
  wxWindow* target = rowWindow(list);
  wxMouseEvent event(type);
  event.SetPosition(target->ScreenToClient(list.ClientToScreen(rect.GetPosition() + wxPoint(20, rect.height / 2))));
  event.SetEventObject(target);
  event.m_leftDown = type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK;
  target->GetEventHandler()->ProcessEvent(event);
}

inline void hoverRow(wxListCtrl& list, long row) { sendMouse(list, row, wxEVT_MOTION); }
inline void clickRow(wxListCtrl& list, long row) {
  sendMouse(list, row, wxEVT_LEFT_DOWN);
  sendMouse(list, row, wxEVT_LEFT_UP);
}
inline void doubleClickRow(wxListCtrl& list, long row) {
  clickRow(list, row);
  sendMouse(list, row, wxEVT_LEFT_DCLICK);
  sendMouse(list, row, wxEVT_LEFT_UP);
}

}  // namespace nGuiTest
