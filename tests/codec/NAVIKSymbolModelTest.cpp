#include "codec/navikn/NAVIKSymbolModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

bool Ordered(const NAVIKSymbolModel& model) {
  for (std::uint32_t i = 1; i < model.count; ++i)
    if (model.frequency[i - 1] < model.frequency[i]) return false;
  return true;
}

TEST(NAVIKSymbolModel, FreshModelHoldsEveryByteAndTheEscape) {
  NAVIKSymbolModel model;
  model.Reset();
  EXPECT_EQ(model.total, 257u);
  EXPECT_EQ(model.count, 257u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(model.symbol[i], i);
  EXPECT_EQ(model.symbol[256], NAVIKSymbolModel::escapeSymbol);
  std::uint32_t cumulative = 0;
  EXPECT_EQ(model.Find(NAVIKSymbolModel::escapeSymbol, &cumulative), 256);
  EXPECT_EQ(cumulative, 256u);
  for (const NAVIKSymbolChild& child : model.children) EXPECT_EQ(child.index, NAVIKSymbolModel::noChild);
}

TEST(NAVIKSymbolModel, UpdateRotatesTheEntryPastLighterOnes) {
  NAVIKSymbolModel model;
  model.Reset();
  const std::uint16_t frequencies[] = {3, 2, 2, 2};
  const std::int16_t symbols[] = {10, 11, 12, 13};
  model.Assign(4, frequencies, symbols);
  model.Update(3);
  const std::int16_t order[] = {10, 13, 11, 12};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(model.symbol[i], order[i]);
  EXPECT_EQ(model.frequency[1], 3);
  EXPECT_EQ(model.total, 10u);
}

TEST(NAVIKSymbolModel, FreshModelIsHalvedAtIts7935thUpdate) {
  NAVIKSymbolModel model;
  model.Reset();
  model.children[5].counter = 9;
  for (int i = 0; i < 7934; ++i) model.Update(0);
  EXPECT_EQ(model.total, 8191u);
  model.Update(0);
  // Entry 0 had 7936, every other entry 1: (7936 + 1) / 2 and (1 + 1) / 2.
  EXPECT_EQ(model.frequency[0], 3968);
  EXPECT_EQ(model.frequency[1], 1);
  EXPECT_EQ(model.total, 3968u + 256u);
  EXPECT_EQ(model.children[5].counter, 4);
  EXPECT_TRUE(Ordered(model));
}

TEST(NAVIKSymbolModel, TotalRaisedToTheLimitByAnAppendHalvesAtTheNextUpdate) {
  NAVIKSymbolModel model;
  model.Reset();
  const std::uint16_t frequencies[] = {8190, 1};
  const std::int16_t symbols[] = {1, NAVIKSymbolModel::escapeSymbol};
  model.Assign(2, frequencies, symbols);
  ASSERT_EQ(model.total, 8191u);
  ASSERT_TRUE(model.Append(7));
  EXPECT_EQ(model.total, 8192u);
  model.Update(0);
  EXPECT_LT(model.total, NAVIKSymbolModel::halvingTotal);
  EXPECT_EQ(model.total, 4096u + 1u + 1u);
}

TEST(NAVIKSymbolModel, AppendStopsAt257Entries) {
  NAVIKSymbolModel model;
  model.Reset();
  EXPECT_FALSE(model.Append(3));
  EXPECT_EQ(model.count, 257u);
  EXPECT_EQ(model.total, 257u);
}

TEST(NAVIKSymbolModel, ChildModelKeepsFrequentSymbolsAtASixteenth) {
  NAVIKSymbolModel parent;
  parent.Reset();
  const std::uint16_t frequencies[] = {40, 16, 15, 20};
  const std::int16_t symbols[] = {'a', 'b', 'c', NAVIKSymbolModel::escapeSymbol};
  parent.Assign(4, frequencies, symbols);
  NAVIKSymbolModel child;
  child.InitialiseFrom(parent);
  ASSERT_EQ(child.count, 3u);
  EXPECT_EQ(child.frequency[0], 2);
  EXPECT_EQ(child.symbol[0], 'a');
  EXPECT_EQ(child.frequency[1], 1);
  EXPECT_EQ(child.symbol[1], 'b');
  EXPECT_EQ(child.symbol[2], NAVIKSymbolModel::escapeSymbol);
  EXPECT_EQ(child.total, 4u);
}

TEST(NAVIKSymbolModel, BitsIsTheWholeBitCostOfAnEntry) {
  NAVIKSymbolModel model;
  model.Reset();
  EXPECT_EQ(model.Bits(0), 9u);  // 1 * 2^9 >= 257
  const std::uint16_t frequencies[] = {8, 5, 3};
  const std::int16_t symbols[] = {1, 2, 3};
  model.Assign(3, frequencies, symbols);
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
  for (int i = 0; i < 3000; ++i) parent.Update(generator() % 40);
  NAVIKSymbolModel model;
  model.InitialiseFrom(parent);
  for (int step = 0; step < 40000; ++step) {
    if (step % 97 == 0) model.Append(static_cast<std::int16_t>(step % 251));
    // Skewed choices, so that entries travel far and cross blocks.
    const std::uint32_t pick =
        generator() % 4 == 0 ? generator() % model.count : generator() % std::min(model.count, 5u);
    model.Update(pick);
    if (step % 1000 != 0) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < model.count; ++i) {
      for (std::uint32_t v = sum; v < sum + model.frequency[i]; v += 1 + model.frequency[i] / 3) {
        std::uint32_t cumulative = 0;
        ASSERT_EQ(model.Search(v, &cumulative), i) << step;
        ASSERT_EQ(cumulative, sum);
      }
      sum += model.frequency[i];
    }
    ASSERT_EQ(sum, model.total);
  }
}

}  // namespace
