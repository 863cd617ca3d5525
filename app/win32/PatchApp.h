#pragma once
// The installer program: the application object, the main dialog and the About box.
#include <cstdint>
#include <mutex>

#include "app/PatchProcedure.h"
#include "app/ProgressPacer.h"
#include "platform/Dialog.h"
#include "runtime/QARThread.h"

class CPatchApp {
 public:
  CPatchApp() = default;
  // Runs the whole program and returns false, so that no message loop follows.
  bool InitInstance();
  // The process exit code: 0 unless an unattended run reported another outcome.
  int ExitCode() const { return exitCode_; }

 private:
  int exitCode_ = 0;
};

// The main dialog holds the patch run (and through it the exe file, the resource view and the
// archive) and hears what it tells. The run goes on a worker thread, so that the dialog keeps
// answering, shows the progress and can stop the run while nothing has changed yet.
class CPatchDlg : public platform::Dialog, private PatchEvents {
 public:
  CPatchDlg();
  ~CPatchDlg() override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  bool OnSysCommand(unsigned id, std::intptr_t parameter) override;
  bool OnHelp() override;
  bool OnPaint() override;
  platform::IconHandle OnQueryDragIcon() override;
  void OnAppMessage(std::uintptr_t what, std::intptr_t value) override;
  // On the worker thread: hands the progress over to the dialog's thread, ten times a second
  // at most.
  void Progress(const PatchProgress& progress) override;

 private:
  // The worker's body: the run, then its outcome posted to the dialog.
  static std::uint32_t RunPatch(QARThread* thread, std::uintptr_t dialog);
  void ShowProgress();
  // The end of a run as the player sees it: the version, the outcome's message, the dialog's end.
  void Finish(PatchOutcome outcome);

  platform::IconHandle icon_;
  PatchProcedure run_{*this};
  QARThread worker_;
  EString location_;  // where the worker applies the patch
  bool running_ = false;
  ProgressPacer pacer_{std::chrono::milliseconds(100)};  // the worker's
  std::mutex progressLock_;                                // guards latest_
  PatchProgress latest_;                                   // the progress last handed over
  Status patchData_;  // whether the patch data opened, at the dialog's start
};

// The About box, naming the game, the version and the notice of the patch's identity.
class CAboutDlg : public platform::Dialog {
 public:
  explicit CAboutDlg(const PatchIdentity& identity);

 protected:
  bool OnInitDialog() override;

 private:
  const PatchIdentity& identity_;
};
