// navik list: the tree of an archive, as text or as JSON.
#include <cstdio>

#include "archive/ArchiveWalk.h"
#include "archive/EntryInfo.h"
#include "tools/navik/ArchiveReader.h"
#include "tools/navik/ArchiveText.h"
#include "tools/navik/Command.h"

namespace navik {

namespace {

// Prints each level as the walk meets it: a table indented by depth, or nested JSON arrays.
class Lister : public ArchiveVisitor {
 public:
  explicit Lister(bool json) : json_(json) {}

  Status OnLevel(const ArchiveWalk&) override {
    if (json_) std::fputs("[", stdout);
    ++open_;
    begun_ = true;
    awaitingEntries_ = false;
    return {};
  }
  Status OnEntry(const ArchiveWalk& walk, const FILE_INFO& info) override {
    const char* name = info.name != nullptr ? info.name : "";
    std::string time = FormatFileTime(info.fileTime);
    auto indent = static_cast<int>(walk.Depth() * 2);
    if (json_) {
      // The stored fields as they are: a damaged year or month may be wider than its place.
      std::string stamp = time;
      stamp[stamp.find(' ')] = 'T';
      std::printf("%s{\"name\":%s,\"type\":\"%s\",\"time\":\"%s\",\"attribute\":%u", walk.Index() != 0 ? "," : "",
                  JsonString(ToUTF8(name)).c_str(), info.IsDirectory() ? "directory" : "file", stamp.c_str(),
                  info.attribute);
      if (!info.IsDirectory())
        std::printf(",\"size\":%llu,\"encoding\":\"%s\"}", static_cast<unsigned long long>(info.size),
                    EncodeTypeName(info.encodeType).c_str());
      else std::fputs(",\"entries\":", stdout);
      awaitingEntries_ = info.IsDirectory();
    } else if (info.IsDirectory()) {
      std::printf("%14s  %-16s %s  %*s%s/\n", "-", "directory", time.c_str(), indent, "", name);
    } else {
      std::printf("%14llu  %-16s %s  %*s%s\n", static_cast<unsigned long long>(info.size),
                  EncodeTypeName(info.encodeType).c_str(), time.c_str(), indent, "", name);
    }
    return {};
  }
  void OnLevelEnd(const ArchiveWalk& walk) override {
    // A directory's entry closes after its level.
    if (json_) std::fputs(walk.Depth() != 0 ? "]}" : "]", stdout);
    --open_;
  }
  Status OnUnlistedLevel(const ArchiveWalk& walk) override {
    std::string path = JoinPath(walk.Levels());
    return Status::Failure("cannot list the entries of " + (path.empty() ? std::string("the root directory") : path));
  }
  Status OnUnenteredDirectory(const ArchiveWalk& walk, const FILE_INFO& info) override {
    return Status::Failure("the directory " + JoinPath(JoinPath(walk.Levels()), info.name != nullptr ? info.name : "") +
                           " is damaged");
  }

  // After a walk that ended early: gives the directory entry it stopped at (whose level could
  // not be listed or entered) no entries, and closes every level still open and the directory
  // entry of each, so that the JSON stays whole.
  void CloseOpenLevels() {
    if (!json_) return;
    if (!begun_) std::fputs("null", stdout);  // the root's own list could not be read
    if (awaitingEntries_) std::fputs("null}", stdout);
    awaitingEntries_ = false;
    for (; open_ > 0; --open_) std::fputs(open_ > 1 ? "]}" : "]", stdout);
  }

 private:
  bool json_;
  int open_ = 0;                  // levels begun and not yet ended
  bool begun_ = false;            // the root's level was begun
  bool awaitingEntries_ = false;  // a directory entry was written up to its "entries":
};

int RunList(const Arguments& arguments) {
  bool json = arguments.Has("--json");
  ArchiveReader reader;
  if (Status opened = reader.Open(arguments.positional[0]); opened.Failed()) {
    if (json) std::printf("{\"entries\":null,\"error\":%s}\n", JsonString(ToUTF8(opened.GetMessage().c_str())).c_str());
    return ReportFailure(opened);
  }
  if (json) std::fputs("{\"entries\":", stdout);
  else std::printf("%14s  %-16s %-19s  %s\n", "size", "encoding", "modified (UTC)", "name");
  Lister lister(json);
  Status listed = ArchiveWalk(reader.archive).Run(lister);
  if (listed.Failed()) {
    Report(listed.GetMessage());
    lister.CloseOpenLevels();
    if (json) std::printf(",\"error\":%s", JsonString(ToUTF8(listed.GetMessage().c_str())).c_str());
  }
  if (json) std::fputs("}\n", stdout);
  return listed.IsOk() ? exitOk : exitFailed;
}

}  // namespace

extern const Command listCommand = {
    "list",
    "list ARCHIVE [--json]",
    "show the tree of an archive with sizes, encode types and times",
    "Sizes are content lengths in bytes. With --json the tree is printed as one JSON object\n"
    "{\"entries\":[...]} whose directories carry their own \"entries\"; when the tree cannot be\n"
    "read to its end, what could not be read has \"entries\":null and the object an \"error\".",
    {{nullptr, "--json", nullptr, "print JSON instead of a table"}},
    1,
    1,
    RunList,
};

}  // namespace navik
