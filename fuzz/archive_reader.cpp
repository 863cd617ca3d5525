// Feeds raw bytes to the archive reader as a container file and walks whatever it accepts:
// every level, every entry read to its end while decoding (without a password, so BSHF takes
// the default one, and with the corpus's password "pw"), decoded whole into memory and read
// with seeks, and every entry also through OpenRelative; each level's names are checked as the
// commands check them.
#include <cstddef>
#include <cstdint>

#include "archive/EntryName.h"
#include "archive/NAVIKArchive.h"
#include "system/EMemoryFile.h"
#include "text/EWideString.h"

namespace {

// Each level needs records of its own, so the depth is bounded by the input; the cap only
// keeps this walker's recursion short.
constexpr int maxDepth = 64;

struct Opening {
  const char* password;
  int mode;  // 0: decoded whole, 1: while reading
};
constexpr Opening openings[] = {{nullptr, 1}, {"pw", 1}, {"pw", 0}};

void Walk(NAVIKArchive& archive, int depth) {
  NAVIKArchive::EDirectory list;
  if (archive.ListEntries(&list) != resultSuccess) return;
  // The checks every command makes of a level's names; the walk goes on past what they refuse.
  CheckNamesHeldAsOne(list, "the level");
  std::uint8_t buffer[4096];
  for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
    const FILE_INFO* info = list.GetEntry(i);
    IsSafeEntryName(info->name);
    if (info->IsDirectory()) {
      if (depth < maxDepth && archive.EnterDirectory(info->name) == resultSuccess) {
        Walk(archive, depth + 1);
        archive.LeaveDirectory();
      }
      continue;
    }
    for (const Opening& opening : openings) {
      if (archive.OpenEntry(info->name, opening.password, opening.mode) != resultSuccess) continue;
      archive.Seek64(-1, FromEnd);
      archive.Read(buffer, 2);
      archive.Seek64(0, FromBegin);
      while (archive.Read(buffer, sizeof buffer) != 0) {}
      archive.CloseEntry();
    }
    EWideString wide(info->name != nullptr ? info->name : "");
    if (QARFileObject* view = archive.OpenRelative(wide.GetText(), openRead)) {
      while (view->Read(buffer, sizeof buffer) != 0) {}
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
