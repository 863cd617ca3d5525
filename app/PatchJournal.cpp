/*
 * Writes the journal of a patch run as text, reads it back and works out where its paths lie on
 * disk. Parse first tells a head cut off in writing from a damaged one, then sorts the remaining
 * lines into the lists that Format writes out, the head deciding which kinds of line are allowed.
 * Parse judges the text alone and never looks at the disk; CheckNoLinks does that, so it belongs
 * between reading a journal and acting on its paths.
 */
#include "app/PatchJournal.h"

#include <algorithm>

#include "app/ReservedNames.h"
#include "archive/EntryName.h"
#include "platform/CodePage.h"
#include "platform/Directory.h"
#include "platform/File.h"

namespace {

constexpr const char* head = "patch journal 4";
// The heads of the journals of runs that turned no file into a directory or back, and of runs
// that made and removed nothing but files.
constexpr const char* headsBefore[] = {"patch journal 3", "patch journal 2"};
constexpr std::size_t tokenLength = 16;

const char* StateName(PatchJournal::State state) {
  switch (state) {
    case PatchJournal::State::staging: return "staging";
    case PatchJournal::State::committing: return "committing";
    case PatchJournal::State::committed: break;
  }
  return "committed";
}

// A path of the journal: "." for the game itself (when `directory`), else safe components.
bool ParsePath(const std::string& text, bool directory, PatchJournal::Path& path) {
  // An empty path stands for the game directory itself. "sub/deeper" is cut at 3 into "sub", the
  // search goes on at 4, and "deeper", with no slash after it, ends the loop.
  path.clear();
  if (directory && text == ".") return true;
  std::size_t at = 0;
  while (true) {
    std::size_t slash = text.find('/', at);
    std::string component = text.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (!IsSafeEntryName(component.c_str())) return false;
    path.push_back(component);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return !path.empty();
}

// Takes 0 to 999999999, as nine digits cannot overflow 32 bits. Leading zeros are refused, so that
// an index has one spelling: "0" passes, "03" does not.
bool ParseIndex(const std::string& text, std::uint32_t& index) {
  if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0')) return false;
  index = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    index = index * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return true;
}

bool IsTokenDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Whether `text` is the start of a staging journal's first lines, cut off before they were
// written whole: nothing had been staged yet.
bool IsCutHead(const std::string& text, const char* first) {
  // Three stages, by how far the writing got: before the token, inside it, or in the state line. A
  // text of no bytes matches the first, so an empty journal file counts as cut. A head whose last
  // line end is in place is whole, and Parse reads it like any other.
  std::string start = std::string(first) + "\ntoken ";
  if (text.size() <= start.size()) return start.compare(0, text.size(), text) == 0;
  if (text.compare(0, start.size(), start) != 0) return false;
  std::string rest = text.substr(start.size());
  std::size_t digits = 0;
  while (digits < rest.size() && digits < tokenLength && IsTokenDigit(rest[digits])) ++digits;
  if (digits < tokenLength) return digits == rest.size();
  rest = rest.substr(tokenLength);
  std::string end = "\nstate staging\n";
  return rest.size() < end.size() && end.compare(0, rest.size(), rest) == 0;
}

}  // namespace

std::string PatchJournal::Text(const Path& path) {
  if (path.empty()) return ".";
  std::string text;
  for (const std::string& component : path) text += (text.empty() ? "" : "/") + component;
  return text;
}

// Writes the newest head even for a journal read from an older one, since Parse does not keep the
// version.
std::string PatchJournal::Format(bool ended) const {
  std::string text = std::string(head) + "\ntoken " + token + "\nstate " + StateName(state) + "\n";
  for (const Path& directory : made) text += "M " + Text(directory) + "\n";
  for (const Path& directory : directories) text += "D " + Text(directory) + "\n";
  for (const Target& target : setAside) text += "T " + std::to_string(target.index) + " " + Text(target.path) + "\n";
  for (const Target& target : targets) {
    if (target.removesDirectory) text += "Y " + Text(target.path) + "\n";
    else
      text += std::string(target.removes ? "X " : target.replaces ? "R " : "N ") + std::to_string(target.index) + " " +
              Text(target.path) + "\n";
  }
  if (ended) text += "end\n";
  return text;
}

Status PatchJournal::Parse(const std::string& text, PatchJournal& journal) {
  // Reset first, so that a cut head, which returns early, hands back an empty staging journal
  // without a token. After a failure the journal holds what was read until then and is not to be
  // used.
  journal = PatchJournal();
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Only lines that have their line end are kept. While staging, a cut last line such as "D
  // sub/de" is thus dropped instead of being taken for a shorter path.
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  bool cut = at != text.size();  // the last line has no end: it was being written
  if (IsCutHead(text, head) || IsCutHead(text, headsBefore[0]) || IsCutHead(text, headsBefore[1])) return {};
  if (lines.size() < 3 || (lines[0] != head && lines[0] != headsBefore[0] && lines[0] != headsBefore[1]))
    return Status::Failure("it is not a journal of this version");
  // What each version may say beyond the one before it.
  const bool makes = lines[0] != headsBefore[1];
  // headsBefore runs from newer to older, so [1] is version 2. A line that the journal's version
  // does not know falls through to the letter check further down and is called damaged.
  const bool turns = lines[0] == head;
  if (lines[1].size() != 6 + tokenLength || lines[1].compare(0, 6, "token ") != 0)
    return Status::Failure("its token line is damaged");
  journal.token = lines[1].substr(6);
  for (char c : journal.token)
    if (!IsTokenDigit(c)) return Status::Failure("its token line is damaged");
  if (lines[2] == "state staging") journal.state = State::staging;
  else if (lines[2] == "state committing") journal.state = State::committing;
  else if (lines[2] == "state committed") journal.state = State::committed;
  else return Status::Failure("its state line is damaged");
  bool ended = false;
  for (std::size_t i = 3; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::string where = "line " + std::to_string(i + 1);
    if (ended) return Status::Failure(where + " follows the end");
    if (line == "end") {
      ended = true;
      continue;
    }
    if (line.size() < 3 || line[1] != ' ') return Status::Failure(where + " is damaged");
    if (line[0] == 'D' || (line[0] == 'M' && makes)) {
      Path directory;
      // The game directory itself is never made.
      if (!ParsePath(line.substr(2), line[0] == 'D', directory))
        return Status::Failure(where + " names a directory that is not inside the game");
      (line[0] == 'D' ? journal.directories : journal.made).push_back(directory);
      continue;
    }
    Target target;
    if (line[0] == 'Y' && turns) {
      target.removesDirectory = true;
      if (!ParsePath(line.substr(2), false, target.path) || IsTransactionFileName(target.path.back().c_str()))
        return Status::Failure(where + " names a directory that is not inside the game");
      journal.targets.push_back(target);
      continue;
    }
    if (line[0] != 'N' && line[0] != 'R' && (line[0] != 'X' || !makes) && (line[0] != 'T' || !turns))
      return Status::Failure(where + " is damaged");
    target.replaces = line[0] == 'R';
    target.removes = line[0] == 'X';
    // The first space after the index divides the line, and later ones belong to the path: "R 3 my
    // file.dat" is divided at 3 and gives index 3 and "my file.dat".
    std::size_t space = line.find(' ', 2);
    if (space == std::string::npos || !ParseIndex(line.substr(2, space - 2), target.index))
      return Status::Failure(where + " is damaged");
    if (!ParsePath(line.substr(space + 1), false, target.path) || IsTransactionFileName(target.path.back().c_str()))
      return Status::Failure(where + " names a file that is not inside the game");
    (line[0] == 'T' ? journal.setAside : journal.targets).push_back(target);
  }
  // Only a journal that is still growing may lack its end.
  if (journal.state != State::staging && (!ended || cut)) return Status::Failure("it was cut short");
  if (journal.state == State::staging && !journal.targets.empty()) return Status::Failure("it lists targets while staging");
  return {};
}

PatchJournal::Path PatchJournal::FilesDirectory(const Target& target) const {
  Path directory(target.path.begin(), target.path.end() - 1);
  if (!target.removes) return directory;
  // A hit moves `directory` to the parent of the removed one, and from then on the last size test
  // lets only a shorter path win, so the order of the targets does not matter. For a/b/c.txt with
  // a/b and a removed, a/b gives "a" and then a gives the game directory; had a come first, a/b
  // with 2 components against 0 would be passed over.
  for (const Target& removed : targets)
    if (removed.removesDirectory && removed.path.size() < target.path.size() &&
        std::equal(removed.path.begin(), removed.path.end(), target.path.begin()) && removed.path.size() <= directory.size())
      directory.assign(removed.path.begin(), removed.path.end() - 1);
  return directory;
}

EString PatchJournal::Locate(const EString& game, const Path& path) {
  EString located(game);
  for (std::size_t i = 0; i < path.size(); ++i) {
    located = EString::CombinePath(located, path[i].c_str());
    if (i + 1 < path.size()) located += platform::PathSeparator();
  }
  return located;
}

PatchJournal::Path PatchJournal::Split(const char* relative) {
  Path path;
  std::string component;
  for (const char* c = relative; *c != 0; ++c) {
    // In code page 932 the second byte of some characters is 0x5C, the backslash, so both bytes
    // are taken together. A lead byte at the very end is taken alone, which keeps the loop from
    // stepping over the terminator.
    if (platform::IsLeadByte(static_cast<unsigned char>(*c)) && c[1] != 0) {
      component += *c++;
      component += *c;
    } else if (*c == '/' || *c == '\\') {
      if (!component.empty()) path.push_back(component);
      component.clear();
    } else {
      component += *c;
    }
  }
  if (!component.empty()) path.push_back(component);
  return path;
}

Status PatchJournal::CheckNoLinks(const EString& game) const {
  auto check = [&game](const Path& path) -> Status {
    // Tests every leading part, as a link in the middle would lead everything below it elsewhere:
    // for sub/deeper/a.dat these are sub, sub/deeper and the file. An empty path passes without a
    // test.
    for (std::size_t n = 1; n <= path.size(); ++n) {
      EString on = Locate(game, Path(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n)));
      if (platform::GetPathKind(on.GetText()) == platform::PathKind::link) return Status::Failure(std::string(on.GetText()) + " is a link");
    }
    return {};
  };
  for (const Path& directory : made)
    if (Status linked = check(directory); linked.Failed()) return linked;
  for (const Path& directory : directories)
    if (Status linked = check(directory); linked.Failed()) return linked;
  for (const Target& target : targets)
    if (Status linked = check(target.path); linked.Failed()) return linked;
  for (const Target& target : setAside)
    if (Status linked = check(target.path); linked.Failed()) return linked;
  return {};
}
