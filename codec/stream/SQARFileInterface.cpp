/*
 * Hands out duplicates and relatively opened files as new adapters: both calls pass the fresh file
 * object through Adopt, which sets the ownership flag that makes the adapter's destructor delete
 * it.
 */
#include "codec/stream/SQARFileInterface.h"

QAR_IMPLEMENT_CLASS(SQARFileInterface, "SQARFileInterface", SSystem::SFileInterface)

SQARFileInterface::~SQARFileInterface() {
  if (madeHere_) delete file_;
}

SQARFileInterface* SQARFileInterface::Adopt(QARFileObject* made) {
  if (made == nullptr) return nullptr;
  auto* adapter = new SQARFileInterface(made, true);
  if (adapter == nullptr) delete made;
  return adapter;
}

SSystem::SFileInterface* SQARFileInterface::Duplicate() { return Adopt(file_->Duplicate()); }

SQARFileInterface* SQARFileInterface::OpenRelative(const char16_t* name, std::uint32_t mode) {
  return Adopt(file_->OpenRelative(name, mode));
}
