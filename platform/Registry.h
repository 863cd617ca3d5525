#pragma once
// Registry keys and their values. On Windows the real registry; elsewhere a store of files
// under the directory named by $QAR_REGISTRY (default: $HOME/.qar-registry, else
// /tmp/qar-registry), one folder per key and one file per value, so that the same code runs
// and is tested on every system. Names are in the system code page; key and value names
// compare without regard to ASCII case, as in the registry.
#include <cstdint>
#include <string>

namespace platform {

// A predefined root key or an opened key (an HKEY on Windows).
using RegistryKey = std::uintptr_t;
inline constexpr RegistryKey registryCurrentUser = 0x80000001;
inline constexpr RegistryKey registryLocalMachine = 0x80000002;

// Access rights (the Windows values). Ask for what the job needs: query to read, set-value to
// write.
enum RegistryAccess : std::uint32_t {
  keyQueryValue = 0x0001,
  keySetValue = 0x0002,
  keyCreateSubKey = 0x0004,
  keyRead = 0x20019,
  keyWrite = 0x20006,
  keyAllAccess = 0xF003F,
};

// Opens an existing `subkey` of `parent` with `access`. A 64-bit Windows program looks in the
// 32-bit view first and then in the 64-bit one, and keeps the view where it found the key.
bool OpenRegistryKey(RegistryKey parent, const char* subkey, std::uint32_t access, RegistryKey& key);
// Creates `subkey` of `parent` (with the keys above it) unless it exists, and opens it with
// `access`, in the same view order.
bool CreateRegistryKey(RegistryKey parent, const char* subkey, std::uint32_t access, RegistryKey& key);
bool CloseRegistryKey(RegistryKey key);

// The bytes of value `name` (null or "" for the key's default value): string values in the
// system code page with whatever terminator they hold, other values as stored. False when
// the value is absent or the key was not opened for querying.
bool QueryRegistryValue(RegistryKey key, const char* name, std::string& bytes);
// Stores `text` as a string value, with its terminating zero.
bool SetRegistryString(RegistryKey key, const char* name, const char* text);

}  // namespace platform
