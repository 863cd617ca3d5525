// Feeds raw bytes to the archive reader as a container file and walks whatever it accepts, the
// way every command does: every level, every entry read to its end while decoding (without a
// password, so BSHF takes the default one, and with the corpus's password "pw"), decoded whole
// into memory and read with seeks, and every entry also through OpenRelative. The walk's own
// bounds (depth, entries in all, each record met once) and its checks of each level's names
// keep a small input from naming a huge tree.
#include <cstddef>
#include <cstdint>

#include "archive/ArchiveWalk.h"
#include "archive/EntryName.h"
#include "system/EMemoryFile.h"
#include "text/EWideString.h"

namespace {

struct Opening {
  const char* password;
  int mode;
};
constexpr Opening openings[] = {{nullptr, NAVIKArchive::decodeWhileReading},
                                {"pw", NAVIKArchive::decodeWhileReading},
                                {"pw", NAVIKArchive::decodeWhole}};

class Reader : public ArchiveVisitor {
 public:
  explicit Reader(NAVIKArchive& archive) : archive_(archive) {}

  Status OnEntry(const ArchiveWalk&, const FILE_INFO& info) override {
    IsSafeEntryName(info.name);
    if (info.IsDirectory()) return {};
    for (const Opening& opening : openings) {
      if (archive_.OpenEntry(info.name, opening.password, opening.mode) != resultSuccess) continue;
      archive_.Seek64(-1, FromEnd);
      archive_.Read(buffer_, 2);
      archive_.Seek64(0, FromBegin);
      while (archive_.Read(buffer_, sizeof buffer_) != 0) {}
      archive_.CloseEntry();
    }
    EWideString wide(info.name != nullptr ? info.name : "");
    if (QARFileObject* view = archive_.OpenRelative(wide.GetText(), openRead)) {
      while (view->Read(buffer_, sizeof buffer_) != 0) {}
      delete view;
    }
    return {};
  }
  Status OnUnlistedLevel(const ArchiveWalk&) override { return {}; }
  Status OnUnenteredDirectory(const ArchiveWalk&, const FILE_INFO&) override { return {}; }

 private:
  NAVIKArchive& archive_;
  std::uint8_t buffer_[4096];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  EMemoryFile file;
  if (file.Create(static_cast<std::uint32_t>(size)) != resultSuccess) return 0;
  file.Write(data, static_cast<std::uint32_t>(size));
  file.Seek(0, FromBegin);
  NAVIKArchive archive;
  if (archive.Open(&file) == resultSuccess) {
    Reader reader(archive);
    ArchiveWalk(archive).Run(reader);
  }
  archive.Close();
  return 0;
}
