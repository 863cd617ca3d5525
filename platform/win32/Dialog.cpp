/*
 * Shows modal dialogs from templates and routes their messages to virtual-style handlers on a
 * Dialog object. DoModal hands the object's address to Windows, the shared dialog procedure stores
 * it in the window at WM_INITDIALOG, and later messages become calls on that object. The methods
 * that change texts, controls, icons or size work on window_, which is set just before
 * OnInitDialog and cleared at WM_NCDESTROY, so they belong between those two. Text is converted
 * between UTF-8 and wide characters at each call. The taskbar object is made on first use and
 * released with the window or the Dialog.
 */
#include "platform/Dialog.h"

#include <windows.h>
#include <shobjidl.h>

#include <string>

#include "platform/win32/WideText.h"

namespace platform {

namespace {

// The executable's path without its extension.
std::wstring PathWithoutExtension() {
  wchar_t path[MAX_PATH];
  // A failed call returns 0, so the name comes out empty, which ShowApplicationHelp takes as
  // failure.
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, n);
  std::size_t slash = name.find_last_of(L"\\/");
  std::size_t dot = name.find_last_of(L'.');
  // A dot counts only after the last slash: "C:\app\tool.exe" loses ".exe", while "C:\app.d\tool"
  // has its dot at 6 and its slash at 8 and stays whole.
  if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) name.erase(dot);
  return name;
}

// Centres `window` on its owner when it has one in view, else on the work area of its
// monitor, and keeps it inside that work area.
void Centre(HWND window) {
  RECT own;
  GetWindowRect(window, &own);
  HWND owner = GetWindow(window, GW_OWNER);
  // A hidden or minimized owner has no useful place on the screen to centre on.
  bool onOwner = owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner);
  MONITORINFO monitor{};
  // GetMonitorInfoW fails unless the size is filled in first.
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(onOwner ? owner : window, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
  const RECT& area = monitor.rcWork;
  RECT around = area;
  if (onOwner) GetWindowRect(owner, &around);
  const int width = own.right - own.left, height = own.bottom - own.top;
  // An owner from 100 to 900 and a dialog 300 wide give 100 + (800 - 300) / 2 = 350.
  int x = around.left + (around.right - around.left - width) / 2;
  int y = around.top + (around.bottom - around.top - height) / 2;
  // Inside the work area; a window larger than it keeps its top-left corner in view.
  if (x + width > area.right) x = area.right - width;
  if (y + height > area.bottom) y = area.bottom - height;
  // The left and top tests come last so that they win. In a work area from 0 to 1000, a dialog
  // 1200 wide starts at -100, is moved to -200 by the right-edge test, and ends at 0 here.
  if (x < area.left) x = area.left;
  if (y < area.top) y = area.top;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

IconHandle LoadAppIcon(int resourceId) { return LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resourceId)); }

int AppMessageBox(const char* text, const char* caption, std::uint32_t iconStyle) {
  // The active window becomes the owner and is disabled while the box is up. The converted strings
  // are temporaries that last until the call returns.
  return MessageBoxW(GetActiveWindow(), detail::Utf8ToWide(text).c_str(), detail::Utf8ToWide(caption).c_str(),
                     MB_OK | iconStyle);
}

struct DialogDispatch {
  // The taskbar object of the dialog's button, asked for once; null where the shell has none.
  static ITaskbarList3* Taskbar(Dialog& dialog) {
    if (!dialog.taskbarAsked_) {
      // Set before the attempt, so a failure is not retried at each progress update.
      dialog.taskbarAsked_ = true;
      HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      // S_FALSE, meaning COM was already started on this thread, also succeeds and needs its own
      // CoUninitialize; a failed start must not be balanced by one.
      dialog.comStarted_ = SUCCEEDED(started);
      ITaskbarList3* taskbar = nullptr;
      if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                     reinterpret_cast<void**>(&taskbar)))) {
        // The object may be used only after HrInit succeeds.
        if (SUCCEEDED(taskbar->HrInit())) dialog.taskbar_ = taskbar;
        else taskbar->Release();
      }
    }
    return static_cast<ITaskbarList3*>(dialog.taskbar_);
  }

  // The object is released before COM is shut down, on the thread that started it. Clearing the
  // fields makes a second call harmless, as when the destructor follows WM_NCDESTROY, and lets a
  // later DoModal ask again.
  static void ReleaseTaskbar(Dialog& dialog) {
    if (dialog.taskbar_ != nullptr) static_cast<ITaskbarList3*>(dialog.taskbar_)->Release();
    dialog.taskbar_ = nullptr;
    if (dialog.comStarted_) CoUninitialize();
    dialog.comStarted_ = false;
    dialog.taskbarAsked_ = false;
  }

  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    Dialog* self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
    if (message == WM_INITDIALOG) {
      self = reinterpret_cast<Dialog*>(l);
      SetWindowLongPtrW(window, DWLP_USER, l);
      self->window_ = window;
      // The window is already stored, so the handler can use the item methods. False means that it
      // set the focus itself.
      const bool focusDefault = self->OnInitDialog();
      // After the texts are set, which may size the dialog.
      Centre(window);
      return focusDefault ? TRUE : FALSE;
    }
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG has stored the object.
    if (self == nullptr) return FALSE;
    switch (message) {
      case WM_COMMAND:
        // Enter and Esc arrive here too, as IDOK and IDCANCEL.
        if (HIWORD(w) == BN_CLICKED || HIWORD(w) == 0) {
          if (LOWORD(w) == IDOK) {
            self->OnOK();
            return TRUE;
          }
          if (LOWORD(w) == IDCANCEL) {
            self->OnCancel();
            return TRUE;
          }
          if (LOWORD(w) == helpCommand) return self->OnHelp() ? TRUE : FALSE;
        }
        return FALSE;
      case WM_SYSCOMMAND: return self->OnSysCommand(static_cast<unsigned>(w), l) ? TRUE : FALSE;
      // A handler that returns true must have called BeginPaint, as PaintCentredIcon does, or
      // WM_PAINT keeps coming.
      case WM_PAINT: return self->OnPaint() ? TRUE : FALSE;
      case WM_QUERYDRAGICON: {
        IconHandle icon = self->OnQueryDragIcon();
        if (icon == nullptr) return FALSE;
        SetWindowLongPtrW(window, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(icon));
        return TRUE;
      }
      case WM_APP: self->OnAppMessage(w, l); return TRUE;
      case WM_NCDESTROY:
        // This is the window's last message. With window_ null, EndDialog, QueueAppMessage and the
        // progress calls do nothing.
        ReleaseTaskbar(*self);
        self->window_ = nullptr;
        return FALSE;
      default: return FALSE;
    }
  }
};

Dialog::Dialog(int templateId) : templateId_(templateId) {}

Dialog::~Dialog() { DialogDispatch::ReleaseTaskbar(*this); }

// Blocks until EndDialog is called and returns its result. An owner that is not on screen has a
// null window_, so the dialog then has no owner.
std::intptr_t Dialog::DoModal(Dialog* owner) {
  HWND parent = owner != nullptr ? static_cast<HWND>(owner->window_) : nullptr;
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), parent, &DialogDispatch::Procedure,
                         reinterpret_cast<LPARAM>(this));
}

bool Dialog::ShowApplicationHelp() {
  std::wstring file = PathWithoutExtension();
  if (file.empty()) return false;
  file += L".hlp";
  return WinHelpW(static_cast<HWND>(window_), file.c_str(), HELP_FINDER, 0) != FALSE;
}

void Dialog::EndDialog(std::intptr_t result) {
  // The leading :: picks the Windows function; without it the method would call itself. Windows
  // only marks the dialog here and closes it once the current handler returns.
  if (window_ != nullptr) ::EndDialog(static_cast<HWND>(window_), result);
}

void Dialog::SetCaption(const char* text) {
  SetWindowTextW(static_cast<HWND>(window_), detail::Utf8ToWide(text).c_str());
}

void Dialog::SetItemText(int id, const char* text) {
  SetDlgItemTextW(static_cast<HWND>(window_), id, detail::Utf8ToWide(text).c_str());
}

std::string Dialog::GetItemText(int id) const {
  HWND item = GetDlgItem(static_cast<HWND>(window_), id);
  if (item == nullptr) return {};
  int length = GetWindowTextLengthW(item);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  // The length asked for before can exceed the real one, so the count returned here decides how
  // much is converted.
  int got = GetWindowTextW(item, text.data(), length + 1);
  return detail::WideToUtf8(text.data(), got);
}

bool Dialog::AppendSystemMenuEntry(unsigned commandId, const char* text) {
  HMENU menu = GetSystemMenu(static_cast<HWND>(window_), FALSE);
  if (menu == nullptr) return false;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  // The command comes back through OnSysCommand. Windows uses the low four bits of such ids itself
  // and takes values from 0xF000 up, so choose a multiple of 16 below that.
  return AppendMenuW(menu, MF_STRING, commandId, detail::Utf8ToWide(text).c_str()) != FALSE;
}

void Dialog::SetIcons(IconHandle icon) {
  SendMessageW(static_cast<HWND>(window_), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageW(static_cast<HWND>(window_), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

bool Dialog::IsMinimized() const { return IsIconic(static_cast<HWND>(window_)) != FALSE; }

void Dialog::PaintCentredIcon(IconHandle icon) {
  HWND window = static_cast<HWND>(window_);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  SendMessageW(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
  RECT client;
  GetClientRect(window, &client);
  int w = client.right - client.left, h = client.bottom - client.top;
  // The added 1 rounds the halves up: a 32-pixel icon in a width of 101 starts at 70 / 2 = 35.
  DrawIcon(dc, (w - cx + 1) / 2, (h - cy + 1) / 2, static_cast<HICON>(icon));
  EndPaint(window, &paint);
}

void Dialog::EnableItem(int id, bool enabled) {
  HWND window = static_cast<HWND>(window_);
  HWND item = GetDlgItem(window, id);
  // A disabled control that kept the focus would swallow the keyboard, so the focus moves before
  // the control is disabled.
  if (!enabled && item != nullptr && GetFocus() == item) {
    // The next tab stop skips disabled controls; it is the item itself when it is the last.
    HWND next = GetNextDlgTabItem(window, item, FALSE);
    if (next != nullptr && next != item) SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
    else SetFocus(window);
  }
  EnableWindow(item, enabled ? TRUE : FALSE);
}

void Dialog::FitItemToText(int id) {
  HWND window = static_cast<HWND>(window_);
  HWND item = GetDlgItem(window, id);
  if (item == nullptr) return;
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(item)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
  // Measured as the control draws it: in its font, with "&" marking a prefix unless the
  // style says otherwise.
  HDC dc = GetDC(item);
  if (dc == nullptr) return;
  // A null font means the system font, which a new device context already has.
  HGDIOBJ before = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(item, WM_GETFONT, 0, 0)));
  RECT needed{0, 0, 0, 0};
  UINT format = DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS;
  // This bit means "no prefix" only in static controls, so the item should be one.
  if ((GetWindowLongW(item, GWL_STYLE) & SS_NOPREFIX) != 0) format |= DT_NOPREFIX;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed, format);
  SelectObject(dc, before);
  ReleaseDC(item, dc);

  RECT place;
  GetWindowRect(item, &place);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
  const int width = needed.right - needed.left;
  // The item is only ever widened, never narrowed.
  if (width <= place.right - place.left) return;
  SetWindowPos(item, nullptr, 0, 0, width, place.bottom - place.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The dialog's margin, as its template lays out its controls: 7 dialog units.
  RECT margin{0, 0, 7, 0};
  MapDialogRect(window, &margin);
  RECT client;
  GetClientRect(window, &client);
  const int reach = place.left + width + margin.right;
  if (reach <= client.right) return;
  RECT outer;
  GetWindowRect(window, &outer);
  // With the item at 20, a width of 300 and a margin of 12, reach is 332; a client width of 300
  // then widens the window by 32, borders unchanged.
  SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + reach - client.right, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool Dialog::QueueAppMessage(std::uintptr_t wParam, std::intptr_t lParam) {
  // Posted, not sent: the caller goes on at once and OnAppMessage runs later from the dialog's
  // message loop.
  return window_ != nullptr && PostMessageW(static_cast<HWND>(window_), WM_APP, wParam, lParam) != FALSE;
}

void Dialog::ShowTaskbarProgress(std::uint64_t done, std::uint64_t total) {
  if (window_ == nullptr) return;
  if (ITaskbarList3* taskbar = DialogDispatch::Taskbar(*this)) {
    taskbar->SetProgressState(static_cast<HWND>(window_), TBPF_NORMAL);
    taskbar->SetProgressValue(static_cast<HWND>(window_), done, total);
  }
}

void Dialog::EndTaskbarProgress() {
  // Reads taskbar_ directly, so ending a progress that was never shown does not start COM.
  if (window_ != nullptr && taskbar_ != nullptr)
    static_cast<ITaskbarList3*>(taskbar_)->SetProgressState(static_cast<HWND>(window_), TBPF_NOPROGRESS);
}

}  // namespace platform
