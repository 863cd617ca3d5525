#pragma once
// The library's vector arithmetic on 3-component vectors and row-major 3x3 matrices of 32-bit
// floats, in an SSE form and a plain form; the routine table points at one of the two.
#include <cstdint>

struct VectorRoutineTable {
  void (*vectorAdd)(float* result, const float* a, const float* b);
  void (*vectorSubtract)(float* result, const float* a, const float* b);
  void (*vectorMultiply)(float* result, const float* a, const float* b);
  void (*vectorScale)(float* result, const float* a, float factor);
  void (*vectorNegate)(float* result, const float* a);
  void (*vectorMinimum)(float* result, const float* a, const float* b);
  void (*vectorMaximum)(float* result, const float* a, const float* b);
  void (*vectorLerp)(float* result, const float* a, const float* b, float t);
  float (*vectorDot)(const float* a, const float* b);
  void (*vectorCross)(float* result, const float* a, const float* b);
  float (*vectorLength)(const float* a);
  float (*vectorDistance)(const float* a, const float* b);
  // Leaves a zero vector as it is.
  void (*vectorNormalize)(float* result, const float* a);
  void (*matrixIdentity)(float* result);
  void (*matrixAdd)(float* result, const float* a, const float* b);
  void (*matrixSubtract)(float* result, const float* a, const float* b);
  void (*matrixScale)(float* result, const float* a, float factor);
  void (*matrixNegate)(float* result, const float* a);
  void (*matrixMultiply)(float* result, const float* a, const float* b);
  void (*matrixTranspose)(float* result, const float* a);
  float (*matrixDeterminant)(const float* a);
  float (*matrixTrace)(const float* a);
  // 1 with the inverse in `result`; 0, leaving `result` untouched, for a singular matrix.
  int (*matrixInverse)(float* result, const float* a);
  void (*matrixTransform)(float* result, const float* matrix, const float* vector);
  void (*matrixTransposeTransform)(float* result, const float* matrix, const float* vector);
  void (*matrixOuterProduct)(float* result, const float* a, const float* b);
  void (*matrixDiagonal)(float* result, const float* vector);
};

const VectorRoutineTable& SseVectorRoutines();
const VectorRoutineTable& PlainVectorRoutines();

// The table for the enabled processor flags: the SSE forms when cpuSSE is among them.
const VectorRoutineTable& CurrentVectorRoutines();
void SelectVectorRoutines(std::uint32_t processorFlags);
