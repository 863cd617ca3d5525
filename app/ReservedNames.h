#pragma once
// The names the patch run keeps for itself in a game directory. An archive entry of one of these
// names would be overwritten or removed by the run's own bookkeeping, so pack and the pre-check
// refuse them; a journal that names one as a target is not trusted.
#include <cstdint>
#include <string>

// The journal of a run, in the game directory, and the file the run holds locked.
inline constexpr const char* journalFileName = "~patch-journal.txt";
inline constexpr const char* runLockFileName = "~patch.lock";
inline constexpr const char* installLogFileName = "uninst.log";

// The files of one run carry its token (16 hexadecimal digits): "~patch-TOKEN-N.tmp" holds the
// new content of target N, "~patch-TOKEN-N.old" its old version during the commit, and
// "~patch-TOKEN-journal.tmp" the next text of the journal.
std::string StagedFileName(const std::string& token, std::uint32_t index);
std::string BackupFileName(const std::string& token, std::uint32_t index);
std::string JournalDraftName(const std::string& token);
// Whether `name` is one of the three forms above for `token` (compared without case, as
// Windows compares names).
bool CarriesToken(const char* name, const std::string& token);

// The journal, the lock, or a name of the staged, backup or draft form for any token.
bool IsTransactionFileName(const char* name);
// The names of the deltas a patch carries beside the files they rebuild ("~patch-delta-" and
// more): entries of the patch's own, never files of the game.
inline constexpr const char* deltaNamePrefix = "~patch-delta-";
bool IsDeltaEntryName(const char* name);
// A transaction's name, a delta's or "uninst.log" (ASCII case folded): names an archive entry
// may not have as a file of the game.
bool IsReservedEntryName(const char* name);
