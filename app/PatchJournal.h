#pragma once
// The journal of one patch run, "~patch-journal.txt" in the game directory. It names every file
// the run made by a path relative to the game directory, so a moved game is undone where it
// now lies, and a journal speaks for nothing outside its own game.
//
// The text, one line each, in the system code page, components of a path joined by "/":
//   patch journal 4
//   token 0123456789abcdef           the run's token: its files are "~patch-TOKEN-N.tmp/.old"
//   state staging|committing|committed
//   M sub/voice                       a directory the run creates (its parents come first)
//   D sub/deeper                      a directory where the run staged ("." is the game itself)
//   R 3 sub/deeper/a.dat              target 3 replaces a file (its backup is "~patch-TOKEN-3.old")
//   N 4 sub/new.dat                   target 4 is new
//   X 5 old.txt                       target 5 is removed (moved aside as "~patch-TOKEN-5.old")
//   Y olddir                          a directory removed in the commit, for a file of its name
//   T 6 voice                         a file moved aside while staging (as "~patch-TOKEN-6.old"),
//                                     for a directory of its name
//   end
// "staging": files are being staged and nothing is replaced; the journal grows a "D" line before
// the first file of each directory, and may end without "end" (cut off while growing); a journal
// cut off inside its first three lines had staged nothing and reads as an empty one.
// "committing": targets are being replaced; the full list stands before "end". "committed": every
// target is in place and only the backups are left to remove. An "M" line is written before its
// directory is made; a run that does not reach "committed" removes the directories it made again
// when they are empty. A "T" line is written before its file is moved aside, in any state; a run
// that does not reach "committed" puts the file back once the directories it made are gone again.
// A file removed below a "Y" directory is moved aside into the directory that holds the outermost
// such "Y" directory, so that the directory can go. Journals of version 2 (without "M" and "X")
// and 3 (without "Y" and "T") are read as well.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Status.h"
#include "text/EString.h"

struct PatchJournal {
  enum class State { staging, committing, committed };
  using Path = std::vector<std::string>;  // components below the game directory
  struct Target {
    std::uint32_t index = 0;
    bool replaces = false;
    bool removes = false;  // the old file is moved aside and not replaced
    bool removesDirectory = false;  // the directory is removed, for a file of its name
    Path path;
  };

  std::string token;
  State state = State::staging;
  std::vector<Path> made;  // the directories the run creates, parents first
  std::vector<Path> directories;
  std::vector<Target> targets;
  std::vector<Target> setAside;  // files moved aside while staging, for directories of their names

  // The whole text; `ended` adds the last line.
  std::string Format(bool ended) const;
  // Reads `text` whole: any line that is not one of the forms above, a path component that is
  // not a safe entry name, a target that takes one of the run's own names, or a committing
  // journal without its end, fails with the reason.
  static Status Parse(const std::string& text, PatchJournal& journal);

  // The directory (below the game) where the run's own file for `target` lies: beside it, or for
  // a removal below directories the commit removes, beside the outermost of them.
  Path FilesDirectory(const Target& target) const;

  // `path` as the journal writes it.
  static std::string Text(const Path& path);
  // Where `path` lies in `game` (ending in a separator).
  static EString Locate(const EString& game, const Path& path);
  // `relative` split into components at either separator, skipping the trail bytes of two-byte
  // characters.
  static Path Split(const char* relative);
  // Fails when a component on the way from `game` to any directory or target is a link or a
  // junction, so that acting on the journal cannot lead out of the game.
  Status CheckNoLinks(const EString& game) const;
};
