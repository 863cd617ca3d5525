#pragma once
// A thin dialog framework over the Windows dialog manager: modal dialogs from templates in the
// executable's resources, with the handful of handlers the installer overrides. Only the
// Windows build implements it.
#include <cstdint>
#include <string>

namespace platform {

using IconHandle = void*;

// Loads an icon resource of the running executable by its numeric id; null when missing.
IconHandle LoadAppIcon(int resourceId);

// A message box as the installer shows it: one OK button and the given icon style, over the
// active window.
int AppMessageBox(const char* text, const char* caption, std::uint32_t iconStyle);

// The framework's help command (ID_HELP).
inline constexpr unsigned helpCommand = 0xE146;
// The ids of the OK and Cancel buttons (and commands) of the dialog manager.
inline constexpr int okButton = 1;
inline constexpr int cancelButton = 2;

// Every dialog opens centred: on its owner when it has one, else on the work area of the
// screen, and inside that work area.
class Dialog {
 public:
  explicit Dialog(int templateId);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Runs the dialog modally (its owner disabled meanwhile) and returns the EndDialog result,
  // or -1 when the template cannot be loaded.
  std::intptr_t DoModal(Dialog* owner = nullptr);
  void EndDialog(std::intptr_t result);
  // The framework's help handler: opens the program's help file (its own path with the
  // extension ".hlp") at its contents, over this dialog. False when the help system refuses.
  bool ShowApplicationHelp();

  // Texts are UTF-8; they go through the wide API so they show on every system locale.
  void SetCaption(const char* text);
  void SetItemText(int id, const char* text);
  std::string GetItemText(int id) const;
  // Appends a separator and a text entry with `commandId` to the window's system menu.
  bool AppendSystemMenuEntry(unsigned commandId, const char* text);
  void SetIcons(IconHandle icon);
  bool IsMinimized() const;
  // Paints `icon` centred in the client area of the minimised window.
  void PaintCentredIcon(IconHandle icon);
  // Disabling the control that holds the keyboard focus first moves the focus on to the next
  // control that takes it, as Tab would (the dialog itself when none is left), so that the
  // keyboard never goes dead.
  void EnableItem(int id, bool enabled);
  // Widens the one-line text control `id` to its text where the text needs more room, and the
  // dialog with it where the control would then reach into the dialog's right margin.
  void FitItemToText(int id);

  // Queues an application message for this dialog, to be handled by OnAppMessage on the
  // dialog's own thread. The one call that other threads may make, while the window exists.
  bool QueueAppMessage(std::uintptr_t wParam, std::intptr_t lParam);

  // Shows `done` of `total` on the window's taskbar button where the system offers that (from
  // Windows 7 on); elsewhere nothing happens. EndTaskbarProgress takes it away again.
  void ShowTaskbarProgress(std::uint64_t done, std::uint64_t total);
  void EndTaskbarProgress();

 protected:
  virtual bool OnInitDialog() { return true; }
  virtual void OnOK() { EndDialog(1); }
  virtual void OnCancel() { EndDialog(2); }
  // The help command; returns false to leave it unhandled, as a dialog that maps no help does.
  virtual bool OnHelp() { return false; }
  // Returns false to pass the command on to the default processing.
  virtual bool OnSysCommand(unsigned /*id*/, std::intptr_t /*parameter*/) { return false; }
  // Returns false to paint as a plain dialog does.
  virtual bool OnPaint() { return false; }
  // The icon shown while the minimised window is dragged; null for the default.
  virtual IconHandle OnQueryDragIcon() { return nullptr; }
  // A message queued by QueueAppMessage.
  virtual void OnAppMessage(std::uintptr_t /*wParam*/, std::intptr_t /*lParam*/) {}

 private:
  friend struct DialogDispatch;
  int templateId_;
  void* window_ = nullptr;
  void* taskbar_ = nullptr;  // the shell's taskbar object, once asked for and offered
  bool taskbarAsked_ = false;
  bool comStarted_ = false;  // this dialog started COM on its thread and ends it again
};

}  // namespace platform
