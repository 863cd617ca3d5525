/*
 * Manages the heap blocks that a FILE_INFO owns and converts file times to and from the archive's
 * eight-byte form. The setters copy the caller's bytes into a new block before they free the old
 * one, so a refused allocation leaves the entry unchanged. Clone relies on them to give the copy
 * blocks of its own.
 */
#include "archive/EntryInfo.h"

#include <cstdio>
#include <cstring>

#include "runtime/QARHeap.h"

namespace {

std::uint8_t* CopyBlock(const void* source, std::uint32_t length) {
  auto* block = static_cast<std::uint8_t*>(qarHeapAllocate(nullptr, length, 0));
  if (block != nullptr) std::memcpy(block, source, length);
  return block;
}

}  // namespace

FILE_INFO::~FILE_INFO() {
  qarHeapFree(nullptr, extra, 0);
  qarHeapFree(nullptr, name, 0);
}

// Because this is noexcept, a null result makes the new-expression skip the constructor and yield
// null, which Clone tests.
void* FILE_INFO::operator new(std::size_t bytes) noexcept {
  return qarHeapAllocate(nullptr, static_cast<std::uint32_t>(bytes), 0);
}

void FILE_INFO::operator delete(void* address) noexcept { qarHeapFree(nullptr, address, 0); }

FILE_INFO* FILE_INFO::Clone() const {
  auto* copy = new FILE_INFO;
  if (copy == nullptr) return nullptr;
  copy->size = size;
  copy->attribute = attribute;
  copy->encodeType = encodeType;
  copy->offset = offset;
  std::memcpy(copy->fileTime, fileTime, sizeof fileTime);
  // nameLength counts the terminator but SetName adds it itself, hence the minus one. When either
  // copy fails, deleting the clone also frees the block already made.
  if ((extra != nullptr && !copy->SetExtra(extra, extraLength)) ||
      (name != nullptr && !copy->SetName(name, nameLength - 1))) {
    delete copy;
    return nullptr;
  }
  return copy;
}

bool FILE_INFO::SetName(const char* text, std::uint32_t length) {
  auto* block = static_cast<char*>(qarHeapAllocate(nullptr, length + 1, 0));
  if (block == nullptr) return false;
  std::memcpy(block, text, length);
  block[length] = '\0';
  qarHeapFree(nullptr, name, 0);
  name = block;
  nameLength = length + 1;
  return true;
}

bool FILE_INFO::SetExtra(const void* bytes, std::uint32_t length) {
  std::uint8_t* block = nullptr;
  // A length of zero allocates nothing and clears the extra information, so null here means
  // failure only for a nonzero length.
  if (length != 0 && (block = CopyBlock(bytes, length)) == nullptr) return false;
  qarHeapFree(nullptr, extra, 0);
  extra = block;
  extraLength = length;
  return true;
}

void ToArchiveTime(const platform::FileTime& time, std::uint8_t out[8]) {
  out[0] = time.second;
  out[1] = time.minute;
  out[2] = time.hour;
  out[3] = time.weekday;
  out[4] = time.day;
  out[5] = time.month;
  // The year goes low byte first: 2024 is 0x07E8, stored as E8 07.
  out[6] = static_cast<std::uint8_t>(time.year);
  out[7] = static_cast<std::uint8_t>(time.year >> 8);
}

bool FromArchiveTime(const std::uint8_t time[8], platform::FileTime& out) {
  out.second = time[0];
  out.minute = time[1];
  out.hour = time[2];
  out.weekday = time[3];
  out.day = time[4];
  out.month = time[5];
  out.year = static_cast<std::uint16_t>(time[6] | time[7] << 8);
  // The fields of `out` are already filled when this returns false. Windows file times begin in
  // 1601.
  return out.second < 60 && out.minute < 60 && out.hour < 24 && out.day >= 1 && out.day <= 31 && out.month >= 1 &&
         out.month <= 12 && out.year >= 1601;
}

std::string FormatFileTime(const std::uint8_t time[8]) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time[6] | time[7] << 8, time[5], time[4], time[2],
                time[1], time[0]);
  return text;
}
