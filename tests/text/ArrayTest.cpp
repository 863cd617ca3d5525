/*
 * Exercises the pointer array family: growth, insertion, removal, copying between arrays,
 * ownership of the elements and lookup by sorted tag. Plain `EPtrArray` tests store addresses into
 * a static table and turn them back into indices, so contents compare as lists of ints. Ownership
 * tests store objects whose destructors bump a counter held by the test, which therefore has to
 * outlive the arrays and objects. Comparing that counter at chosen points shows when an array
 * deletes, and that nothing is deleted twice.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/EPtrArray.h"
#include "text/ETagSortArray.h"
#include "text/EWideString.h"

namespace {

// A library object that counts its destructions.
class Counted : public QARObject {
 public:
  explicit Counted(int* deaths, int id = 0) : deaths_(deaths), id_(id) {}
  ~Counted() override { ++*deaths_; }
  int Id() const { return id_; }

 private:
  // Points at the test's own counter, so that variable must be declared before the objects and
  // arrays that reach it.
  int* deaths_;
  int id_;
};

// A tree node that owns its children, like a description element.
class Node : public QARObject {
 public:
  explicit Node(int* deaths) : deaths_(deaths) {}
  // The body runs before the members are destroyed, so a node counts itself first and then
  // `children` deletes the subtree below it.
  ~Node() override { ++*deaths_; }
  Node* AddChild() {
    auto* child = new Node(deaths_);
    children.Add(child);
    return child;
  }
  EObjArray<Node> children;

 private:
  int* deaths_;
};

// Only the addresses matter; the ints are never read or written. `i` in `Mark` has to stay within
// 0 to 7.
int marks[8];
void* Mark(int i) { return &marks[i]; }

// Subtracting `marks` turns each stored pointer back into its index, and a null slot becomes -1.
// It works only for arrays filled through `Mark`.
std::vector<int> Contents(const EPtrArray& array) {
  std::vector<int> out;
  for (std::uint32_t i = 0; i < array.GetCount(); ++i)
    out.push_back(array[i] == nullptr ? -1 : static_cast<int>(static_cast<int*>(array[i]) - marks));
  return out;
}

TEST(ArrayTest, AutomaticAndFixedGrowth) {
  EPtrArray array;
  EXPECT_EQ(array.GetCount(), 0u);
  EXPECT_EQ(array.GetCapacity(), 0u);
  std::vector<std::uint32_t> capacities;
  for (int i = 0; i < 10; ++i) {
    std::uint32_t before = array.GetCapacity();
    EXPECT_EQ(array.Add(Mark(i % 8)), i);
    if (array.GetCapacity() != before) capacities.push_back(array.GetCapacity());
  }
  // The capacity changes on the 1st, 3rd, 5th, 7th and 10th `Add`; the other calls use spare
  // slots.
  EXPECT_EQ(capacities, (std::vector<std::uint32_t>{2, 4, 6, 9, 12}));

  EPtrArray fixed;
  fixed.SetGrowthStep(4);
  fixed.Add(Mark(0));
  EXPECT_EQ(fixed.GetCapacity(), 4u);
  // A size already a multiple of the step still gets a whole step more.
  fixed.SetSize(8);
  EXPECT_EQ(fixed.GetCapacity(), 12u);
  EXPECT_EQ(fixed[7], nullptr);
  fixed.SetSize(2);  // shrinking keeps the slots
  EXPECT_EQ(fixed.GetCapacity(), 12u);
  EXPECT_EQ(fixed.GetCount(), 2u);
}

TEST(ArrayTest, InsertRemoveAndAccess) {
  EPtrArray array;
  // Inserting past the end pads the gap: index 5 in an empty array leaves five null slots before
  // the new pointer. Reads beyond the count give null as well.
  ASSERT_TRUE(array.InsertAt(5, Mark(5)));
  EXPECT_EQ(Contents(array), (std::vector<int>{-1, -1, -1, -1, -1, 5}));
  EXPECT_EQ(array[6], nullptr);
  EXPECT_EQ(array.GetAt(1000), nullptr);

  EPtrArray four;
  for (int i = 0; i < 4; ++i) four.Add(Mark(i));
  four.InsertAt(1, Mark(7));
  EXPECT_EQ(Contents(four), (std::vector<int>{0, 7, 1, 2, 3}));
  four.RemoveAt(1);
  // Only two elements remain from index 2, so the count of 10 is cut to fit. The start past the
  // end and the zero count below change nothing.
  four.RemoveAt(2, 10);
  EXPECT_EQ(Contents(four), (std::vector<int>{0, 1}));
  four.RemoveAt(5, 1);
  four.RemoveAt(0, 0);
  EXPECT_EQ(four.GetCount(), 2u);
  four.SetAt(1, Mark(6));
  // Index 9 is past the end, and `SetAt` neither grows the array nor stores anything.
  four.SetAt(9, Mark(6));
  EXPECT_EQ(Contents(four), (std::vector<int>{0, 6}));
}

TEST(ArrayTest, InsertArraySharesPointers) {
  EPtrArray source;
  for (int i = 0; i < 4; ++i) source.Add(Mark(i));
  struct Case {
    std::uint32_t index, first;
    std::int32_t count;
    std::vector<int> expected;
  } cases[] = {
      {1, 0, -1, {6, 0, 1, 2, 3, 7}},
      {0, 2, 10, {2, 3, 6, 7}},
      {2, 1, 2, {6, 7, 1, 2}},
      {2, 4, -1, {6, 7}},
      {1, 0, 0, {6, 7}},
      {4, 3, 1, {6, 7, -1, -1, 3}},
  };
  // A count of -1 takes everything from `first` on, and a count that is too large is cut: first 2,
  // count 10 gives marks 2 and 3. Index 4 in a two-element target pads slots 2 and 3 with null. An
  // empty range still returns true.
  for (const Case& c : cases) {
    EPtrArray target;
    target.Add(Mark(6));
    target.Add(Mark(7));
    EXPECT_TRUE(target.InsertArray(c.index, source, c.first, c.count));
    EXPECT_EQ(Contents(target), c.expected) << c.index << "," << c.first << "," << c.count;
  }
  // Into itself: the inserted pointers are those from before the insertion.
  source.InsertArray(1, source, 0, 3);
  EXPECT_EQ(Contents(source), (std::vector<int>{0, 0, 1, 2, 1, 2, 3}));
}

TEST(ArrayTest, OwnershipFollowsTheClass) {
  int deaths = 0;
  // These live on the stack, so an array that deleted them would be an error; they die at the end
  // of the test, after the last check of `deaths`.
  Counted a(&deaths), b(&deaths);
  {
    EPtrObjArray<Counted> borrowed;
    borrowed.Add(&a);
    borrowed.Add(&b);
    EXPECT_EQ(borrowed[1], &b);
  }
  EXPECT_EQ(deaths, 0);
  {
    EObjArray<Counted> owned;
    for (int i = 0; i < 5; ++i) owned.Add(new Counted(&deaths, i));
    owned.InsertAt(7, new Counted(&deaths));  // leaves null slots, which are skipped
    Counted* first = owned[0];
    owned.RemoveAt(0);  // removed, not deleted
    EXPECT_EQ(deaths, 0);
    owned.RemoveAll();
    // Four of the first five objects plus the one at the far index; `first` was taken out earlier
    // and is the caller's to delete.
    EXPECT_EQ(deaths, 5);
    delete first;
    EXPECT_EQ(owned.GetCount(), 0u);
    EXPECT_EQ(owned.GetCapacity(), 0u);
    owned.Add(new Counted(&deaths));
  }
  // Five from `RemoveAll`, one from `delete first` and one from the array's own destructor.
  EXPECT_EQ(deaths, 7);

  EPtrArray plain;
  EObjArray<Counted> objects;
  EWStrTagArray<Counted> tagged;
  // The typed arrays have no class record of their own and report the one of `EPtrArray`.
  for (const QARObject* array :
       {static_cast<QARObject*>(&plain), static_cast<QARObject*>(&objects), static_cast<QARObject*>(&tagged)}) {
    EXPECT_STREQ(array->GetClassName(), "EPtrArray");
    EXPECT_EQ(array->GetClassRecord(), &EPtrArray::classRecord);
  }
}

TEST(ArrayTest, DeletingATreeDeletesEverySubtree) {
  int deaths = 0;
  auto* root = new Node(&deaths);
  for (int i = 0; i < 3; ++i) {
    Node* child = root->AddChild();
    for (int j = 0; j < 4; ++j) child->AddChild()->AddChild();
  }
  delete root;
  // The root, its 3 children, and 4 chains of two nodes under each child: 28 in all.
  EXPECT_EQ(deaths, 1 + 3 + 3 * 4 * 2);
}

// An element that, as it dies, removes (and deletes) other elements of the same array.
class Sweeper : public QARObject {
 public:
  Sweeper(EObjArray<QARObject>* array, int* deaths) : array_(array), deaths_(deaths) {}
  ~Sweeper() override {
    ++*deaths_;
    // Ends only when the array is empty, so the array must have dropped this element before
    // deleting it; otherwise the loop would delete it a second time. Each victim is likewise
    // removed before its delete.
    while (array_->GetCount() > 0) {
      QARObject* first = array_->GetAt(0);
      array_->RemoveAt(0);
      delete first;
    }
  }

 private:
  EObjArray<QARObject>* array_;
  int* deaths_;
};

TEST(ArrayTest, RemoveAllToleratesElementsThatRemoveOthers) {
  int deaths = 0;
  {
    // The array's destructor at the end of the scope sets off the deletions, so the sweeper works
    // on an array that is itself being destroyed.
    EObjArray<QARObject> array;
    array.Add(new Counted(&deaths));
    array.Add(new Counted(&deaths));
    array.Add(new Sweeper(&array, &deaths));
    array.Add(new Counted(&deaths));
  }
  EXPECT_EQ(deaths, 4);  // each exactly once (the sanitizer build sees double deletes)
}

TEST(ArrayTest, TagSortArrayKeepsUniqueSortedTags) {
  int deaths = 0;
  EWStrTagArray<Counted> array;
  // `SetTagged` returns the index where the object ends up: "a" goes in front of "b" at 0, then
  // "c" goes last at 2.
  EXPECT_EQ(array.SetTagged(EWideString(u"b"), new Counted(&deaths, 1)), 0);
  EXPECT_EQ(array.SetTagged(EWideString(u"a"), new Counted(&deaths, 2)), 0);
  EXPECT_EQ(array.SetTagged(EWideString(u"c"), new Counted(&deaths, 3)), 2);
  std::vector<std::u16string> order;
  for (std::uint32_t i = 0; i < array.GetCount(); ++i) order.emplace_back(array[i]->tag.GetText());
  EXPECT_EQ(order, (std::vector<std::u16string>{u"a", u"b", u"c"}));

  // An equal tag replaces the object and deletes the old one.
  EXPECT_EQ(array.SetTagged(EWideString(u"a"), new Counted(&deaths, 4)), 0);
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(array.GetCount(), 3u);
  EXPECT_EQ(array.GetTagged(EWideString(u"a"))->Id(), 4);
  // Storing the same object again keeps it alive.
  Counted* same = array.GetTagged(EWideString(u"b"));
  array.SetTagged(EWideString(u"b"), same);
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(array.GetTagged(EWideString(u"b")), same);

  EXPECT_EQ(array.GetTagged(EWideString(u"A")), nullptr);  // case-sensitive
  EXPECT_EQ(array.GetTagged(EWideString(u"d")), nullptr);

  // A prefix sorts before its extensions, units compare unsigned.
  array.SetTagged(EWideString(u"ab"), new Counted(&deaths, 5));
  array.SetTagged(EWideString(u"\xFF21"), new Counted(&deaths, 6));
  array.SetTagged(EWideString(), new Counted(&deaths, 7));
  order.clear();
  for (std::uint32_t i = 0; i < array.GetCount(); ++i) order.emplace_back(array[i]->tag.GetText());
  EXPECT_EQ(order, (std::vector<std::u16string>{u"", u"a", u"ab", u"b", u"c", u"\xFF21"}));
  EXPECT_EQ(array.GetTagged(EWideString())->Id(), 7);

  array.RemoveAll();
  // One object was replaced under "a" earlier; the six still stored go now.
  EXPECT_EQ(deaths, 1 + 6);
}

TEST(ArrayTest, TagSortArrayWithOtherTags) {
  int deaths = 0;
  {
    ETagSortArray<std::uint32_t, Counted> array;
    // The second 10 replaces the first, leaving five entries and one death; the scope's end adds
    // the other five.
    for (std::uint32_t tag : {50u, 10u, 40u, 20u, 30u, 10u})
      array.SetTagged(tag, new Counted(&deaths, static_cast<int>(tag)));
    EXPECT_EQ(array.GetCount(), 5u);
    EXPECT_EQ(deaths, 1);
    for (std::uint32_t i = 0; i < array.GetCount(); ++i) EXPECT_EQ(array[i]->tag, (i + 1) * 10);
    EXPECT_EQ(array.GetTagged(30)->Id(), 30);
    EXPECT_EQ(array.GetTagged(35), nullptr);
  }
  EXPECT_EQ(deaths, 6);
}

}  // namespace
