#include "app/win32/PatchApp.h"

#include <string>

#include "app/UnattendedRun.h"
#include "app/win32/resource.h"
#include "platform/Application.h"
#include "runtime/QARLibrary.h"

namespace {

// What the worker posts to the dialog.
constexpr std::uintptr_t progressTold = 1;
constexpr std::uintptr_t runEnded = 2;  // the value is the outcome

std::string ReplaceAll(std::string text, const std::string& field, const std::string& value) {
  for (std::size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size()))
    text.replace(at, field.size(), value);
  return text;
}

std::string AboutTitle(const PatchIdentity& identity) { return identity.title + "パッチのバージョン"; }

// What the message says from the moment Exit is pressed during a run until the run has stopped.
constexpr const char* stoppingText = "パッチの適用を中止しています…";

}  // namespace

CPatchDlg::CPatchDlg() : platform::Dialog(IDD_PATCH_DIALOG), icon_(platform::LoadAppIcon(IDR_MAINFRAME)) {}

CPatchDlg::~CPatchDlg() {
  // The run works on members of this object: it must have ended before they go.
  if (worker_.GetHandle() != nullptr) {
    run_.RequestCancel();
    worker_.Wait(platform::waitForever);
  }
}

bool CPatchDlg::OnInitDialog() {
  // The identity that the texts name comes with the patch data.
  patchData_ = run_.OpenPatchArchive();
  const PatchIdentity& identity = run_.GetIdentity();
  AppendSystemMenuEntry(IDM_ABOUTBOX, AboutTitle(identity).c_str());
  SetIcons(icon_);
  SetCaption(identity.title.c_str());
  SetItemText(IDC_GROUP_TITLE, (identity.title + " - 修正プログラム " + identity.version).c_str());
  SetItemText(IDC_MESSAGE, ReplaceAll(GetItemText(IDC_MESSAGE), "%APP%", identity.title).c_str());
  return true;
}

void CPatchDlg::OnOK() {
  // Enter reaches here even while the disabled Start button waits for the run.
  if (running_) return;
  if (patchData_.Failed()) {
    Finish(PatchOutcome::dataNotFound);
    return;
  }
  EString location = run_.GetInstallLocation();
  if (location.GetLength() == 0) {
    // The only outcome that keeps the dialog open: the user may install the game and retry.
    const std::string& title = run_.GetIdentity().title;
    platform::AppMessageBox(OutcomeMessage(PatchOutcome::notInstalled, title).c_str(), title.c_str(),
                            OutcomeIcon(PatchOutcome::notInstalled));
    return;
  }
  location_ = location;
  run_.SetInstalledVersion(run_.ReadInstalledVersion());
  running_ = true;
  // The keyboard focus moves on to Exit, which stays the way out.
  EnableItem(platform::okButton, false);
  if (worker_.Start(0, 0, &CPatchDlg::RunPatch, reinterpret_cast<std::uintptr_t>(this)) != resultSuccess) {
    // Without a thread to spare the run still goes on, on this one.
    Finish(run_.ApplyTo(location_));
  }
}

void CPatchDlg::OnCancel() {
  if (!running_) {
    platform::Dialog::OnCancel();
    return;
  }
  // The run stops at its next step if it is still checking or staging, or finishes its commit;
  // the dialog ends once the worker has told its outcome. Until then the message says so.
  stopping_ = true;
  SetItemText(IDC_MESSAGE, stoppingText);
  EnableItem(platform::cancelButton, false);
  run_.RequestCancel();
}

std::uint32_t CPatchDlg::RunPatch(QARThread*, std::uintptr_t argument) {
  auto* dialog = reinterpret_cast<CPatchDlg*>(argument);
  bktInitializeTask();
  PatchOutcome outcome = dialog->run_.ApplyTo(dialog->location_);
  bktCloseTask();
  dialog->QueueAppMessage(runEnded, static_cast<std::intptr_t>(outcome));
  return 0;
}

void CPatchDlg::Checking(CheckPhase phase, const PatchProgress& progress) {
  Hand(phase == CheckPhase::patchData ? Stage::checkingData : Stage::checkingGame, progress);
}

void CPatchDlg::Progress(const PatchProgress& progress) { Hand(Stage::staging, progress); }

void CPatchDlg::Hand(Stage stage, const PatchProgress& progress) {
  bool changed = false;
  {
    std::lock_guard<platform::Mutex> hold(progressLock_);
    changed = stage != stage_;
    stage_ = stage;
    // Kept every time, so that the last count is there for the end of the run.
    latest_ = progress;
  }
  if (pacer_.Due() || changed) QueueAppMessage(progressTold, 0);
}

void CPatchDlg::OnAppMessage(std::uintptr_t what, std::intptr_t value) {
  if (what == progressTold) {
    ShowProgress();
  } else if (what == runEnded) {
    // Posted as the worker's last step: its thread ends at once.
    worker_.Wait(platform::waitForever);
    worker_.Close();
    // The final count stays in view behind the result.
    ShowProgress();
    Finish(static_cast<PatchOutcome>(value));
  }
}

void CPatchDlg::ShowProgress() {
  PatchProgress progress;
  Stage stage = Stage::staging;
  {
    std::lock_guard<platform::Mutex> hold(progressLock_);
    progress = latest_;
    stage = stage_;
  }
  std::string text;
  if (stage == Stage::staging) {
    // The file by its place in the game: the install directory is the same for every file.
    std::string file = progress.currentFile.GetText();
    if (file.compare(0, location_.GetLength(), location_.GetText()) == 0) file.erase(0, location_.GetLength());
    text = DescribeProgress(progress) + "\r\n" + file;
    ShowTaskbarProgress(progress.bytesDone, progress.bytesTotal);
  } else {
    // Each phase of the check fills the taskbar button from empty: the game's by files, which
    // it does not read.
    CheckPhase phase = stage == Stage::checkingData ? CheckPhase::patchData : CheckPhase::gameFiles;
    text = CheckHeading(phase) + "\r\n" + DescribeCheck(phase, progress);
    if (phase == CheckPhase::patchData) ShowTaskbarProgress(progress.bytesDone, progress.bytesTotal);
    else ShowTaskbarProgress(progress.filesDone, progress.filesTotal);
  }
  // Once Exit was pressed, the message tells that the run is stopping.
  if (!stopping_) SetItemText(IDC_MESSAGE, text.c_str());
}

void CPatchDlg::Finish(PatchOutcome outcome) {
  running_ = false;
  EndTaskbarProgress();
  if (outcome == PatchOutcome::cancelled) {
    platform::Dialog::OnCancel();
    return;
  }
  if (outcome == PatchOutcome::applied) run_.SetDisplayVersion(run_.TargetVersion().c_str());
  // The box is captioned with the game's title, as the dialog is.
  platform::AppMessageBox(run_.ResultMessage(outcome).c_str(), run_.GetIdentity().title.c_str(), OutcomeIcon(outcome));
  platform::Dialog::OnOK();
}

bool CPatchDlg::OnSysCommand(unsigned id, std::intptr_t) {
  // The About entry and the ids beside it (16 to 31) open the About box.
  if ((id & 0xFFF0) != IDM_ABOUTBOX) return false;
  CAboutDlg about(run_.GetIdentity());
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
  // The lines name the identity's title and maker, of any length: each is one line, shown whole.
  FitItemToText(IDC_ABOUT_VERSION);
  FitItemToText(IDC_ABOUT_NOTICE);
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
