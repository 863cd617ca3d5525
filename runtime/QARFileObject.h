#pragma once
// The file interface of the library: OS files, memory files, resource views, the record
// container and the archive all present these operations.
#include <cstdint>
#include <mutex>

#include "platform/Sync.h"
#include "runtime/QARError.h"
#include "runtime/QARObject.h"

// Open-mode bits.
enum : std::uint32_t {
  openCreate = 0x01,
  openRead = 0x02,
  openWrite = 0x04,
  openShareRead = 0x10,
  openShareWrite = 0x20,
};

// Seek origins (the Windows numbers).
enum : std::uint32_t {
  FromBegin = 0,
  FromCurrent = 1,
  FromEnd = 2,
};

class QARFileObject : public QARObject {
  QAR_DECLARE_CLASS()

 public:
  QARFileObject() = default;
  ~QARFileObject() override = default;
  QARFileObject(const QARFileObject&) = delete;
  QARFileObject& operator=(const QARFileObject&) = delete;

  // A new file object on the same file, owned by the caller; null on failure.
  virtual QARFileObject* Duplicate() = 0;
  virtual std::uint32_t Read(void* buffer, std::uint32_t bytes) = 0;
  virtual std::uint32_t Write(const void* buffer, std::uint32_t bytes) = 0;
  virtual std::uint32_t GetLength() = 0;
  virtual std::uint32_t Seek(std::int32_t distance, std::uint32_t origin) = 0;
  virtual std::uint32_t GetPosition() = 0;
  virtual QARError SetEndOfFile();
  virtual std::uint64_t GetLength64();
  virtual std::uint64_t Seek64(std::int64_t distance, std::uint32_t origin);
  virtual std::uint64_t GetPosition64();
  // Opens a file named relative to this one, owned by the caller; null when not supported.
  virtual QARFileObject* OpenRelative(const char16_t* name, std::uint32_t mode);

  std::uint32_t GetMode() const { return mode_; }
  QARFileObject* GetParent() const { return parent_; }
  void SetParent(QARFileObject* parent) { parent_ = parent; }

 protected:
  platform::RecursiveMutex lock_;
  std::uint32_t mode_ = 0;
  QARFileObject* parent_ = nullptr;  // not owned
};
