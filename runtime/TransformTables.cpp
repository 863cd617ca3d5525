#include "runtime/TransformTables.h"

#include <cmath>
#include <numbers>

namespace {

// 2 + 4 + ... + 2048 values, on the heap: as a static array, zero-filled data that the compiler
// puts in a section of its own, they would be stored in the program image whole (16 KB).
constexpr int cosineCount = 4094;
TransformTables tables;

void Compute() {
  const double pi = std::numbers::pi;
  float* next = new float[cosineCount];
  for (int k = 1; k <= 11; ++k) {
    const int n = 1 << k;
    tables.cosine[k - 1] = next;
    for (int i = 0; i < n; ++i) *next++ = static_cast<float>(std::cos((2 * i + 1) * pi / (4.0 * n)));
  }
  for (int u = 0; u < 4; ++u) {
    for (int v = 0; v < 4; ++v) {
      tables.forward[u][v] = static_cast<float>(std::cos(v * (2 * u + 1) * pi / 8) * (v == 0 ? 0.5 : 1.0));
      tables.inverse[u][v] = static_cast<float>(std::cos((2 * v + 1) * u * pi / 8));
    }
  }
  tables.cosQuarterPi = std::cos(pi / 4);
  tables.twiceCosQuarterPi = 2 * std::cos(pi / 4);
}

}  // namespace

// Once, by whichever thread comes first; the others wait for it.
void FillTransformTables() {
  static const bool filled = (Compute(), true);
  (void)filled;
}

const TransformTables& GetTransformTables() { return tables; }
