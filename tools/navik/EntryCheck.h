#pragma once
// Checking file entries without writing them, and telling a wrong password from damage: shared
// by test, extract and apply.
#include <cstdint>

#include "archive/NAVIKArchive.h"
#include "runtime/Status.h"
#include "tools/navik/EntryJobs.h"

namespace navik {

class Progress;

// Entries whose check depends on the password: enciphered content, not empty (the check value
// of no content passes under any password).
bool TellsThePassword(const EntryJob& job);

// Decodes the file entry `job` of `archive` (standing in the job's directory) to its end through
// `buffer` (entryChunk bytes) and checks it; the problem, if any.
Status CheckEntry(NAVIKArchive& archive, std::uint8_t* buffer, const EntryJob& job, const char* password,
                  Progress& progress);

// Whether a wrong password alone explains the failures of a run: at least one entry's check
// depends on the password, all of those fail and every other entry passes.
struct PasswordVerdict {
  std::size_t enciphered = 0;
  std::size_t encipheredFailed = 0;
  std::size_t otherFailed = 0;

  void Count(const EntryJob& job, bool failed);
  bool PasswordIsWrong() const { return enciphered > 0 && encipheredFailed == enciphered && otherFailed == 0; }
};

// After a failed run: checks every file entry of `archive` from its current directory down, on
// this thread, and tells whether a wrong password alone explains the failures. False when the
// tree itself is damaged.
bool WrongPasswordExplainsFailure(NAVIKArchive& archive, const char* password);

}  // namespace navik
