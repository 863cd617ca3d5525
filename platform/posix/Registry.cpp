// The registry of POSIX systems: a folder per key, a file per value, under one store folder.
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// The predefined keys are small numbers with the top bit of the low word set; opened keys
// are addresses of these records.
bool IsRoot(RegistryKey key) { return key >= 0x80000000 && key <= 0x80000006; }

struct PosixKey {
  std::string folder;
  std::uint32_t access;
};

std::string StoreFolder() {
  if (const char* store = std::getenv("QAR_REGISTRY"); store != nullptr && *store != '\0') return store;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::string(home) + "/.qar-registry";
  return "/tmp/qar-registry";
}

// One key or value name as a file name: ASCII folded to lower case (the registry ignores its
// case), and "/", "%", "=", control characters and a leading "." written as %XX.
std::string FileName(std::string_view name) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string result;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '%' || byte == '=' || (i == 0 && byte == '.')) {
      result += '%';
      result += digits[byte >> 4];
      result += digits[byte & 15];
    } else {
      result += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
    }
  }
  return result;
}

// Values are files whose names begin with "=", which no encoded key name does.
std::string ValuePath(const PosixKey& key, const char* name) {
  return key.folder + "/=" + FileName(name != nullptr ? name : "");
}

// The folder of `subkey` below `parent`; false for a parent that is no key.
bool KeyFolder(RegistryKey parent, const char* subkey, std::string& folder, std::vector<std::string>* made) {
  if (parent == registryCurrentUser) folder = StoreFolder() + "/hkey_current_user";
  else if (parent == registryLocalMachine) folder = StoreFolder() + "/hkey_local_machine";
  else if (parent != 0 && !IsRoot(parent)) folder = reinterpret_cast<const PosixKey*>(parent)->folder;
  else return false;
  if (made != nullptr) made->push_back(folder);
  std::string_view rest = subkey != nullptr ? subkey : "";
  while (!rest.empty()) {
    std::size_t end = rest.find('\\');
    std::string_view name = rest.substr(0, end);
    if (!name.empty()) {
      folder += '/';
      folder += FileName(name);
      if (made != nullptr) made->push_back(folder);
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return true;
}

bool MakeKey(const std::string& folder, std::uint32_t access, RegistryKey& key) {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  auto* opened = new (std::nothrow) PosixKey{folder, access};
  if (opened == nullptr) return false;
  key = reinterpret_cast<RegistryKey>(opened);
  return true;
}

const PosixKey* FromKey(RegistryKey key) {
  return key == 0 || IsRoot(key) ? nullptr : reinterpret_cast<const PosixKey*>(key);
}

}  // namespace

bool OpenRegistryKey(RegistryKey parent, const char* subkey, std::uint32_t access, RegistryKey& key) {
  std::string folder;
  return KeyFolder(parent, subkey, folder, nullptr) && MakeKey(folder, access, key);
}

bool CreateRegistryKey(RegistryKey parent, const char* subkey, std::uint32_t access, RegistryKey& key) {
  std::string folder;
  std::vector<std::string> made;
  made.push_back(StoreFolder());
  if (!KeyFolder(parent, subkey, folder, &made)) return false;
  for (const std::string& each : made) {
    if (mkdir(each.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return MakeKey(folder, access, key);
}

bool CloseRegistryKey(RegistryKey key) {
  const PosixKey* opened = FromKey(key);
  if (opened == nullptr) return false;
  delete opened;
  return true;
}

bool QueryRegistryValue(RegistryKey key, const char* name, std::string& bytes) {
  const PosixKey* opened = FromKey(key);
  if (opened == nullptr || (opened->access & keyQueryValue) == 0) return false;
  std::FILE* file = std::fopen(ValuePath(*opened, name).c_str(), "rb");
  if (file == nullptr) return false;
  bytes.clear();
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, n);
  bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

bool SetRegistryString(RegistryKey key, const char* name, const char* text) {
  const PosixKey* opened = FromKey(key);
  if (opened == nullptr || (opened->access & keySetValue) == 0 || text == nullptr) return false;
  // Written beside the value and moved over it, so that a reader never sees half a value.
  std::string path = ValuePath(*opened, name);
  static std::atomic<unsigned> writes{0};
  std::string temporary = opened->folder + "/%write" + std::to_string(getpid()) + "." + std::to_string(++writes);
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  std::size_t length = std::char_traits<char>::length(text) + 1;
  bool ok = std::fwrite(text, 1, length, file) == length;
  ok = std::fclose(file) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
