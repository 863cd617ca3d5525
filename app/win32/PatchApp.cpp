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

std::string AboutTitle(const PatchIdentity& identity) { return identity.title + "パッチのバージョン"; }

}  // namespace

CPatchDlg::CPatchDlg() : platform::Dialog(IDD_PATCH_DIALOG), icon_(platform::LoadAppIcon(IDR_MAINFRAME)) {}

CPatchDlg::~CPatchDlg() = default;

bool CPatchDlg::OnInitDialog() {
  // The identity that the texts name comes with the patch data.
  patchData_ = OpenPatchArchive();
  const PatchIdentity& identity = GetIdentity();
  AppendSystemMenuEntry(IDM_ABOUTBOX, AboutTitle(identity).c_str());
  SetIcons(icon_);
  SetCaption(identity.title.c_str());
  SetItemText(IDC_GROUP_TITLE, (identity.title + " - 修正プログラム " + identity.version).c_str());
  SetItemText(IDC_MESSAGE, ReplaceAll(GetItemText(IDC_MESSAGE), "%APP%", identity.title).c_str());
  return true;
}

void CPatchDlg::OnOK() {
  PatchOutcome outcome = PatchOutcome::dataNotFound;
  if (patchData_.IsOk()) {
    EString location = GetInstallLocation();
    if (location.GetLength() == 0) {
      // The only outcome that keeps the dialog open: the user may install the game and retry.
      platform::AppMessageBox(OutcomeMessage(PatchOutcome::notInstalled).c_str(),
                              PatchOutcomeIcon(PatchOutcome::notInstalled));
      return;
    }
    outcome = ApplyTo(location);
  }
  if (outcome == PatchOutcome::applied) SetDisplayVersion(GetIdentity().version.c_str());
  platform::AppMessageBox(OutcomeMessage(outcome).c_str(), PatchOutcomeIcon(outcome));
  platform::Dialog::OnOK();
}

bool CPatchDlg::OnSysCommand(unsigned id, std::intptr_t) {
  // The About entry and the ids beside it (16 to 31) open the About box.
  if ((id & 0xFFF0) != IDM_ABOUTBOX) return false;
  CAboutDlg about(GetIdentity());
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

CAboutDlg::CAboutDlg(const PatchIdentity& identity) : platform::Dialog(IDD_ABOUTBOX), identity_(identity) {}

bool CAboutDlg::OnInitDialog() {
  SetCaption(AboutTitle(identity_).c_str());
  SetItemText(IDC_ABOUT_VERSION, (identity_.title + " version " + identity_.version).c_str());
  std::string notice = ReplaceAll(GetItemText(IDC_ABOUT_NOTICE), "%YEAR%", identity_.year);
  SetItemText(IDC_ABOUT_NOTICE, ReplaceAll(notice, "%BLAND%", identity_.maker).c_str());
  return true;
}

bool CPatchApp::InitInstance() {
  platform::EnableControlContainment();
  bktInitializeLibrary();
  UnattendedOptions options;
  if (ParseUnattendedOptions(platform::CommandLine(), options)) {
    std::string console;
    PatchOutcome outcome = RunUnattended(options, &console);
    platform::WriteToParentConsole(console.c_str());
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
