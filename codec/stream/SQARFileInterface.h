#pragma once
// Presents a library file object as a file interface of the stream layer, so that stream chains
// can stand on an archive, a memory file or an OS file alike.
#include <cstdint>

#include "codec/stream/SSystem.h"
#include "runtime/QARFileObject.h"

class SQARFileInterface : public SSystem::SFileInterface {
  QAR_DECLARE_CLASS()

 public:
  // `madeHere`: the adapter created `file` itself (by Duplicate or OpenRelative).
  explicit SQARFileInterface(QARFileObject* file, bool madeHere = false) : file_(file), madeHere_(madeHere) {}
  // A file object given to the adapter stays its creator's to destroy; one that the adapter
  // made itself is reachable through nothing else and goes with it.
  ~SQARFileInterface() override;

  std::uint32_t Read(void* buffer, std::uint32_t bytes) override { return file_->Read(buffer, bytes); }
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override { return file_->Write(buffer, bytes); }

  bool IsExisting(const char16_t*) override { return false; }
  SFileInterface* Duplicate() override;
  bool IsOpen() override { return true; }
  std::uint64_t GetLength() override { return file_->GetLength64(); }
  std::uint64_t Seek(std::int64_t distance, std::uint32_t origin) override { return file_->Seek64(distance, origin); }
  std::uint64_t GetPosition() override { return file_->GetPosition64(); }
  QARError SetEndOfFile() override { return file_->SetEndOfFile(); }
  // A file named relative to the wrapped one, as a new adapter; null on failure.
  virtual SQARFileInterface* OpenRelative(const char16_t* name, std::uint32_t mode);

  QARFileObject* GetFile() const { return file_; }
  bool IsMadeHere() const { return madeHere_; }

 private:
  // The adapter over a file object that `Duplicate` or `OpenRelative` just made; null (and the
  // object destroyed) when either is missing.
  static SQARFileInterface* Adopt(QARFileObject* made);

  QARFileObject* file_;
  bool madeHere_;
};
