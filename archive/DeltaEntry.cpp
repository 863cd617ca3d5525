/*
 * Writes a delta entry's content size and CRC-32 into its FILE_INFO, reads them back, and checks a
 * stored delta against that size without the old file. The CRC travels as four little-endian bytes
 * in the entry's extra block, so an entry with a shorter block does not count as a delta.
 */
#include "archive/DeltaEntry.h"

#include "archive/ByteOrder.h"
#include "archive/EntryList.h"

using Status = delta::DeltaDecoder::Status;

bool DescribeDeltaEntry(FILE_INFO& info, std::uint64_t size, std::uint32_t crc) {
  std::uint8_t extra[4];
  StoreLE32(extra, crc);
  info.encodeType = encDelta;
  info.size = size;
  return info.SetExtra(extra, 4);
}

bool GetDeltaEntryContent(const FILE_INFO& info, std::uint64_t& size, std::uint32_t& crc) {
  if (info.encodeType != encDelta || info.IsDirectory() || info.extraLength < 4) return false;
  size = info.size;
  crc = LoadLE32(info.extra);
  return true;
}

Status CheckDeltaEntry(NAVIKArchive& archive, const char* name, delta::Header* header) {
  const NAVIKArchive::EDirectory* level = archive.GetCurrentDirectory();
  const FILE_INFO* entry = level != nullptr ? level->Find(name) : nullptr;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  if (entry == nullptr || !GetDeltaEntryContent(*entry, size, crc)) return Status::damaged;
  std::uint64_t storedBytes = 0;
  if (archive.OpenStoredEntry(name, storedBytes) != resultSuccess) return Status::damaged;
  delta::FileDeltaSource source(&archive, storedBytes);
  delta::DeltaDecoder decoder;
  Status status = Status::damaged;
  // A failed Open or Check passes on the decoder's own status, while a header with another newSize
  // leaves the status at damaged.
  if (!decoder.Open(&source, nullptr)) status = decoder.GetStatus();
  else if (decoder.GetHeader().newSize == size) status = decoder.Check() ? Status::ended : decoder.GetStatus();
  // Bytes still unread after the delta's end mean that the record holds more than the delta.
  if (status == Status::ended && source.Left() != 0) status = Status::damaged;
  if (header != nullptr) *header = decoder.GetHeader();
  archive.CloseEntry();
  return status;
}
