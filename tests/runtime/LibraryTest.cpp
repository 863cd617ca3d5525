/*
 * Tests a runtime library's open and close counting, leak report, per-thread tasks, cosine tables,
 * block routines and vector routines. The library's open count and the enabled processor flags
 * outlive a single test, so tests that open the library close it again and the block tests put the
 * flags back. Per-thread behaviour is checked on short-lived threads, first with the library
 * closed and then with it open, which works only if earlier tests left it closed. Routines with
 * two forms are run in both, against known values, a simple reference or each other.
 */
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/Cpu.h"
#include "platform/Fpu.h"
#include "runtime/Block.h"
#include "runtime/QARLibrary.h"
#include "runtime/TransformTables.h"
#include "runtime/VectorRoutines.h"
#include "tests/support/Capture.h"

namespace {

// Heads a heap's leak list. The tests look for it with rfind(leakHeading, 0), which can match only
// at position 0, so a result of 0 means the captured text starts with it.
const std::string leakHeading = "QAR の解放されていないメモリブロックがあります\n";

TEST(Library, VersionIs0x310A0) { EXPECT_EQ(bktGetLibraryVersion(), 200864u); }

TEST(Library, OnlyTheLastCloseReleasesTheHeapsAndListsTheirLeaks) {
  bktInitializeLibrary();
  bktInitializeLibrary();
  // A null heap selects a default heap, separate from the image heap used below. The fill gives
  // the leak dump recognisable bytes.
  auto* leaked = static_cast<unsigned char*>(qarHeapAllocate(nullptr, 16, 0));
  std::memset(leaked, 0xA5, 16);
  QARHeap image = bktGetImageGlobalHeap();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(bktGetImageGlobalHeap(), image);
  auto* imageBlock = static_cast<unsigned char*>(qarHeapAllocate(image, 32, 0));
  EXPECT_EQ(std::count(imageBlock, imageBlock + 32, 0), 32);  // the image heap zero-fills
  imageBlock[0] = 0x5A;
  {
    // This capture covers just the first of two closes. The count drops from 2 to 1, so nothing
    // may be printed and both heaps must survive, as the length and heap checks after the scope
    // confirm.
    qartest::DebugCapture capture;
    bktCloseLibrary();
    EXPECT_EQ(capture.Text(), "");
  }
  EXPECT_EQ(qarHeapGetLength(nullptr, leaked), 16u);
  EXPECT_EQ(bktGetImageGlobalHeap(), image);
  qartest::DebugCapture capture;
  bktCloseLibrary();
  // The leaks of both heaps, each heap's list under its heading.
  const std::string& text = capture.Text();
  EXPECT_NE(text.find("(16 bytes) : A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5\n"), std::string::npos) << text;
  // The dump shows only the first 16 bytes of the 32-byte block: the 5A written above, then zeros
  // from the heap's own fill.
  EXPECT_NE(text.find("(32 bytes) : 5A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind(leakHeading, 0), 0u);
  EXPECT_EQ(text.find("例外"), std::string::npos);
  // 0xFFFFFFFF is the failure result for a length query; here the last close has already released
  // the heap that held the block.
  EXPECT_EQ(qarHeapGetLength(nullptr, leaked), 0xFFFFFFFFu);
}

TEST(Library, AnUnmatchedCloseChangesNothing) {
  // The surplus close must not push the count below zero. The open and close that follow have to
  // act as first and last, and the leak report proves that they do.
  bktCloseLibrary();
  bktInitializeLibrary();
  void* block = qarHeapAllocate(nullptr, 8, 0);
  qartest::DebugCapture capture;
  bktCloseLibrary();
  EXPECT_EQ(capture.Text().rfind(leakHeading, 0), 0u);
  EXPECT_EQ(qarHeapGetLength(nullptr, block), 0xFFFFFFFFu);
}

TEST(Library, DetectionReportsWhatTheProcessorHasAndWhatWorks) {
  bktInitializeLibrary();
  std::uint32_t registers[4];
  platform::Cpuid(1, registers);
  std::uint32_t flags = bktGetEnabledProcessorType();
  // Every x86-64 processor has MMX, SSE and SSE2; SSE3 is reported by leaf 1.
  EXPECT_EQ(flags & (cpuMMX | cpuSSE | cpuSSE2), 0x1Au);
  EXPECT_EQ(flags & cpuSSE3, (registers[2] & 1) ? cpuSSE3 : 0u);
  EXPECT_EQ(flags & ~(cpuMMX | cpuSSE | cpuSSE2 | cpuSSE3), 0u);
  // Comparing addresses shows which table is current, not merely that two tables behave alike.
  EXPECT_EQ(&CurrentVectorRoutines(), &SseVectorRoutines());

  // Clearing the SSE flag switches the current routine table at once, without reopening the
  // library.
  bktDisableProcessorType(cpuSSE);
  EXPECT_EQ(bktGetEnabledProcessorType(), flags & ~cpuSSE);
  EXPECT_EQ(&CurrentVectorRoutines(), &PlainVectorRoutines());
  // Enabling replaces the whole flag set instead of adding to it: SSE returns, and SSE3 is dropped
  // if it was reported before.
  bktEnableProcessorType(0x1A);
  EXPECT_EQ(bktGetEnabledProcessorType(), 0x1Au);
  EXPECT_EQ(&CurrentVectorRoutines(), &SseVectorRoutines());
  // Zero does not mean "no features" here; it brings back the detected set.
  bktEnableProcessorType(0);
  EXPECT_EQ(bktGetEnabledProcessorType(), flags);
  bktCloseLibrary();
}

constexpr unsigned int flushToZero = 0x8000;

// Rounding upwards in both units and 53-bit x87 precision, with flush-to-zero set as an SSE
// bit that preparation must keep.
void DisturbFloatingPoint() {
  // Rounding is set before the environment is read, so writing the environment back below keeps
  // it. Only the two precision bits, 0x0300, are changed in between.
  std::fesetround(FE_UPWARD);
  std::fenv_t environment;
  std::fegetenv(&environment);
  environment.__control_word = static_cast<unsigned short>((environment.__control_word & ~0x0300u) | 0x0200u);
  std::fesetenv(&environment);
  _mm_setcsr(_mm_getcsr() | flushToZero);
}

bool PreparedFloatingPoint() {
  // 0x037F is the x87 default: 64-bit precision, round to nearest, exceptions masked. The SSE side
  // needs its rounding bits, 0x6000, clear but flush-to-zero still set, so a preparation that
  // reset the whole SSE register would fail.
  return platform::X87ControlWord() == 0x037F && (platform::SseControlWord() & 0x6000u) == 0 &&
         (platform::SseControlWord() & flushToZero) != 0;
}

TEST(Library, TheFirstTaskOfAThreadPreparesItsFloatingPoint) {
  // Floating-point control state belongs to a thread, so disturbing it here leaves the test's own
  // thread alone.
  std::thread beforeLibrary([] {
    DisturbFloatingPoint();
    bktInitializeTask();  // without a task slot nothing happens
    EXPECT_FALSE(PreparedFloatingPoint());
    bktCloseTask();
  });
  beforeLibrary.join();
  bktInitializeLibrary();
  std::thread worker([] {
    DisturbFloatingPoint();
    bktInitializeTask();
    EXPECT_TRUE(PreparedFloatingPoint());
    // Disturbing the state again makes a second preparation visible; without this the next check
    // could not tell whether one had happened.
    DisturbFloatingPoint();
    bktInitializeTask();  // the count goes to 2: no preparation
    EXPECT_FALSE(PreparedFloatingPoint());
    bktCloseTask();
    bktCloseTask();
    bktCloseTask();  // a close too many does nothing
    DisturbFloatingPoint();
    // The two opens and three closes must leave the count at zero, so this call is a first one
    // again and prepares the thread.
    bktInitializeTask();
    EXPECT_TRUE(PreparedFloatingPoint());
    bktCloseTask();
  });
  worker.join();
  bktCloseLibrary();
}

// A task object that counts its releases and checks that it is handed itself.
struct CountedTaskObject : QARTaskObject {
  int releases = 0;
  // The downcast is valid only if the library passes back the pointer it was given. The object is
  // a local of the test, so releasing it counts and frees nothing.
  static void Release(QARTaskObject* object) { ++static_cast<CountedTaskObject*>(object)->releases; }
  CountedTaskObject() : QARTaskObject{&Release} {}
};

TEST(Library, TheLastCloseOfATaskReleasesItsObject) {
  CountedTaskObject object;
  std::thread beforeLibrary([&object] {
    EXPECT_FALSE(SetTaskObject(&object));  // no task record to hold it
    EXPECT_EQ(GetTaskObject(), nullptr);
  });
  beforeLibrary.join();
  bktInitializeLibrary();
  std::thread worker([&object] {
    bktInitializeTask();
    EXPECT_EQ(GetTaskObject(), nullptr);
    bktInitializeTask();
    ASSERT_TRUE(SetTaskObject(&object));
    EXPECT_EQ(GetTaskObject(), &object);
    bktCloseTask();
    EXPECT_EQ(object.releases, 0);  // the task is still open once
    bktCloseTask();
    EXPECT_EQ(object.releases, 1);
    EXPECT_EQ(GetTaskObject(), nullptr);
    bktInitializeTask();  // a new record starts without an object
    bktCloseTask();
    // Still 1: the closed record's pointer was not carried into the new record, which would have
    // released the object twice.
    EXPECT_EQ(object.releases, 1);
  });
  worker.join();
  bktCloseLibrary();
}

TEST(Library, TransformTablesHoldTheirCosines) {
  FillTransformTables();
  const TransformTables& t = GetTransformTables();
  // The checked entries follow cosine[k][i] = cos((2i+1)π / 2^(k+3)). For k = 1 and i = 3 that is
  // cos(7π/16).
  EXPECT_FLOAT_EQ(t.cosine[0][0], 0.92387953f);   // cos(π/8)
  EXPECT_FLOAT_EQ(t.cosine[0][1], 0.38268343f);   // cos(3π/8)
  EXPECT_FLOAT_EQ(t.cosine[1][3], 0.19509032f);   // cos(7π/16)
  EXPECT_FLOAT_EQ(t.cosine[10][0], 0.99999994f);  // cos(π/8192)
  EXPECT_NEAR(t.cosine[10][2047], 0.00038349521f, 1e-9);
  // The rows lie back to back, row k holding 2^(k+1) values. Row 10 therefore starts at 2 + 4 +
  // ... + 1024 = 2046.
  EXPECT_EQ(t.cosine[1], t.cosine[0] + 2);
  EXPECT_EQ(t.cosine[10], t.cosine[0] + 2046);
  // The checked entries use cos((2x+1)uπ/8), indexed [x][u] in forward and [u][x] in inverse. So
  // forward[3][2] is 7·2 = 14 eighths of π. For u = 0 the forward entry is halved to 0.5, while
  // the inverse one stays 1.
  EXPECT_FLOAT_EQ(t.forward[0][0], 0.5f);
  EXPECT_FLOAT_EQ(t.forward[1][1], 0.38268343f);   // cos(3π/8)
  EXPECT_FLOAT_EQ(t.forward[1][2], -0.70710678f);  // cos(6π/8)
  EXPECT_FLOAT_EQ(t.forward[3][2], 0.70710678f);   // cos(14π/8)
  EXPECT_FLOAT_EQ(t.inverse[0][3], 1.0f);
  EXPECT_FLOAT_EQ(t.inverse[1][0], 0.92387953f);
  EXPECT_FLOAT_EQ(t.inverse[2][1], -0.70710678f);  // cos(6π/8)
  EXPECT_DOUBLE_EQ(t.cosQuarterPi, 0.70710678118654752);
  EXPECT_DOUBLE_EQ(t.twiceCosQuarterPi, 1.4142135623730951);
}

// Runs `body` once with the SSE forms enabled and once without.
template <typename Body>
void WithAndWithoutSse(Body body) {
  std::uint32_t saved = bktGetEnabledProcessorType();
  // The second set, 0x12, is the first without bit 0x08. A fatal assertion inside the body returns
  // from the body only, so the flags are still restored below.
  for (std::uint32_t flags : {0x1Au, 0x12u}) {
    bktEnableProcessorType(flags);
    SCOPED_TRACE(flags);
    body();
  }
  // An empty set cannot be restored directly, because enabling 0 selects the detected features.
  // One flag is enabled and then disabled instead.
  bktEnableProcessorType(saved == 0 ? 0x02u : saved);
  if (saved == 0) bktDisableProcessorType(0x02u);
}

TEST(Block, MoveMatchesACopyThroughATemporaryWhateverTheOverlap) {
  WithAndWithoutSse([] {
    std::vector<unsigned char> original(6000);
    // The i / 251 term breaks the 256-byte repeat of i * 7: bytes 0 and 256 would both be 0, but
    // the second becomes 1. Data copied from 256 bytes away can then be noticed.
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<unsigned char>(i * 7 + i / 251);
    // Counts sit on and beside 16 and 128. Offsets stay inside the buffer: the lowest is 64 - 33 =
    // 31 and the highest end is 80 + 31 + 4099 = 4210, below 6000.
    for (std::size_t count : {0u, 1u, 7u, 15u, 16u, 17u, 127u, 128u, 129u, 1000u, 4099u}) {
      for (int shift : {-33, -16, -9, -1, 0, 1, 3, 8, 16, 31}) {
        for (std::size_t start : {64u, 67u, 80u}) {
          std::vector<unsigned char> buffer = original, expected = original;
          std::vector<unsigned char> temporary(original.begin() + static_cast<std::ptrdiff_t>(start),
                                               original.begin() + static_cast<std::ptrdiff_t>(start + count));
          std::copy(temporary.begin(), temporary.end(), expected.begin() + static_cast<std::ptrdiff_t>(start) + shift);
          BlockMove(buffer.data() + start + shift, buffer.data() + start, count);
          // Comparing whole buffers also catches bytes written outside the destination range.
          ASSERT_EQ(buffer, expected) << "count " << count << " shift " << shift << " start " << start;
        }
      }
    }
  });
}

TEST(Block, FillSetsExactlyTheRange) {
  WithAndWithoutSse([] {
    for (std::size_t count : {0u, 1u, 9u, 127u, 128u, 200u, 4097u}) {
      for (std::size_t start : {0u, 1u, 6u, 13u}) {
        std::vector<unsigned char> buffer(4200, 0x11);
        BlockFill(buffer.data() + start, 0x1CE, count);  // only the low byte counts
        for (std::size_t i = 0; i < buffer.size(); ++i)
          ASSERT_EQ(buffer[i], i >= start && i < start + count ? 0xCE : 0x11) << count << " " << start << " " << i;
      }
    }
  });
}

TEST(VectorRoutines, WorkedValues) {
  for (const VectorRoutineTable* table : {&SseVectorRoutines(), &PlainVectorRoutines()}) {
    const VectorRoutineTable& r = *table;
    float x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, v[3];
    r.vectorCross(v, x, y);
    EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{0, 0, 1}));
    float a[3] = {3, 4, 12};
    EXPECT_FLOAT_EQ(r.vectorLength(a), 13.0f);
    r.vectorNormalize(v, a);
    EXPECT_FLOAT_EQ(v[2], 12.0f / 13.0f);
    float zero[3] = {0, 0, 0};
    // A zero vector has no direction; the result must be zero, not the NaN of 0/0. The previous
    // result left 3/13 in v[0], so the check also shows that it was overwritten.
    r.vectorNormalize(v, zero);
    EXPECT_EQ(v[0], 0.0f);
    float m[9] = {2, 0, 1, 1, 3, 2, 1, 1, 2}, inverse[9], product[9], identity[9];
    // Along the first row: 2·(3·2 - 2·1) + 1·(1·1 - 3·1) = 8 - 2 = 6. The first cofactor, 4, over
    // 6 gives inverse[0] below.
    EXPECT_FLOAT_EQ(r.matrixDeterminant(m), 6.0f);
    EXPECT_FLOAT_EQ(r.matrixTrace(m), 7.0f);
    ASSERT_EQ(r.matrixInverse(inverse, m), 1);
    EXPECT_FLOAT_EQ(inverse[0], 4.0f / 6.0f);
    r.matrixMultiply(product, m, inverse);
    r.matrixIdentity(identity);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(product[i], identity[i], 1e-6) << i;
    // The second row is twice the first, so the determinant is 0. Inversion must then return 0 and
    // leave its output alone.
    float singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1}, untouched[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(r.matrixInverse(untouched, singular), 0);
    EXPECT_EQ(untouched[4], 7.0f);
  }
}

TEST(VectorRoutines, SseAndPlainFormsAgree) {
  const VectorRoutineTable& s = SseVectorRoutines();
  const VectorRoutineTable& p = PlainVectorRoutines();
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-10.0f, 10.0f);
  // The tolerance grows with the value: 0.001 near 0, about 0.1 near 100. A failed ASSERT leaves
  // only this lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test too.
  auto near = [](const float* x, const float* y, int n) {
    for (int i = 0; i < n; ++i) ASSERT_NEAR(x[i], y[i], 1e-3f * (1 + std::fabs(y[i]))) << i;
  };
  for (int round = 0; round < 200; ++round) {
    float a[9], b[9], rs[9], rp[9];
    for (float& f : a) f = value(random);
    for (float& f : b) f = value(random);
    float t = value(random);
    using V3 = void (*)(float*, const float*, const float*);
    for (auto [fs, fp] : {std::pair<V3, V3>{s.vectorAdd, p.vectorAdd},
                          {s.vectorSubtract, p.vectorSubtract},
                          {s.vectorMultiply, p.vectorMultiply},
                          {s.vectorMinimum, p.vectorMinimum},
                          {s.vectorMaximum, p.vectorMaximum},
                          {s.vectorCross, p.vectorCross},
                          {s.matrixTransform, p.matrixTransform},
                          {s.matrixTransposeTransform, p.matrixTransposeTransform}}) {
      fs(rs, a, b), fp(rp, a, b);
      ASSERT_NO_FATAL_FAILURE(near(rs, rp, 3));
    }
    for (auto [fs, fp] : {std::pair<V3, V3>{s.matrixAdd, p.matrixAdd},
                          {s.matrixSubtract, p.matrixSubtract},
                          {s.matrixMultiply, p.matrixMultiply},
                          {s.matrixOuterProduct, p.matrixOuterProduct}}) {
      fs(rs, a, b), fp(rp, a, b);
      ASSERT_NO_FATAL_FAILURE(near(rs, rp, 9));
    }
    s.vectorScale(rs, a, t), p.vectorScale(rp, a, t);
    ASSERT_NO_FATAL_FAILURE(near(rs, rp, 3));
    s.vectorLerp(rs, a, b, t), p.vectorLerp(rp, a, b, t);
    ASSERT_NO_FATAL_FAILURE(near(rs, rp, 3));
    s.vectorNegate(rs, a), p.vectorNegate(rp, a);
    ASSERT_NO_FATAL_FAILURE(near(rs, rp, 3));
    s.vectorNormalize(rs, a), p.vectorNormalize(rp, a);
    ASSERT_NO_FATAL_FAILURE(near(rs, rp, 3));
    s.matrixScale(rs, a, t), p.matrixScale(rp, a, t);
    ASSERT_NO_FATAL_FAILURE(near(rs, rp, 9));
    s.matrixNegate(rs, a), p.matrixNegate(rp, a);
    ASSERT_NO_FATAL_FAILURE(near(rs, rp, 9));
    s.matrixTranspose(rs, a), p.matrixTranspose(rp, a);
    ASSERT_NO_FATAL_FAILURE(near(rs, rp, 9));
    s.matrixDiagonal(rs, a), p.matrixDiagonal(rp, a);
    ASSERT_NO_FATAL_FAILURE(near(rs, rp, 9));
    // If both forms refuse a matrix, rs and rp still hold the matching diagonal results, so the
    // comparison after this holds as well.
    ASSERT_EQ(s.matrixInverse(rs, a), p.matrixInverse(rp, a));
    ASSERT_NO_FATAL_FAILURE(near(rs, rp, 9));
    // Results are stored in pairs, SSE then plain, which is why the loop steps by 2.
    float scalars[] = {s.vectorDot(a, b),      p.vectorDot(a, b),      s.vectorLength(a),      p.vectorLength(a),
                       s.vectorDistance(a, b), p.vectorDistance(a, b), s.matrixDeterminant(a), p.matrixDeterminant(a),
                       s.matrixTrace(a),       p.matrixTrace(a)};
    for (int i = 0; i < 10; i += 2) ASSERT_NEAR(scalars[i], scalars[i + 1], 1e-2f * (1 + std::fabs(scalars[i + 1])));
    // Results may overwrite their inputs.
    std::memcpy(rs, a, sizeof a), std::memcpy(rp, a, sizeof a);
    // The destination is also the left operand, so a form that stored elements before it had
    // finished reading them would give a different product.
    s.matrixMultiply(rs, rs, b), p.matrixMultiply(rp, rp, b);
    ASSERT_NO_FATAL_FAILURE(near(rs, rp, 9));
  }
}

}  // namespace
