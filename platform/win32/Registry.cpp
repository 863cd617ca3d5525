// The Windows registry, through the wide API; names arrive in the system code page.
#include "platform/Registry.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/CodePage.h"
#include "platform/win32/WideText.h"

namespace platform {

namespace {

HKEY ToKey(RegistryKey key) { return reinterpret_cast<HKEY>(key); }

// The game's setup program was 32-bit: its keys live in the 32-bit view, which a 64-bit
// program has to ask for; the 64-bit view is the fallback.
constexpr REGSAM views[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};

}  // namespace

bool OpenRegistryKey(RegistryKey parent, const char* subkey, std::uint32_t access, RegistryKey& key) {
  std::wstring name = detail::SystemToWideString(subkey);
  for (REGSAM view : views) {
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExW(ToKey(parent), name.c_str(), 0, access | view, &opened);
    if (status == ERROR_SUCCESS) {
      key = reinterpret_cast<RegistryKey>(opened);
      return true;
    }
    // Only a key that is missing from a view is looked for in the other one.
    if (status != ERROR_FILE_NOT_FOUND) return false;
  }
  return false;
}

bool CreateRegistryKey(RegistryKey parent, const char* subkey, std::uint32_t access, RegistryKey& key) {
  if (OpenRegistryKey(parent, subkey, access, key)) return true;
  HKEY created = nullptr;
  std::wstring name = detail::SystemToWideString(subkey);
  if (RegCreateKeyExW(ToKey(parent), name.c_str(), 0, nullptr, 0, access | views[0], nullptr, &created, nullptr) !=
      ERROR_SUCCESS)
    return false;
  key = reinterpret_cast<RegistryKey>(created);
  return true;
}

bool CloseRegistryKey(RegistryKey key) { return RegCloseKey(ToKey(key)) == ERROR_SUCCESS; }

bool QueryRegistryValue(RegistryKey key, const char* name, std::string& bytes) {
  std::wstring valueName = detail::SystemToWideString(name);
  DWORD type = 0, size = 0;
  std::string data;
  LONG status = RegQueryValueExW(ToKey(key), valueName.c_str(), nullptr, &type, nullptr, &size);
  // The value may grow between the two calls; ask again until it fits.
  while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    data.resize(size);
    status =
        RegQueryValueExW(ToKey(key), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (status == ERROR_SUCCESS) break;
  }
  if (status != ERROR_SUCCESS) return false;
  data.resize(size);
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
    bytes = std::move(data);
    return true;
  }
  // Whatever the value holds, terminator or not, in the system code page.
  std::size_t units = data.size() / sizeof(char16_t);
  std::u16string wide(units, u'\0');
  if (units != 0) std::memcpy(wide.data(), data.data(), units * sizeof(char16_t));
  bytes.assign(WideToSystem(wide.data(), units, nullptr, 0), '\0');
  WideToSystem(wide.data(), units, bytes.data(), bytes.size());
  return true;
}

bool SetRegistryString(RegistryKey key, const char* name, const char* text) {
  if (text == nullptr) return false;
  std::wstring valueName = detail::SystemToWideString(name), wide = detail::SystemToWideString(text);
  // Readers of a REG_SZ value expect it to end in a zero.
  auto size = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(ToKey(key), valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()), size) ==
         ERROR_SUCCESS;
}

}  // namespace platform
