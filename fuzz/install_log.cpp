// Reads the input as an uninstall log, records a file under every directory it lists (by the
// full path the patch would look up), writes the log and reads it back: every recorded file must
// be found there under its directory, and recording it again, or a name the directory records
// already, adds nothing, however the log was shaped.
// A log is rewritten only when it was read whole, and what is written then reads whole again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/EInstallLog.h"
#include "system/EMemoryFile.h"
#include "text/AsciiUnits.h"
#include "text/EWideString.h"

namespace {

constexpr char16_t addedName[] = u"fuzz-added.dat";
// Bounds the work on logs with very many directories.
constexpr std::size_t maxPaths = 64;

// The full paths of the "directory" elements below `node`, as the patch builds its keys.
void CollectPaths(const EDescription& node, const EWideString& prefix, std::vector<EWideString>& paths) {
  for (std::uint32_t i = 0; i < node.GetChildCount() && paths.size() < maxPaths; ++i) {
    EDescription* child = node.GetChildAt(i);
    if (child->GetTag().Compare(u"directory") != 0) continue;
    EWideString path = prefix;
    if (path.GetLength() != 0) path += u"\\";
    path += child->GetAttrString(u"path", nullptr);
    paths.push_back(path);
    CollectPaths(*child, path, paths);
  }
}

std::uint32_t CountAdded(const EDescription& directory) {
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < directory.GetChildCount(); ++i) {
    EDescription* child = directory.GetChildAt(i);
    if (child->GetTag().Compare(u"file") == 0 &&
        CompareNoCase(child->GetAttrString(u"path", nullptr).GetText(), addedName) == 0)
      ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  EMemoryFile input;
  if (input.Create(static_cast<std::uint32_t>(size)) != resultSuccess) return 0;
  input.Write(data, static_cast<std::uint32_t>(size));
  input.Seek(0, FromBegin);
  EInstallLog log;
  const bool readWhole = log.ReadLog(input) == LogRead::whole;

  std::vector<EWideString> paths;
  if (EDescription* setup = log.FindChild(0, u"setup", nullptr)) CollectPaths(*setup, EWideString(), paths);
  struct Recorded {
    EWideString path;
    std::uint32_t count;  // a log may already name the file, even more than once
  };
  std::vector<Recorded> recorded;
  for (const EWideString& path : paths) {
    EDescription* directory = log.FindDirectoryNode(path.GetText());
    if (directory == nullptr) continue;
    const std::uint32_t before = CountAdded(*directory);
    log.AddFileEntry(*directory, addedName);
    log.AddFileEntry(*directory, addedName);
    const std::uint32_t after = CountAdded(*directory);
    if (after != (before != 0 ? before : 1)) std::abort();
    // The names the directory records already, in upper case too, add nothing.
    std::vector<EWideString> names;
    for (std::uint32_t i = 0; i < directory->GetChildCount() && names.size() < 16; ++i) {
      EDescription* child = directory->GetChildAt(i);
      if (child->GetTag().Compare(u"file") != 0) continue;
      names.push_back(child->GetAttrString(u"path", nullptr));
      std::u16string upper(names.back().GetText(), names.back().GetLength());
      for (char16_t& unit : upper) unit = FoldCase(unit);
      names.push_back(EWideString(upper.c_str()));
    }
    const std::uint32_t children = directory->GetChildCount();
    for (const EWideString& name : names) log.AddFileEntry(*directory, name.GetText());
    if (directory->GetChildCount() != children) std::abort();
    recorded.push_back({path, after});
  }

  EMemoryFile output;
  if (output.Create(4096) != resultSuccess) return 0;
  if (log.WriteLog(output) != LogWrite::written || !readWhole) return 0;
  output.Seek(0, FromBegin);
  EInstallLog again;
  if (again.ReadLog(output) != LogRead::whole) std::abort();
  for (const Recorded& entry : recorded) {
    EDescription* directory = again.FindDirectoryNode(entry.path.GetText());
    if (directory == nullptr || CountAdded(*directory) != entry.count) std::abort();
  }
  return 0;
}
