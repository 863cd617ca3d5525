// navik list: the tree of an archive, as text or as JSON.
#include <cstdio>

#include "tools/navik/ArchiveText.h"
#include "tools/navik/Command.h"
#include "tools/navik/OpenArchive.h"

namespace navik {

namespace {

class Lister {
 public:
  Lister(NAVIKArchive& archive, bool json) : archive_(archive), json_(json) {}

  // Prints the current level and everything below it; false (reported) on a damaged level.
  bool Level(const std::string& path, int depth) {
    NAVIKArchive::EDirectory list;
    if (archive_.ListEntries(&list) != resultSuccess) return false;
    if (json_) std::fputs("[", stdout);
    bool ok = true;
    for (std::uint32_t i = 0; i < list.GetCount() && ok; ++i) {
      const FILE_INFO* info = list.GetEntry(i);
      const char* name = info->name != nullptr ? info->name : "";
      std::string time = FormatFileTime(info->fileTime);
      if (json_) {
        std::printf("%s{\"name\":%s,\"type\":\"%s\",\"time\":\"%sT%s\",\"attribute\":%u", i != 0 ? "," : "",
                    JsonString(ToUTF8(name)).c_str(), info->IsDirectory() ? "directory" : "file",
                    time.substr(0, 10).c_str(), time.substr(11).c_str(), info->attribute);
        if (!info->IsDirectory())
          std::printf(",\"size\":%llu,\"encoding\":\"%s\"", static_cast<unsigned long long>(info->size),
                      EncodeTypeName(info->encodeType).c_str());
      } else if (info->IsDirectory()) {
        std::printf("%14s  %-16s %s  %*s%s/\n", "-", "directory", time.c_str(), depth * 2, "", name);
      } else {
        std::printf("%14llu  %-16s %s  %*s%s\n", static_cast<unsigned long long>(info->size),
                    EncodeTypeName(info->encodeType).c_str(), time.c_str(), depth * 2, "", name);
      }
      if (info->IsDirectory()) {
        std::string where = JoinPath(path, name);
        if (json_) std::fputs(",\"entries\":", stdout);
        if (archive_.EnterDirectory(name) != resultSuccess) {
          Report("the directory " + where + " is damaged");
          ok = false;
        } else {
          ok = Level(where, depth + 1);
          archive_.LeaveDirectory();
        }
      }
      if (json_) std::fputs("}", stdout);
    }
    if (json_) std::fputs("]", stdout);
    return ok;
  }

 private:
  NAVIKArchive& archive_;
  bool json_;
};

int RunList(const Arguments& arguments) {
  ArchiveReader reader;
  if (!reader.Open(arguments.positional[0])) return exitFailed;
  bool json = arguments.Has("--json");
  if (json) std::fputs("{\"entries\":", stdout);
  else std::printf("%14s  %-16s %-19s  %s\n", "size", "encoding", "modified (UTC)", "name");
  bool ok = Lister(reader.archive, json).Level("", 0);
  if (json) std::fputs("}\n", stdout);
  return ok ? exitOk : exitFailed;
}

}  // namespace

extern const Command listCommand = {
    "list",
    "list ARCHIVE [--json]",
    "show the tree of an archive with sizes, encode types and times",
    "Sizes are content lengths in bytes. With --json the tree is printed as one JSON object\n"
    "{\"entries\":[...]} whose directories carry their own \"entries\".",
    {{nullptr, "--json", nullptr, "print JSON instead of a table"}},
    1,
    1,
    RunList,
};

}  // namespace navik
