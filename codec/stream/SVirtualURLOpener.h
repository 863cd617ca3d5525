#pragma once
// An opener that routes paths by their beginning: each (prefix, opener) pair takes the paths
// that start with its prefix (letters compared without regard to case), with the prefix and the
// separators behind it removed. Paths that no pair takes go to the OS.
#include <cstdint>

#include "codec/stream/SSystem.h"

namespace SSystem {

class SVirtualURLOpener : public SFileOpener {
  QAR_DECLARE_CLASS()

 public:
  // Routes paths that begin with `prefix` to `opener` (not owned), after the pairs added before.
  // 1 when memory is refused.
  QARError AddOpener(const char16_t* prefix, SFileOpener* opener);

  SFileInterface* OpenFile(const char16_t* path, std::uint32_t flags) override;
  bool IsExisting(const char16_t* path) override;
  QARError GetFileStatus(const char16_t* path, SFileStatus& status) override;
  void ListFiles(EObjArray<EWideString>& names, const char16_t* pattern) override;
  void ListDirectories(EObjArray<EWideString>& names, const char16_t* pattern) override;
  QARError DeleteFile(const char16_t* path) override;
  QARError CreateDirectory(const char16_t* path, bool withParents) override;
  QARError RemoveDirectory(const char16_t* path) override;
  QARError MoveFile(const char16_t* from, const char16_t* to) override;
  QARError GetFullPath(EWideString& full, const char16_t* path) override;

 private:
  struct Route {
    EWideString prefix;
    SFileOpener* opener;
  };

  // The opener of the first pair that takes `path`, with `path` advanced past the prefix and its
  // separators; null when none does.
  SFileOpener* Find(const char16_t*& path) const;

  EObjArray<Route> routes_;
};

}  // namespace SSystem
