/*
 * Holds at most one registry key and reads or writes its string values. open_ tells whether key_
 * is valid, and both change together, only after the OS has confirmed an open or a close.
 */
#include "system/ERegistryKey.h"

#include <string>

QAR_IMPLEMENT_CLASS(ERegistryKey, "ERegistryKey", QARObject)

ERegistryKey::~ERegistryKey() { Close(); }

void ERegistryKey::Close() {
  if (open_ != 0 && platform::CloseRegistryKey(key_)) {
    open_ = 0;
    key_ = 0;
  }
}

QARError ERegistryKey::Open(platform::RegistryKey parent, const char* subkey, std::uint32_t access) {
  Close();
  // A key that would not close stays held; opening another would lose it.
  if (open_ != 0) return resultFailure;
  // A local takes the result, so a failed open leaves key_ at 0.
  platform::RegistryKey key = 0;
  if (!platform::OpenRegistryKey(parent, subkey, access, key)) return resultFailure;
  key_ = key;
  open_ = 1;
  return resultSuccess;
}

EString ERegistryKey::ReadString(const char* name, const char* defaultText) {
  std::string bytes;
  if (open_ == 0 || !platform::QueryRegistryValue(key_, name, bytes)) return EString(defaultText);
  // A value stored without a terminator is taken whole.
  std::size_t length = bytes.find('\0');
  // The bytes a, b, c, zero, d give length 3; without the zero all of them count.
  if (length == std::string::npos) length = bytes.size();
  return EString(bytes.data(), static_cast<std::int32_t>(length));
}

QARError ERegistryKey::WriteString(const char* name, const char* text) {
  return open_ != 0 && platform::SetRegistryString(key_, name, text) ? resultSuccess : resultFailure;
}
