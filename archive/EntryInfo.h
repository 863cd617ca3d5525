#pragma once
// What an entry of the archive is: its record in a level's list (FILE_INFO), its attribute bits
// and its time stamp, the 8 bytes the archive keeps for every entry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/EncodeType.h"
#include "platform/Directory.h"

// Attribute bits of an entry; all others are carried unchanged.
inline constexpr std::uint32_t entryDirectory = 0x00000010;
inline constexpr std::uint32_t entryNameUTF8 = 0x01000000;  // a writer always sets it

// One entry of a directory level. It owns its two blocks (on the library heap).
struct FILE_INFO {
  std::uint64_t size = 0;  // content length after decoding
  std::uint32_t attribute = 0;
  std::uint32_t encodeType = encRaw;
  std::uint64_t offset = 0;       // of the entry's record head, from the start of the level's data
  std::uint8_t fileTime[8] = {};  // second, minute, hour, weekday, day, month, 16-bit year
  std::uint32_t extraLength = 0;
  std::uint8_t* extra = nullptr;
  std::uint32_t nameLength = 0;  // with the terminator; 0 without a name
  char* name = nullptr;          // system code page

  FILE_INFO() = default;
  ~FILE_INFO();
  FILE_INFO(const FILE_INFO&) = delete;
  FILE_INFO& operator=(const FILE_INFO&) = delete;

  // A copy with copies of both blocks; null when memory is refused.
  FILE_INFO* Clone() const;
  // Stores `length` bytes of `text` as the name, plus a terminator; false when memory is refused.
  bool SetName(const char* text, std::uint32_t length);
  bool SetExtra(const void* bytes, std::uint32_t length);
  bool IsDirectory() const { return (attribute & entryDirectory) != 0; }

  static void* operator new(std::size_t bytes) noexcept;
  static void operator delete(void* address) noexcept;
};

// The entry time of the UTC time stamp `time`.
void ToArchiveTime(const platform::FileTime& time, std::uint8_t out[8]);
// The UTC time stamp of an entry time; false for bytes that are no calendar time (the archive
// stores them uninterpreted).
bool FromArchiveTime(const std::uint8_t time[8], platform::FileTime& out);
// "2015-01-01 12:00:00" from an entry time, its bytes as they are.
std::string FormatFileTime(const std::uint8_t time[8]);
