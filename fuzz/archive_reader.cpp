// Feeds raw bytes to the archive reader as a container file and walks whatever it accepts:
// every level, every entry read to its end, every entry also through OpenRelative.
#include <cstddef>
#include <cstdint>

#include "archive/NAVIKArchive.h"
#include "system/EMemoryFile.h"
#include "text/EWideString.h"

namespace {

// Each level needs records of its own, so the depth is bounded by the input; the cap only
// keeps this walker's recursion short.
constexpr int kMaxDepth = 64;

void Walk(NAVIKArchive& archive, int depth) {
  NAVIKArchive::EDirectory list;
  if (archive.ListEntries(&list) != resultSuccess) return;
  std::uint8_t buffer[4096];
  for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
    const FILE_INFO* info = list.GetEntry(i);
    if (info->IsDirectory()) {
      if (depth < kMaxDepth && archive.EnterDirectory(info->name) == resultSuccess) {
        Walk(archive, depth + 1);
        archive.LeaveDirectory();
      }
      continue;
    }
    if (archive.OpenEntry(info->name, nullptr, 1) == resultSuccess) {
      archive.Seek64(-1, FromEnd);
      archive.Seek64(0, FromBegin);
      while (archive.Read(buffer, sizeof buffer) != 0) {
      }
      archive.CloseEntry();
    }
    EWideString wide(info->name != nullptr ? info->name : "");
    if (QARFileObject* view = archive.OpenRelative(wide.GetText(), openRead)) {
      while (view->Read(buffer, sizeof buffer) != 0) {
      }
      delete view;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  EMemoryFile file;
  if (file.Create(static_cast<std::uint32_t>(size)) != resultSuccess) return 0;
  file.Write(data, static_cast<std::uint32_t>(size));
  file.Seek(0, FromBegin);
  NAVIKArchive archive;
  if (archive.Open(&file) == resultSuccess) Walk(archive, 0);
  archive.Close();
  return 0;
}
