#include "archive/DeltaEntry.h"

#include <memory>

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

Status CheckDeltaEntry(NAVIKArchive& archive, const char* name) {
  const NAVIKArchive::EDirectory* level = archive.GetCurrentDirectory();
  const FILE_INFO* entry = level != nullptr ? level->Find(name) : nullptr;
  if (entry == nullptr || entry->encodeType != encDelta || entry->extraLength < 4) return Status::damaged;
  std::unique_ptr<QARFileObject> record(archive.OpenStoredBytes(*entry));
  if (record == nullptr) return Status::damaged;
  delta::FileDeltaSource source(record.get(), record->GetLength64());
  delta::DeltaDecoder decoder;
  if (!decoder.Open(&source, nullptr)) return decoder.GetStatus();
  if (decoder.GetHeader().newSize != entry->size) return Status::damaged;
  if (!decoder.Check()) return decoder.GetStatus();
  return source.Left() == 0 ? Status::ended : Status::damaged;
}
