#pragma once
// Cosine tables of the library's transforms, filled once at library start-up.

struct TransformTables {
  // cosine[k - 1] holds n = 2^k values for k = 1..11, entry i = cos((2i + 1)·π / (4n)).
  const float* cosine[11];
  // A[u][v] = cos(v·(2u + 1)·π/8), halved for v = 0.
  float forward[4][4];
  // B[u][v] = cos((2v + 1)·u·π/8).
  float inverse[4][4];
  double cosQuarterPi;
  double twiceCosQuarterPi;
};

// Computes the tables (once; later calls keep them).
void FillTransformTables();

// The tables; valid after FillTransformTables.
const TransformTables& GetTransformTables();
