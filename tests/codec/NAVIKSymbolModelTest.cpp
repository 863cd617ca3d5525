/*
 * Checks the adaptive frequency model behind the coder: entries of a symbol and its frequency,
 * held heaviest first, with a total equal to the sum of the frequencies. The tests start from
 * Reset, often overwrite the fields to reach a chosen state, call one operation and compare
 * entries, count and total with numbers worked out by hand. The last test drives updates and
 * appends at random and compares Search with a plain walk over the entries.
 */
#include "codec/navikn/NAVIKSymbolModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// Equal neighbours count as ordered, and a model of one entry passes because the loop starts at 1.
bool Ordered(const NAVIKSymbolModel& model) {
  for (std::uint32_t i = 1; i < model.count; ++i)
    if (model.entries[i - 1].frequency < model.entries[i].frequency) return false;
  return true;
}

// The 256 byte values and the escape start at frequency 1, so the total is 257. Find returns the
// index and stores the sum of the frequencies ahead of it, which is 256 for the escape in the last
// place.
TEST(NAVIKSymbolModel, FreshModelHoldsEveryByteAndTheEscape) {
  NAVIKSymbolModel model;
  model.Reset();
  EXPECT_EQ(model.total, 257u);
  EXPECT_EQ(model.count, 257u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(model.entries[i].symbol, i);
  EXPECT_EQ(model.entries[256].symbol, NAVIKSymbolModel::escapeSymbol);
  std::uint32_t cumulative = 0;
  EXPECT_EQ(model.Find(NAVIKSymbolModel::escapeSymbol, &cumulative), 256);
  EXPECT_EQ(cumulative, 256u);
  for (const NAVIKSymbolChild& child : model.children) EXPECT_EQ(child.index, NAVIKSymbolModel::noChild);
}

// The updated entry goes from 2 to 3 and passes the entries of frequency 2, but stops behind the
// one that also has 3. The passed entries 11 and 12 move down one place and keep their order.
TEST(NAVIKSymbolModel, UpdateRotatesTheEntryPastLighterOnes) {
  NAVIKSymbolModel model;
  model.Reset();
  model.count = 4;
  model.total = 9;
  model.entries[0] = {3, 10};
  model.entries[1] = {2, 11};
  model.entries[2] = {2, 12};
  model.entries[3] = {2, 13};
  model.Update(3);
  const std::int16_t order[] = {10, 13, 11, 12};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(model.entries[i].symbol, order[i]);
  EXPECT_EQ(model.entries[1].frequency, 3);
  EXPECT_EQ(model.total, 10u);
}

// The fresh total is 257, so 7934 updates give 8191, and the next one reaches 8192 and halves.
// Frequencies round up, which keeps an entry of 1 from vanishing, while child counters round down:
// 9 becomes 4.
TEST(NAVIKSymbolModel, FreshModelIsHalvedAtIts7935thUpdate) {
  NAVIKSymbolModel model;
  model.Reset();
  model.children[5].counter = 9;
  for (int i = 0; i < 7934; ++i) model.Update(0);
  EXPECT_EQ(model.total, 8191u);
  model.Update(0);
  // Entry 0 had 7936, every other entry 1: (7936 + 1) / 2 and (1 + 1) / 2.
  EXPECT_EQ(model.entries[0].frequency, 3968);
  EXPECT_EQ(model.entries[1].frequency, 1);
  EXPECT_EQ(model.total, 3968u + 256u);
  EXPECT_EQ(model.children[5].counter, 4);
  EXPECT_TRUE(Ordered(model));
}

// Append adds 1 to the total without halving, so the next update takes it from 8192 to 8193. The
// check must therefore be for at least the limit, not for equality. Entry 0 goes from 8190 to 8191
// and is halved to 4096, and the two entries of 1 stay at 1.
TEST(NAVIKSymbolModel, TotalRaisedToTheLimitByAnAppendHalvesAtTheNextUpdate) {
  NAVIKSymbolModel model;
  model.Reset();
  model.count = 2;
  model.entries[0] = {8190, 1};
  model.entries[1] = {1, NAVIKSymbolModel::escapeSymbol};
  model.total = 8191;
  ASSERT_TRUE(model.Append(7));
  EXPECT_EQ(model.total, 8192u);
  model.Update(0);
  EXPECT_LT(model.total, NAVIKSymbolModel::halvingTotal);
  EXPECT_EQ(model.total, 4096u + 1u + 1u);
}

// A fresh model is already full, so the refused append must leave both count and total as they
// were.
TEST(NAVIKSymbolModel, AppendStopsAt257Entries) {
  NAVIKSymbolModel model;
  model.Reset();
  EXPECT_FALSE(model.Append(3));
  EXPECT_EQ(model.count, 257u);
  EXPECT_EQ(model.total, 257u);
}

// Frequencies are divided by 16 and rounded down: 40 gives 2, 16 gives 1, and 15 gives 0, which
// drops 'c'. The escape is kept at the end and brings the total to 2 + 1 + 1 = 4.
TEST(NAVIKSymbolModel, ChildModelKeepsFrequentSymbolsAtASixteenth) {
  NAVIKSymbolModel parent;
  parent.Reset();
  parent.count = 4;
  parent.entries[0] = {40, 'a'};
  parent.entries[1] = {16, 'b'};
  parent.entries[2] = {15, 'c'};
  parent.entries[3] = {20, NAVIKSymbolModel::escapeSymbol};
  NAVIKSymbolModel child;
  child.InitialiseFrom(parent);
  ASSERT_EQ(child.count, 3u);
  EXPECT_EQ(child.entries[0].frequency, 2);
  EXPECT_EQ(child.entries[0].symbol, 'a');
  EXPECT_EQ(child.entries[1].frequency, 1);
  EXPECT_EQ(child.entries[1].symbol, 'b');
  EXPECT_EQ(child.entries[2].symbol, NAVIKSymbolModel::escapeSymbol);
  EXPECT_EQ(child.total, 4u);
}

// The cost is the smallest n for which frequency * 2^n reaches the total. For frequency 3 of 16, 3
// * 4 = 12 is too small and 3 * 8 = 24 is enough, so it is 3; an entry that holds the whole total
// costs 0.
TEST(NAVIKSymbolModel, BitsIsTheWholeBitCostOfAnEntry) {
  NAVIKSymbolModel model;
  model.Reset();
  EXPECT_EQ(model.Bits(0), 9u);  // 1 * 2^9 >= 257
  model.count = 3;
  model.total = 16;
  model.entries[0] = {8, 1};
  model.entries[1] = {5, 2};
  model.entries[2] = {3, 3};
  EXPECT_EQ(model.Bits(0), 1u);
  EXPECT_EQ(model.Bits(1), 2u);  // 5 * 4 >= 16
  EXPECT_EQ(model.Bits(2), 3u);
  model.total = 8;
  EXPECT_EQ(model.Bits(0), 0u);
}

}  // namespace

namespace {

// The block search must find what a walk over the entries finds, however the model was changed.
TEST(NAVIKSymbolModel, SearchAgreesWithTheEntriesAfterUpdatesAppendsAndHalving) {
  std::mt19937 generator(4);
  NAVIKSymbolModel parent;
  parent.Reset();
  // These 3000 updates fall on 40 places, 75 on average, so some entries reach 16 and the child
  // inherits more than the escape.
  for (int i = 0; i < 3000; ++i) parent.Update(generator() % 40);
  NAVIKSymbolModel model;
  model.InitialiseFrom(parent);
  for (int step = 0; step < 40000; ++step) {
    // The result is ignored because a full model refuses the append and stays usable.
    if (step % 97 == 0) model.Append(static_cast<std::int16_t>(step % 251));
    // Skewed choices, so that entries travel far and cross blocks.
    const std::uint32_t pick =
        generator() % 4 == 0 ? generator() % model.count : generator() % std::min(model.count, 5u);
    model.Update(pick);
    if (step % 1000 != 0) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < model.count; ++i) {
      // Tries at most three values of an entry, beginning with its first: a frequency of 30 steps
      // by 11 and gives offsets 0, 11 and 22.
      for (std::uint32_t v = sum; v < sum + model.entries[i].frequency; v += 1 + model.entries[i].frequency / 3) {
        // Every scaled code value whose quotient by the range is v, at both ends.
        for (const std::uint32_t range : {0x8000u, 0xABCDu, 0xFFFFu}) {
          for (const std::uint32_t scaled : {v * range, v * range + range - 1}) {
            std::uint32_t cumulative = 0;
            ASSERT_EQ(model.Search(scaled, range, &cumulative), i) << step;
            ASSERT_EQ(cumulative, sum);
          }
        }
      }
      sum += model.entries[i].frequency;
    }
    ASSERT_EQ(sum, model.total);
  }
}

}  // namespace
