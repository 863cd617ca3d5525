/*
 * Supplies arithmetic on three-float vectors and 3x3 matrices stored by rows, in a plain scalar
 * form and an SSE form. Each form fills a constant table of function pointers, and one atomic
 * pointer names the table in use. SelectVectorRoutines moves that pointer according to the
 * processor mask, and callers reach the routines through CurrentVectorRoutines. A table reference
 * stays valid across a switch, since both tables are static. In both forms the result may be the
 * same array as an input, so a rewrite must keep reading its inputs before overwriting them.
 */
#include "runtime/VectorRoutines.h"

// The SSE forms exist where the compiler targets SSE; elsewhere both tables hold the plain forms.
#if defined(__SSE__) || defined(_M_X64)
#define QAR_VECTOR_SSE 1
#include <xmmintrin.h>
#else
#define QAR_VECTOR_SSE 0
#endif

#include <atomic>
#include <cmath>

#include "runtime/QARLibrary.h"

// The tables are filled by position from the list of 27 names in QAR_VECTOR_ROUTINES. This stops
// the build when the struct changes size without the list, but it cannot notice two entries of the
// same signature being swapped.
static_assert(sizeof(VectorRoutineTable) == 27 * sizeof(void (*)()));

namespace {

namespace plain {

void VectorAdd(float* r, const float* a, const float* b) {
  for (int i = 0; i < 3; ++i) r[i] = a[i] + b[i];
}
void VectorSubtract(float* r, const float* a, const float* b) {
  for (int i = 0; i < 3; ++i) r[i] = a[i] - b[i];
}
void VectorMultiply(float* r, const float* a, const float* b) {
  for (int i = 0; i < 3; ++i) r[i] = a[i] * b[i];
}
void VectorScale(float* r, const float* a, float factor) {
  for (int i = 0; i < 3; ++i) r[i] = a[i] * factor;
}
void VectorNegate(float* r, const float* a) {
  for (int i = 0; i < 3; ++i) r[i] = -a[i];
}
void VectorMinimum(float* r, const float* a, const float* b) {
  // An equal or NaN comparison picks b, which is also what _mm_min_ps does, so the two forms
  // agree; the maximum follows the same rule.
  for (int i = 0; i < 3; ++i) r[i] = a[i] < b[i] ? a[i] : b[i];
}
void VectorMaximum(float* r, const float* a, const float* b) {
  for (int i = 0; i < 3; ++i) r[i] = a[i] > b[i] ? a[i] : b[i];
}
// t is not clamped, so values outside 0 to 1 extrapolate. From 2 to 10 with t = 0.25 gives 4.
void VectorLerp(float* r, const float* a, const float* b, float t) {
  for (int i = 0; i < 3; ++i) r[i] = a[i] + (b[i] - a[i]) * t;
}
float VectorDot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void VectorCross(float* r, const float* a, const float* b) {
  // All three components are finished before the first store, because r may be a or b.
  float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  r[0] = x, r[1] = y, r[2] = z;
}
float VectorLength(const float* a) { return std::sqrt(VectorDot(a, a)); }
float VectorDistance(const float* a, const float* b) {
  float d[3];
  VectorSubtract(d, a, b);
  return VectorLength(d);
}
void VectorNormalize(float* r, const float* a) {
  float length = VectorLength(a);
  // A zero vector is copied unchanged instead of being divided by 0. (3, 0, 4) has length 5 and
  // becomes (0.6, 0, 0.8).
  for (int i = 0; i < 3; ++i) r[i] = length == 0.0f ? a[i] : a[i] / length;
}
void MatrixIdentity(float* r) {
  // With nine elements stored by rows, the diagonal sits at indices 0, 4 and 8, the multiples of
  // 4.
  for (int i = 0; i < 9; ++i) r[i] = i % 4 == 0 ? 1.0f : 0.0f;
}
void MatrixAdd(float* r, const float* a, const float* b) {
  for (int i = 0; i < 9; ++i) r[i] = a[i] + b[i];
}
void MatrixSubtract(float* r, const float* a, const float* b) {
  for (int i = 0; i < 9; ++i) r[i] = a[i] - b[i];
}
void MatrixScale(float* r, const float* a, float factor) {
  for (int i = 0; i < 9; ++i) r[i] = a[i] * factor;
}
void MatrixNegate(float* r, const float* a) {
  for (int i = 0; i < 9; ++i) r[i] = -a[i];
}
void MatrixMultiply(float* r, const float* a, const float* b) {
  // The product is built aside, since each element of a and b is needed for three results and r
  // may be either of them.
  float t[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
  for (int i = 0; i < 9; ++i) r[i] = t[i];
}
void MatrixTranspose(float* r, const float* a) {
  float t[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[j * 3 + i] = a[i * 3 + j];
  for (int i = 0; i < 9; ++i) r[i] = t[i];
}
float MatrixDeterminant(const float* a) {
  float c[3];
  // The determinant is the first row dotted with the cross product of the other two.
  VectorCross(c, a + 3, a + 6);
  return VectorDot(a, c);
}
float MatrixTrace(const float* a) { return a[0] + a[4] + a[8]; }
// The inverse is the transposed matrix of the rows' pairwise cross products over the determinant.
int MatrixInverse(float* r, const float* a) {
  float c[9];
  // Taking the row pairs in cyclic order (1,2), (2,0), (0,1) gives the cofactors their signs, so
  // no separate sign pattern is applied. For the diagonal matrix 2, 4, 5 the products hold 20, 10,
  // 8 on the diagonal, the determinant is 40, and the inverse has 0.5, 0.25, 0.2.
  VectorCross(c, a + 3, a + 6);
  VectorCross(c + 3, a + 6, a);
  VectorCross(c + 6, a, a + 3);
  float determinant = VectorDot(a, c);
  // Only an exact zero is refused, and r is then left untouched; a nearly singular matrix still
  // yields an inverse, with large elements.
  if (determinant == 0.0f) return 0;
  MatrixTranspose(c, c);
  MatrixScale(r, c, 1.0f / determinant);
  return 1;
}
void MatrixTransform(float* r, const float* m, const float* v) {
  float x = VectorDot(m, v), y = VectorDot(m + 3, v), z = VectorDot(m + 6, v);
  r[0] = x, r[1] = y, r[2] = z;
}
void MatrixTransposeTransform(float* r, const float* m, const float* v) {
  float t[3];
  // Walks down column j of m, which applies the transpose without building it.
  for (int j = 0; j < 3; ++j) t[j] = m[j] * v[0] + m[3 + j] * v[1] + m[6 + j] * v[2];
  r[0] = t[0], r[1] = t[1], r[2] = t[2];
}
void MatrixOuterProduct(float* r, const float* a, const float* b) {
  // Both vectors are copied first, as r may overlap them and each component is used three times.
  float x[3] = {a[0], a[1], a[2]}, y[3] = {b[0], b[1], b[2]};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i * 3 + j] = x[i] * y[j];
}
void MatrixDiagonal(float* r, const float* v) {
  float d[3] = {v[0], v[1], v[2]};
  // Dividing the diagonal indices 0, 4 and 8 by 4 gives the components 0, 1 and 2.
  for (int i = 0; i < 9; ++i) r[i] = i % 4 == 0 ? d[i / 4] : 0.0f;
}

}  // namespace plain

#if QAR_VECTOR_SSE
namespace sse {

// Three floats in the low lanes, 0 in the fourth; the inputs may alias the result.
__m128 Load3(const float* p) { return _mm_setr_ps(p[0], p[1], p[2], 0.0f); }
// Goes through a four-lane buffer so that only three floats are written; a direct store would
// overwrite the float after the vector, or run past the end of a matrix's last row.
void Store3(float* p, __m128 v) {
  float lanes[4];
  _mm_storeu_ps(lanes, v);
  p[0] = lanes[0], p[1] = lanes[1], p[2] = lanes[2];
}
// Adds all four lanes, so the fourth must be 0, as Load3 leaves it. (1, 2, 3, 0) folds to 4 and 2
// in the low lanes, then to 6. The terms are added in another order than in the plain form, so the
// last bits may differ.
float Sum3(__m128 v) {
  __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));
  return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 1, 1, 1))));
}
__m128 Cross(__m128 a, __m128 b) {
  // The shuffles rotate the lanes to y, z, x and to z, x, y and leave the fourth in place, so lane
  // 0 of the result is a.y * b.z - a.z * b.y.
  __m128 aYZX = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1)), bYZX = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
  __m128 aZXY = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2)), bZXY = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
  return _mm_sub_ps(_mm_mul_ps(aYZX, bZXY), _mm_mul_ps(aZXY, bYZX));
}

// A matrix as three row registers.
struct Rows {
  __m128 r0, r1, r2;
};
Rows LoadRows(const float* m) { return {Load3(m), Load3(m + 3), Load3(m + 6)}; }
void StoreRows(float* m, const Rows& rows) {
  Store3(m, rows.r0);
  Store3(m + 3, rows.r1);
  Store3(m + 6, rows.r2);
}
Rows Transposed(Rows rows) {
  // The macro needs a fourth row; zeros here put 0 in the fourth lane of each returned row.
  __m128 r3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(rows.r0, rows.r1, rows.r2, r3);
  return rows;
}
// Applies `op` to the nine elements as two full registers and one scalar.
template <typename Op>
void Elementwise(float* r, const float* a, const float* b, Op op) {
  // Everything is loaded before the first store, so r may be a or b. Elements 0 to 3 and 4 to 7
  // fill the two registers, and element 8 is handled alone to stay inside the array.
  __m128 low = op(_mm_loadu_ps(a), _mm_loadu_ps(b)), high = op(_mm_loadu_ps(a + 4), _mm_loadu_ps(b + 4));
  __m128 last = op(_mm_load_ss(a + 8), _mm_load_ss(b + 8));
  _mm_storeu_ps(r, low);
  _mm_storeu_ps(r + 4, high);
  _mm_store_ss(r + 8, last);
}

void VectorAdd(float* r, const float* a, const float* b) { Store3(r, _mm_add_ps(Load3(a), Load3(b))); }
void VectorSubtract(float* r, const float* a, const float* b) { Store3(r, _mm_sub_ps(Load3(a), Load3(b))); }
void VectorMultiply(float* r, const float* a, const float* b) { Store3(r, _mm_mul_ps(Load3(a), Load3(b))); }
void VectorScale(float* r, const float* a, float factor) { Store3(r, _mm_mul_ps(Load3(a), _mm_set1_ps(factor))); }
void VectorNegate(float* r, const float* a) { Store3(r, _mm_sub_ps(_mm_setzero_ps(), Load3(a))); }
void VectorMinimum(float* r, const float* a, const float* b) { Store3(r, _mm_min_ps(Load3(a), Load3(b))); }
void VectorMaximum(float* r, const float* a, const float* b) { Store3(r, _mm_max_ps(Load3(a), Load3(b))); }
void VectorLerp(float* r, const float* a, const float* b, float t) {
  __m128 from = Load3(a);
  Store3(r, _mm_add_ps(from, _mm_mul_ps(_mm_sub_ps(Load3(b), from), _mm_set1_ps(t))));
}
float VectorDot(const float* a, const float* b) { return Sum3(_mm_mul_ps(Load3(a), Load3(b))); }
void VectorCross(float* r, const float* a, const float* b) { Store3(r, Cross(Load3(a), Load3(b))); }
float VectorLength(const float* a) {
  __m128 v = Load3(a);
  return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(Sum3(_mm_mul_ps(v, v)))));
}
float VectorDistance(const float* a, const float* b) {
  __m128 d = _mm_sub_ps(Load3(a), Load3(b));
  return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(Sum3(_mm_mul_ps(d, d)))));
}
void VectorNormalize(float* r, const float* a) {
  __m128 v = Load3(a);
  __m128 length = _mm_sqrt_ps(_mm_set1_ps(Sum3(_mm_mul_ps(v, v))));
  // The length fills all four lanes, so testing the lowest is enough; a zero vector skips the
  // division and is stored unchanged.
  if (_mm_cvtss_f32(length) != 0.0f) v = _mm_div_ps(v, length);
  Store3(r, v);
}
void MatrixIdentity(float* r) {
  _mm_storeu_ps(r, _mm_setr_ps(1.0f, 0.0f, 0.0f, 0.0f));
  // This register starts at element 4, the middle of the diagonal, so it has the same pattern as
  // the first.
  _mm_storeu_ps(r + 4, _mm_setr_ps(1.0f, 0.0f, 0.0f, 0.0f));
  _mm_store_ss(r + 8, _mm_set_ss(1.0f));
}
void MatrixAdd(float* r, const float* a, const float* b) {
  Elementwise(r, a, b, [](__m128 x, __m128 y) { return _mm_add_ps(x, y); });
}
void MatrixSubtract(float* r, const float* a, const float* b) {
  Elementwise(r, a, b, [](__m128 x, __m128 y) { return _mm_sub_ps(x, y); });
}
void MatrixScale(float* r, const float* a, float factor) {
  __m128 f = _mm_set1_ps(factor);
  // One-operand routines pass a twice, and the operation ignores its second argument.
  Elementwise(r, a, a, [f](__m128 x, __m128) { return _mm_mul_ps(x, f); });
}
void MatrixNegate(float* r, const float* a) {
  Elementwise(r, a, a, [](__m128 x, __m128) { return _mm_sub_ps(_mm_setzero_ps(), x); });
}
// Row i of the product is the rows of b weighted by row i of a.
__m128 Combine(const float* weights, const Rows& b) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(weights[0]), b.r0), _mm_mul_ps(_mm_set1_ps(weights[1]), b.r1)),
                    _mm_mul_ps(_mm_set1_ps(weights[2]), b.r2));
}
void MatrixMultiply(float* r, const float* a, const float* b) {
  Rows rowsB = LoadRows(b);
  // All three rows are computed before any is stored, so r may be a or b. A row (1, 2, 0) of a
  // gives row 0 of b plus twice row 1.
  Rows product{Combine(a, rowsB), Combine(a + 3, rowsB), Combine(a + 6, rowsB)};
  StoreRows(r, product);
}
void MatrixTranspose(float* r, const float* a) { StoreRows(r, Transposed(LoadRows(a))); }
float MatrixDeterminant(const float* a) {
  Rows rows = LoadRows(a);
  return Sum3(_mm_mul_ps(rows.r0, Cross(rows.r1, rows.r2)));
}
float MatrixTrace(const float* a) { return a[0] + a[4] + a[8]; }
int MatrixInverse(float* r, const float* a) {
  Rows rows = LoadRows(a);
  // Same cyclic row pairs as in the plain form; the first product also serves the determinant.
  Rows cofactors{Cross(rows.r1, rows.r2), Cross(rows.r2, rows.r0), Cross(rows.r0, rows.r1)};
  float determinant = Sum3(_mm_mul_ps(rows.r0, cofactors.r0));
  if (determinant == 0.0f) return 0;
  Rows inverse = Transposed(cofactors);
  __m128 scale = _mm_set1_ps(1.0f / determinant);
  StoreRows(r, {_mm_mul_ps(inverse.r0, scale), _mm_mul_ps(inverse.r1, scale), _mm_mul_ps(inverse.r2, scale)});
  return 1;
}
// The transposed matrix times v is the sum of m's rows weighted by v, so no transposition is
// needed here, whereas MatrixTransform has to transpose to get at the columns.
void MatrixTransposeTransform(float* r, const float* m, const float* v) { Store3(r, Combine(v, LoadRows(m))); }
void MatrixTransform(float* r, const float* m, const float* v) {
  float weights[3] = {v[0], v[1], v[2]};
  Store3(r, Combine(weights, Transposed(LoadRows(m))));
}
void MatrixOuterProduct(float* r, const float* a, const float* b) {
  __m128 row = Load3(b);
  float weights[3] = {a[0], a[1], a[2]};
  StoreRows(r, {_mm_mul_ps(_mm_set1_ps(weights[0]), row), _mm_mul_ps(_mm_set1_ps(weights[1]), row),
                _mm_mul_ps(_mm_set1_ps(weights[2]), row)});
}
void MatrixDiagonal(float* r, const float* v) {
  __m128 d = Load3(v);
  // Numbers the lanes so that comparing with i gives a mask of ones in lane i alone; row(1) keeps
  // (0, v[1], 0, 0).
  __m128 lane = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
  // Row i keeps lane i of the vector.
  auto row = [&](float i) { return _mm_and_ps(d, _mm_cmpeq_ps(lane, _mm_set1_ps(i))); };
  StoreRows(r, {row(0.0f), row(1.0f), row(2.0f)});
}

}  // namespace sse
#endif

#define QAR_VECTOR_ROUTINES(form)                                                                                 \
  {                                                                                                               \
    form::VectorAdd, form::VectorSubtract, form::VectorMultiply, form::VectorScale, form::VectorNegate,           \
        form::VectorMinimum, form::VectorMaximum, form::VectorLerp, form::VectorDot, form::VectorCross,           \
        form::VectorLength, form::VectorDistance, form::VectorNormalize, form::MatrixIdentity, form::MatrixAdd,   \
        form::MatrixSubtract, form::MatrixScale, form::MatrixNegate, form::MatrixMultiply, form::MatrixTranspose, \
        form::MatrixDeterminant, form::MatrixTrace, form::MatrixInverse, form::MatrixTransform,                   \
        form::MatrixTransposeTransform, form::MatrixOuterProduct, form::MatrixDiagonal                            \
  }

const VectorRoutineTable plainTable = QAR_VECTOR_ROUTINES(plain);
#if QAR_VECTOR_SSE
const VectorRoutineTable sseTable = QAR_VECTOR_ROUTINES(sse);
#else
// Without SSE this is another name for the plain table, so selecting either form is valid.
const VectorRoutineTable& sseTable = plainTable;
#endif
#undef QAR_VECTOR_ROUTINES

// Never null: it starts at the plain table, and SelectVectorRoutines stores only the address of
// one of the two tables.
std::atomic<const VectorRoutineTable*> currentTable{&plainTable};

}  // namespace

const VectorRoutineTable& SseVectorRoutines() { return sseTable; }

const VectorRoutineTable& PlainVectorRoutines() { return plainTable; }

const VectorRoutineTable& CurrentVectorRoutines() { return *currentTable.load(std::memory_order_acquire); }

void SelectVectorRoutines(std::uint32_t processorFlags) {
  // Only the cpuSSE bit counts: a mask of 0x18 selects the SSE table, while 0x10, cpuSSE2 alone,
  // selects the plain one. The release store pairs with the acquire load in CurrentVectorRoutines.
  currentTable.store((processorFlags & cpuSSE) ? &sseTable : &plainTable, std::memory_order_release);
}
