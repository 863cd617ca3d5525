/*
 * Sends each file operation to the opener registered for the start of its path, or to the base
 * class when no prefix matches. AddOpener builds the ordered route list, and Find searches it and
 * strips the matched prefix from the caller's pointer. Openers are held as plain pointers, so each
 * must outlive its use here.
 */
#include "codec/stream/SVirtualURLOpener.h"

#include <new>

namespace SSystem {

QAR_IMPLEMENT_CLASS(SVirtualURLOpener, "SSystem::SVirtualURLOpener", SFileOpener)

namespace {

// Folds only A to Z, so other letters in a prefix must match exactly.
char16_t Lower(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit; }

}  // namespace

QARError SVirtualURLOpener::AddOpener(const char16_t* prefix, SFileOpener* opener) {
  if (prefix == nullptr || opener == nullptr) return resultFailure;
  auto* route = new (std::nothrow) Route{EWideString(), opener};
  if (route == nullptr) return resultFailure;
  route->prefix += prefix;
  // Until Add succeeds the route belongs to this method, so a refused one is deleted here.
  if (routes_.Add(route) >= 0) return resultSuccess;
  delete route;
  return resultFailure;
}

// The first match in order of adding wins, so a longer prefix must be added before a shorter one
// that it begins with. For prefix "arc:", the path "ARC:/dir/a.txt" becomes "dir/a.txt". An empty
// prefix takes every non-null path. Without a match, `path` is left unchanged.
SFileOpener* SVirtualURLOpener::Find(const char16_t*& path) const {
  if (path == nullptr) return nullptr;
  for (std::uint32_t r = 0; r < routes_.GetCount(); ++r) {
    const Route& route = *routes_[r];
    const char16_t* prefix = route.prefix.GetString();
    const std::uint32_t length = route.prefix.GetLength();
    std::uint32_t i = 0;
    while (i < length && path[i] != 0 && Lower(path[i]) == Lower(prefix[i])) ++i;
    // Also skips a path that ends before the prefix does.
    if (i < length) continue;
    const char16_t* rest = path + length;
    while (*rest == u'/' || *rest == u'\\') ++rest;
    path = rest;
    return route.opener;
  }
  return nullptr;
}

SFileInterface* SVirtualURLOpener::OpenFile(const char16_t* path, std::uint32_t flags) {
  // Find moves `rest` only, because a routed opener that returns null leads to a second try with
  // the full original path.
  const char16_t* rest = path;
  if (SFileOpener* opener = Find(rest)) {
    if (SFileInterface* file = opener->OpenFile(rest, flags)) return file;
  }
  return SFileOpener::OpenFile(path, flags);
}

bool SVirtualURLOpener::IsExisting(const char16_t* path) {
  // Find has already advanced `path` if it returned an opener; otherwise the base class gets it as
  // given. Unlike in OpenFile, the routed opener's answer is final.
  SFileOpener* opener = Find(path);
  return opener != nullptr ? opener->IsExisting(path) : SFileOpener::IsExisting(path);
}

QARError SVirtualURLOpener::GetFileStatus(const char16_t* path, SFileStatus& status) {
  SFileOpener* opener = Find(path);
  return opener != nullptr ? opener->GetFileStatus(path, status) : SFileOpener::GetFileStatus(path, status);
}

void SVirtualURLOpener::ListFiles(EObjArray<EWideString>& names, const char16_t* pattern) {
  if (SFileOpener* opener = Find(pattern)) opener->ListFiles(names, pattern);
  else SFileOpener::ListFiles(names, pattern);
}

void SVirtualURLOpener::ListDirectories(EObjArray<EWideString>& names, const char16_t* pattern) {
  if (SFileOpener* opener = Find(pattern)) opener->ListDirectories(names, pattern);
  else SFileOpener::ListDirectories(names, pattern);
}

QARError SVirtualURLOpener::DeleteFile(const char16_t* path) {
  SFileOpener* opener = Find(path);
  return opener != nullptr ? opener->DeleteFile(path) : SFileOpener::DeleteFile(path);
}

QARError SVirtualURLOpener::CreateDirectory(const char16_t* path, bool withParents) {
  SFileOpener* opener = Find(path);
  return opener != nullptr ? opener->CreateDirectory(path, withParents)
                           : SFileOpener::CreateDirectory(path, withParents);
}

QARError SVirtualURLOpener::RemoveDirectory(const char16_t* path) {
  SFileOpener* opener = Find(path);
  return opener != nullptr ? opener->RemoveDirectory(path) : SFileOpener::RemoveDirectory(path);
}

// A move goes by its source path; the target is taken relative to the same opener.
QARError SVirtualURLOpener::MoveFile(const char16_t* from, const char16_t* to) {
  const char16_t* target = to;
  SFileOpener* opener = Find(from);
  // With an unrouted source, `to` is passed on whole, even if it starts with a registered prefix.
  if (opener == nullptr) return SFileOpener::MoveFile(from, to);
  // Two prefixes may share one opener and still allow the move; a target under another opener, or
  // under none, fails without moving anything.
  return Find(target) == opener ? opener->MoveFile(from, target) : resultFailure;
}

QARError SVirtualURLOpener::GetFullPath(EWideString& full, const char16_t* path) {
  SFileOpener* opener = Find(path);
  return opener != nullptr ? opener->GetFullPath(full, path) : SFileOpener::GetFullPath(full, path);
}

}  // namespace SSystem
