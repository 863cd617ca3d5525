// A game's own tool on the installed library: lists an archive's files, each read to its end
// and its check value tested, and counts what an uninstall log records.
// Usage: qar-consumer ARCHIVE LOG
#include <cstdio>
#include <optional>
#include <string>

#include "archive/ArchiveWalk.h"
#include "runtime/QARLibrary.h"
#include "system/EBufferedFile.h"
#include "system/ERawFile.h"
#include "text/CodeConv.h"
#include "text/EStreamBuffer.h"
#include "xml/EDescription.h"

namespace {

// Builds each printed path from the walk's levels, so levels "a" and "b" with the entry "c.txt"
// give "a/b/c.txt".
class Printer : public ArchiveVisitor {
 public:
  explicit Printer(NAVIKArchive& archive) : archive_(archive) {}

  Status OnEntry(const ArchiveWalk& walk, const FILE_INFO& info) override {
    std::string path;
    for (const std::string& level : walk.Levels()) path += level + "/";
    path += info.name;
    if (info.IsDirectory()) {
      std::printf("%s/\n", path.c_str());
      return {};
    }
    // The entry is opened by its bare name, not by `path`, so the archive must stand in the
    // directory the walk is visiting.
    if (archive_.OpenEntry(info.name, nullptr, NAVIKArchive::decodeWhileReading) != resultSuccess)
      return Status::Failure("cannot open " + path);
    std::uint64_t size = 0;
    // The size is the sum of the bytes delivered, and a read of 0 ends the loop. The check result
    // comes from CloseEntry, so the line is printed only after that succeeds.
    char buffer[4096];
    while (std::uint32_t got = archive_.Read(buffer, sizeof buffer)) size += got;
    if (archive_.CloseEntry() != resultSuccess) return Status::Failure(path + " fails its check");
    std::printf("%s %llu\n", path.c_str(), static_cast<unsigned long long>(size));
    return {};
  }
  Status OnUnlistedLevel(const ArchiveWalk&) override { return Status::Failure("a directory cannot be listed"); }
  Status OnUnenteredDirectory(const ArchiveWalk&, const FILE_INFO&) override {
    return Status::Failure("a directory cannot be entered");
  }

 private:
  // Not owned: must be the archive being walked, and must outlive the printer.
  NAVIKArchive& archive_;
};

bool ListArchive(const char* path) {
  // Declared in order of use: the window reads from the file and the archive from the window, so
  // destruction runs from the archive back to the file.
  ERawFile file;
  if (file.Open(path, openRead | openShareRead) != resultSuccess) return false;
  EBufferedFile window(file, 1 << 16);
  NAVIKArchive archive;
  if (archive.Open(&window) != resultSuccess) return false;
  Printer printer(archive);
  Status walked = ArchiveWalk(archive).Run(printer);
  if (walked.Failed()) std::fprintf(stderr, "%s\n", walked.GetMessage().c_str());
  return walked.IsOk();
}

// Adds to the caller's counters, which must start at 0. `element` itself is not counted, only its
// descendants at any depth.
void Count(const EDescription& element, int& directories, int& files) {
  for (std::uint32_t i = 0; i < element.GetChildCount(); ++i) {
    const EDescription& child = *element.GetChildAt(i);
    if (child.GetTag() == u"directory") ++directories;
    if (child.GetTag() == u"file") ++files;
    Count(child, directories, files);
  }
}

bool ReadLog(const char* path) {
  ERawFile file;
  EStreamBuffer bytes;
  if (file.Open(path, openRead | openShareRead) != resultSuccess || bytes.ReadFromFile(file) != resultSuccess)
    return false;
  EDescription log;
  if (log.ReadDescription(bytes, EDescription::modeAuto, encodingUTF8) != 0) return false;
  int directories = 0, files = 0;
  Count(log, directories, files);
  std::printf("log: %d directories, %d files\n", directories, files);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: qar-consumer ARCHIVE LOG\n", stderr);
    return 2;
  }
  bktInitializeLibrary();
  // Both functions keep their objects local, so these are destroyed before the library closes. A
  // failed archive skips the log.
  bool read = ListArchive(argv[1]) && ReadLog(argv[2]);
  bktCloseLibrary();
  return read ? 0 : 1;
}
