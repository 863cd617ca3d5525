/*
 * Decodes file entries to their end without keeping the content, and tells after a failed run
 * whether the password is to blame. CheckEntry judges one entry and returns its problem.
 * WrongPasswordExplainsFailure lists the tree again, puts each entry through CheckEntry with the
 * same password and counts the results in a PasswordVerdict, where TellsThePassword separates the
 * entries that depend on the password from the rest.
 */
#include "tools/navik/EntryCheck.h"

#include <vector>

#include "archive/DeltaEntry.h"
#include "archive/EntryDrain.h"
#include "tools/navik/Progress.h"

namespace navik {

namespace {

// Any problem of the tree ends the check: damage, not a password.
class StrictTree : public TreeProblems {
 public:
  Status OnUnsafeName(const FILE_INFO&, const std::string&, const std::string& where) override {
    return Status::Failure("unsafe name " + where);
  }
  Status OnDamagedDirectory(const FILE_INFO&, const std::string& where) override {
    return Status::Failure("damaged directory " + where);
  }
};

}  // namespace

bool TellsThePassword(const EntryJob& job) {
  const EncodeType* type = FindEncodeType(job.encodeType);
  return type != nullptr && type->enciphered && job.size != 0;
}

Status CheckEntry(NAVIKArchive& archive, std::uint8_t* buffer, const EntryJob& job, const char* password,
                  Progress& progress) {
  // A delta's content needs the installed file; its own bytes are proved here.
  if (job.encodeType == encDelta) {
    const delta::DeltaDecoder::Status status = CheckDeltaEntry(archive, job.name.c_str());
    // No sink follows the delta check, so the progress moves by the entry's whole size at once,
    // even when the check failed.
    progress.Advance(job.size);
    if (status != delta::DeltaDecoder::Status::ended) return Status::Failure(delta::DeltaDecoder::Describe(status));
    return {};
  }
  if (archive.OpenEntry(job.name.c_str(), password, NAVIKArchive::decodeWhileReading) != resultSuccess)
    return Status::Failure("the entry cannot be opened (damaged, or of an unknown encode type)");
  ProgressSink sink(nullptr, progress);
  DrainEnd end = DrainEntry(archive, archive.GetLength64(), buffer, entryChunk, sink);
  // Closed before the drain's result is looked at, so an entry that is cut short does not stay
  // open for the next job.
  bool checked = archive.CloseEntry() == resultSuccess;
  if (end != DrainEnd::complete) return Status::Failure("the content is cut short");
  if (!checked) return Status::Failure("the check value does not match");
  return {};
}

void PasswordVerdict::Count(const EntryJob& job, bool failed) {
  if (TellsThePassword(job)) {
    ++enciphered;
    if (failed) ++encipheredFailed;
  } else if (failed) {
    ++otherFailed;
  }
}

bool WrongPasswordExplainsFailure(NAVIKArchive& archive, const char* password) {
  JobList list;
  StrictTree problems;
  if (CollectEntries(archive, problems, list).Failed()) return false;
  PasswordVerdict verdict;
  Progress progress("check", list.total);
  JobWork work = [&](NAVIKArchive& at, std::uint8_t* buffer, const EntryJob& job, std::size_t) {
    // The failure is counted and not returned: a failed Status would stop the queue at the first
    // bad entry, and the verdict needs the results of all.
    verdict.Count(job, CheckEntry(at, buffer, job, password, progress).Failed());
    return Status();
  };
  return RunJobsHere(archive, list, work).IsOk() && verdict.PasswordIsWrong();
}

}  // namespace navik
