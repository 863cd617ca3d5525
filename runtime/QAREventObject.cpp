/*
 * Creates the event whose handle the base class holds.
 */
#include "runtime/QAREventObject.h"

QAR_IMPLEMENT_CLASS(QAREventObject, "QAREventObject", QARSyncObject)

QARError QAREventObject::Create(bool manualReset, bool signalled) {
  // The old event goes first, so a refusal leaves a null handle.
  Close();
  handle_ = platform::CreateEventObject(manualReset, signalled);
  return handle_ != nullptr ? resultSuccess : resultFailure;
}
