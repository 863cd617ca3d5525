// The journal reader and the recovery behind it, run on any bytes as the journal of a scratch
// game: whatever the journal says, nothing outside the game directory is created, changed or
// removed. Beside the game lies a directory that a journal escaping the game would reach (also
// through a link inside the game), holding files of the run's own name forms.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "app/PatchTransaction.h"
#include "platform/File.h"

namespace fs = std::filesystem;

namespace {

using Snapshot = std::map<std::string, std::string>;

const fs::path base = fs::temp_directory_path() / ("fuzz-journal-" + std::to_string(std::random_device()()));

void Put(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

Snapshot Take(const fs::path& root) {
  Snapshot snapshot;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string relative = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) snapshot[relative] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) snapshot[relative] = "(directory)";
    else {
      std::ifstream in(it->path(), std::ios::binary);
      snapshot[relative] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return snapshot;
}

// The game as a run stopped in its commit leaves it, for the token of the seed journals.
void MakeGame() {
  fs::remove_all(base / "game");
  fs::create_directories(base / "game" / "sub");
  // Empty directories, as a run stopped after making them leaves them.
  fs::create_directories(base / "game" / "made" / "deeper");
  Put(base / "game" / "a.txt", "a");
  Put(base / "game" / "sub" / "b.txt", "b");
  Put(base / "game" / "~patch-0123456789abcdef-0.old", "old a");
  Put(base / "game" / "sub" / "~patch-0123456789abcdef-1.tmp", "new");
  fs::create_directory_symlink(base / "outside", base / "game" / "link");
}

const Snapshot& Outside() {
  static const Snapshot outside = [] {
    fs::remove_all(base);
    fs::create_directories(base / "outside" / "sub");
    for (const char* name : {"victim.txt", "a.txt", "b.txt", "~patch-0123456789abcdef-0.old",
                             "~patch-0123456789abcdef-1.tmp", "~patch-0123456789abcdef-journal.tmp"}) {
      Put(base / "outside" / name, name);
      Put(base / "outside" / "sub" / name, name);
    }
    return Take(base / "outside");
  }();
  return outside;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Snapshot& outside = Outside();
  MakeGame();
  Put(base / "game" / "~patch-journal.txt", std::string(reinterpret_cast<const char*>(data), size));
  EString game((base / "game").string().c_str());
  game += platform::PathSeparator();
  std::optional<PatchJournal> journal;
  if (PatchTransaction::ReadJournal(game, journal).IsOk() && journal) {
    bool rolledBack = false;
    if (PatchTransaction::Recover(game, *journal, rolledBack).IsOk())
      (void)PatchTransaction::RemoveLeftovers(game, *journal);
  }
  Snapshot beside;
  for (const auto& entry : fs::directory_iterator(base)) beside[entry.path().filename().string()] = "";
  if (Take(base / "outside") != outside || beside.size() != 2) {
    std::fprintf(stderr, "the recovery reached outside the game\n");
    std::abort();
  }
  return 0;
}
