#pragma once
// One open key of the registry, for reading and writing string values.
#include <cstdint>

#include "platform/Registry.h"
#include "runtime/QARError.h"
#include "runtime/QARObject.h"
#include "text/EString.h"

class ERegistryKey : public QARObject {
  QAR_DECLARE_CLASS()

 public:
  ERegistryKey() = default;
  ~ERegistryKey() override;
  ERegistryKey(const ERegistryKey&) = delete;
  ERegistryKey& operator=(const ERegistryKey&) = delete;

  // Opens `subkey` of `parent` (platform::registryLocalMachine, ...) with `access`
  // (platform::keyQueryValue to read, platform::keySetValue to write); closes the key held
  // before. 0 on success, 1 on failure.
  QARError Open(platform::RegistryKey parent, const char* subkey, std::uint32_t access);
  // A key that the OS fails to close stays open; the next Close, Open or the destructor tries
  // again.
  void Close();
  bool IsOpen() const { return open_ != 0; }

  // The value's text up to its first zero byte, whatever its type; `defaultText` when the
  // value cannot be read.
  EString ReadString(const char* name, const char* defaultText);
  // Stores `text` as a string value; 0 on success, 1 on failure.
  QARError WriteString(const char* name, const char* text);

 private:
  platform::RegistryKey key_ = 0;
  std::uint32_t open_ = 0;
};
