#include "app/win32/PatchApp.h"

#include <string>

#include "app/UnattendedRun.h"
#include "app/win32/resource.h"
#include "platform/Application.h"
#include "runtime/QARLibrary.h"

namespace {

std::string ReplaceAll(std::string text, const std::string& field, const std::string& value) {
  for (std::size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size()))
    text.replace(at, field.size(), value);
  return text;
}

std::string AboutTitle() { return std::string(patchGameTitle) + "パッチのバージョン"; }

}  // namespace

CPatchDlg::CPatchDlg() : platform::Dialog(IDD_PATCH_DIALOG), icon_(platform::LoadAppIcon(IDR_MAINFRAME)) {}

CPatchDlg::~CPatchDlg() = default;

bool CPatchDlg::OnInitDialog() {
  AppendSystemMenuEntry(IDM_ABOUTBOX, AboutTitle().c_str());
  SetIcons(icon_);
  SetCaption(patchGameTitle);
  SetItemText(IDC_GROUP_TITLE, (std::string(patchGameTitle) + " - 修正プログラム " + patchVersion).c_str());
  SetItemText(IDC_MESSAGE, ReplaceAll(GetItemText(IDC_MESSAGE), "%APP%", patchGameTitle).c_str());
  return true;
}

void CPatchDlg::OnOK() {
  EString location = GetInstallLocation();
  if (location.GetLength() == 0) {
    // The only outcome that keeps the dialog open: the user may install the game and retry.
    platform::AppMessageBox(PatchOutcomeMessage(PatchOutcome::notInstalled),
                            PatchOutcomeIcon(PatchOutcome::notInstalled));
    return;
  }
  PatchOutcome outcome = ApplyTo(location);
  if (outcome == PatchOutcome::applied) SetDisplayVersion(patchVersion);
  platform::AppMessageBox(ResultMessage(outcome).c_str(), PatchOutcomeIcon(outcome));
  platform::Dialog::OnOK();
}

bool CPatchDlg::OnSysCommand(unsigned id, std::intptr_t) {
  // The About entry and the ids beside it (16 to 31) open the About box.
  if ((id & 0xFFF0) != IDM_ABOUTBOX) return false;
  CAboutDlg about;
  about.DoModal(this);
  return true;
}

// The application maps the help command to the framework's help handler.
bool CPatchDlg::OnHelp() {
  ShowApplicationHelp();
  return true;
}

bool CPatchDlg::OnPaint() {
  if (!IsMinimized()) return false;
  PaintCentredIcon(icon_);
  return true;
}

platform::IconHandle CPatchDlg::OnQueryDragIcon() { return icon_; }

CAboutDlg::CAboutDlg() : platform::Dialog(IDD_ABOUTBOX) {}

bool CAboutDlg::OnInitDialog() {
  SetCaption(AboutTitle().c_str());
  SetItemText(IDC_ABOUT_VERSION, (std::string(patchGameTitle) + " version " + patchVersion).c_str());
  SetItemText(IDC_ABOUT_NOTICE, "Copyright (C) 2026 ネムリカ制作委員会");
  return true;
}

bool CPatchApp::InitInstance() {
  platform::EnableControlContainment();
  bktInitializeLibrary();
  UnattendedOptions options;
  if (ParseUnattendedOptions(platform::CommandLine(), options)) {
    std::string message;
    PatchOutcome outcome = RunUnattended(options, &message);
    platform::WriteToParentConsole((message + "\n").c_str());
    exitCode_ = static_cast<int>(outcome);
  } else {
    auto* dialog = new CPatchDlg;
    dialog->DoModal();
    // Closes the archive, the resource view and the exe file.
    delete dialog;
  }
  bktCloseLibrary();
  return false;
}

int main() {
  // Before anything else can load a library: only the system directory is searched.
  platform::RestrictDllSearchToSystem();
  CPatchApp app;
  app.InitInstance();
  return app.ExitCode();
}
