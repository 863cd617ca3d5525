#pragma once
// Delta entries (encDelta): their record is the delta's bytes (codec/delta/DeltaFormat.h),
// their size the content's, their extra information the CRC-32 of the content. Reading one
// rebuilds the content from the installed file (NAVIKArchive::SetDeltaBase); these are the
// parts that need no installed file: describing an entry to store, and proving a stored one.
#include <cstdint>

#include "archive/NAVIKArchive.h"
#include "codec/delta/DeltaDecoder.h"

// Makes `info` describe a delta entry whose content has `size` bytes and the CRC-32 `crc`;
// its stored bytes are then written as they are (NAVIKArchive::OpenCodedEntry). False when
// memory is refused.
bool DescribeDeltaEntry(FILE_INFO& info, std::uint64_t size, std::uint32_t crc);

// The content that the entry `info` says it rebuilds: its size and CRC-32. False for an entry
// that is no delta or lacks its check value.
bool GetDeltaEntryContent(const FILE_INFO& info, std::uint64_t& size, std::uint32_t& crc);

// Proves the delta entry `name` of the archive's current level without the installed file:
// its header names the entry's size, the whole record is the delta, the delta's check value
// matches and every instruction stays within the old and the new size. Ended when it holds;
// the content itself can be proved only against the installed file. The delta's header goes to
// `header` when given, so that the caller can tell which old content it applies to.
delta::DeltaDecoder::Status CheckDeltaEntry(NAVIKArchive& archive, const char* name, delta::Header* header = nullptr);
