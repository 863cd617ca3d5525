#pragma once
// One resource inside a Windows executable image, presented as a read-only file of exactly the
// resource's bytes. Only the head of the image (everything before the first resource data
// byte) is held in memory; reads of the resource go to the image's own file.
#include <cstdint>

#include "runtime/HeapBuffer.h"
#include "runtime/QARFileObject.h"

// A resource type or name given by number, in the place of a text (the Windows convention:
// values up to 0xFFFF are numbers, larger ones addresses of texts).
inline const char* PEResourceId(std::uint16_t id) { return reinterpret_cast<const char*>(std::uintptr_t{id}); }

class EXEImageFileObject : public QARFileObject {
  QAR_DECLARE_CLASS()

 public:
  EXEImageFileObject() = default;
  ~EXEImageFileObject() override;

  // Reads the image's headers and resource directory from `source` (positioned at its start;
  // not owned, kept alive by the caller while this object is in use). 0 on success, else a
  // message text.
  QARError OpenPEImageFile(QARFileObject* source);
  // Selects the resource of `type` and `name` (texts in the system code page, or PEResourceId
  // numbers) in `language` (0: the first language present) as this file's content. 0 on
  // success, else a message text; a failure keeps the previous selection.
  QARError OpenResource(const char* type, const char* name, std::uint16_t language);
  // Releases the head and forgets the source and the selection.
  void Close();

  QARFileObject* Duplicate() override;
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  std::uint32_t GetLength() override;
  // Positions are kept within 0 and the resource's size.
  std::uint32_t Seek(std::int32_t distance, std::uint32_t origin) override;
  std::uint32_t GetPosition() override;
  QARError SetEndOfFile() override;

 private:
  bool HasView() const { return source_ != nullptr && (dataOffset_ != 0 || dataSize_ != 0); }
  QARError Lookup(const char* type, const char* name, std::uint16_t language, std::uint32_t& offset,
                  std::uint32_t& size) const;


  QARFileObject* source_ = nullptr;  // not owned
  HeapBuffer head_;  // on the library's heap
  std::uint32_t headSize_ = 0;
  std::uint32_t sourceLength_ = 0;
  std::uint32_t resourceSection_ = 0;  // offset of the ".rsrc" section header in head, 0 for none
  std::uint32_t dataOffset_ = 0;
  std::uint32_t dataSize_ = 0;
  std::uint32_t position_ = 0;  // within the resource; the view seeks its source before each read
};
