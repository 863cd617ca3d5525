#pragma once
// The installer program: the application object, the main dialog and the About box.
#include <cstdint>

#include "app/PatchProcedure.h"
#include "platform/Dialog.h"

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

// The main dialog owns the patch run: the exe file, the resource view and the archive.
class CPatchDlg : public platform::Dialog, public PatchProcedure {
 public:
  CPatchDlg();
  ~CPatchDlg() override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnSysCommand(unsigned id, std::intptr_t parameter) override;
  bool OnHelp() override;
  bool OnPaint() override;
  platform::IconHandle OnQueryDragIcon() override;

 private:
  platform::IconHandle icon_;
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
