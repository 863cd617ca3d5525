/*
 * Ties each SObject to the SReferences pointing at it through a doubly linked list headed in the
 * target, and gives SFileInterface its casts and its refusals of file-system calls. Either end of
 * a link may go first: a dying reference unlinks itself, a dying target clears all its references.
 * Nothing here locks the list.
 */
#include "codec/stream/SSystem.h"

namespace SSystem {

QAR_IMPLEMENT_CLASS(SObject, "SSystem::SObject", QARObject)
QAR_IMPLEMENT_CLASS(SReference, "SSystem::SReference", SObject)
QAR_IMPLEMENT_CLASS(SInputStream, "SSystem::SInputStream", QARObject)
QAR_IMPLEMENT_CLASS(SOutputStream, "SSystem::SOutputStream", QARObject)
QAR_IMPLEMENT_CLASS(SFileOpener, "SSystem::SFileOpener", SObject)
QAR_IMPLEMENT_CLASS(SFileInterface, "SSystem::SFileInterface", SFileOpener)

SObject::~SObject() {
  // No reference may be left pointing at a destroyed object.
  if (references_ != nullptr) references_->DetachAll();
  references_ = nullptr;
}

void SObject::OnUnreferenced() {}

// Runs before the SObject base destructor, which then clears any references that point at this
// reference itself.
SReference::~SReference() { Detach(); }

void SReference::Attach(SObject* target) {
  Detach();
  if (target == nullptr) return;
  target_ = target;
  previous_ = nullptr;
  // New references go in at the head, so attaching takes the same time however long the list is.
  next_ = target->references_;
  if (next_ != nullptr) next_->previous_ = this;
  target->references_ = this;
}

void SReference::Detach() {
  SObject* target = target_;
  if (target == nullptr) return;
  // In a list A, B, C, removing B joins A to C; removing A, which has no previous, makes B the
  // target's new head.
  if (previous_ != nullptr) previous_->next_ = next_;
  else target->references_ = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
  target_ = nullptr;
  previous_ = nullptr;
  next_ = nullptr;
  // Last: the target may destroy itself here.
  if (target->references_ == nullptr) target->OnUnreferenced();
}

void SReference::DetachAll() {
  SReference* reference = this;
  while (reference != nullptr) {
    // Read before the links are cleared, or the walk would stop after the first reference.
    SReference* next = reference->next_;
    reference->target_ = nullptr;
    reference->previous_ = nullptr;
    reference->next_ = nullptr;
    reference = next;
  }
}

bool SFileInterface::IsDerivedFrom(const QARClassRecord* record) const {
  return record == &SInputStream::classRecord || record == &SOutputStream::classRecord ||
         SFileOpener::IsDerivedFrom(record);
}

QARObject* SFileInterface::DynamicCast(const QARClassRecord* record) {
  // Each face is a separate QARObject part, so the cast must pick the stream's own part for the
  // returned pointer to be usable as that stream.
  if (record == &SInputStream::classRecord) return static_cast<SInputStream*>(this);
  if (record == &SOutputStream::classRecord) return static_cast<SOutputStream*>(this);
  return SFileOpener::IsDerivedFrom(record) ? static_cast<SFileOpener*>(this) : nullptr;
}

bool SFileInterface::IsExisting(const char16_t*) { return false; }

QARError SFileInterface::GetFileStatus(const char16_t*, SFileStatus&) { return resultFailure; }

// Empties the caller's list, so names gathered before the call do not survive it.
void SFileInterface::ListFiles(EObjArray<EWideString>& names, const char16_t*) { names.RemoveAll(); }

void SFileInterface::ListDirectories(EObjArray<EWideString>& names, const char16_t*) { names.RemoveAll(); }

QARError SFileInterface::DeleteFile(const char16_t*) { return resultFailure; }

QARError SFileInterface::CreateDirectory(const char16_t*, bool) { return resultFailure; }

QARError SFileInterface::RemoveDirectory(const char16_t*) { return resultFailure; }

QARError SFileInterface::MoveFile(const char16_t*, const char16_t*) { return resultFailure; }

QARError SFileInterface::GetFullPath(EWideString&, const char16_t*) { return resultFailure; }

}  // namespace SSystem
