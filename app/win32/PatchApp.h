#pragma once
// The installer program: the application object, the main dialog and the About box.
#include <cstdint>
#include <mutex>

#include "app/PatchProcedure.h"
#include "app/ProgressPacer.h"
#include "platform/Dialog.h"
#include "platform/Sync.h"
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
  // On the worker thread: the check's progress and the staging's, handed over to the dialog's
  // thread.
  void Checking(CheckPhase phase, const PatchProgress& progress) override;
  void Progress(const PatchProgress& progress) override;

 private:
  // What control 1001 shows of a run: a phase of the check, or the staging.
  enum class Stage { checkingData, checkingGame, staging };

  // The worker's body: the run, then its outcome posted to the dialog.
  static std::uint32_t RunPatch(QARThread* thread, std::uintptr_t dialog);
  // On the worker thread: keeps `progress` as the latest and tells the dialog's thread at once
  // when the stage changes, else ten times a second at most.
  void Hand(Stage stage, const PatchProgress& progress);
  // Shows the latest progress handed over.
  void ShowProgress();
  // The end of a run as the player sees it: the version, the outcome's message, the dialog's end.
  void Finish(PatchOutcome outcome);

  platform::IconHandle icon_;
  PatchProcedure run_{*this};
  QARThread worker_;
  EString location_;  // where the worker applies the patch
  bool running_ = false;
  bool stopping_ = false;                                // Exit was pressed during the run
  ProgressPacer pacer_{std::chrono::milliseconds(100)};  // the worker's
  platform::Mutex progressLock_;                         // guards latest_ and stage_
  PatchProgress latest_;                                 // the progress last handed over
  Stage stage_ = Stage::checkingData;                    // and its stage
  Status patchData_;                                     // whether the patch data opened, at the dialog's start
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
