// The parts of the fault layer that both systems share.
#include "platform/Fault.h"

#include "platform/Memory.h"

namespace platform {

bool ReadMemory(std::uintptr_t address, void* destination, std::size_t bytes) {
  struct Copy {
    std::uintptr_t from;
    unsigned char* to;
    std::size_t bytes;
  } copy{address, static_cast<unsigned char*>(destination), bytes};
  return RunGuarded(
      [](void* context) {
        auto* c = static_cast<Copy*>(context);
        const auto* from = reinterpret_cast<const volatile unsigned char*>(c->from);
        for (std::size_t i = 0; i < c->bytes; ++i) c->to[i] = from[i];
      },
      &copy);
}

}  // namespace platform
