/*
 * Checks how objects report their class at run time and how library results turn into messages.
 * Animal and Dog declare a class record and Puppy does not, so one Puppy object shows both the
 * inherited record and the derivation checks up to QARObject. The other tests pass numeric codes
 * and texts wrapped by QARErrorFromText through GetErrorMessage and Status::Of.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/QARError.h"
#include "runtime/QARObject.h"
#include "runtime/Status.h"

namespace {

class Animal : public QARObject {
  QAR_DECLARE_CLASS()
};
class Dog : public Animal {
  QAR_DECLARE_CLASS()
};
class Puppy : public Dog {};  // declares no record: answers with Dog's

QAR_IMPLEMENT_CLASS(Animal, "Animal", QARObject)
QAR_IMPLEMENT_CLASS(Dog, "Zoo::Dog", Animal)

TEST(ObjectTest, ClassIdentityFollowsTheDeclaredRecords) {
  auto* puppy = new Puppy;
  ASSERT_NE(puppy, nullptr);
  EXPECT_EQ(puppy->GetClassRecord(), &Dog::classRecord);
  EXPECT_STREQ(puppy->GetClassName(), "Zoo::Dog");
  EXPECT_TRUE(puppy->IsDerivedFrom(&QARObject::classRecord));
  EXPECT_TRUE(puppy->IsDerivedFrom(&Animal::classRecord));
  EXPECT_EQ(puppy->DynamicCast(&Animal::classRecord), puppy);
  EXPECT_EQ(QARDynamicCast<Dog>(puppy), puppy);
  delete puppy;

  Animal animal;
  EXPECT_FALSE(animal.IsDerivedFrom(&Dog::classRecord));
  // The cast goes by the object's actual class: an Animal is no Dog, so the result is null.
  EXPECT_EQ(animal.DynamicCast(&Dog::classRecord), nullptr);
  EXPECT_STREQ(QARObject().GetClassName(), "QARObject");
}

TEST(ObjectTest, ErrorMessages) {
  struct Case {
    QARError error;
    const char* message;
  } cases[] = {
      {resultSuccess, "関数は成功しました。"},
      {resultFailure, "関数は失敗しました。"},
      {resultAborted, "処理が中断されました。"},
      {resultBadParameter, "不正なパラメータが指定されました。"},
      {resultTimeout, "関数はタイムアウトしました。"},
      {resultPending, "処理がペンディング状態です。"},
      {resultContinuing, "処理は継続中です。"},
      {resultUnsupported, "未対応の機能を利用しようとしました。"},
      {7, "未知のエラーコードです。"},
      {0xFFFF, "未知のエラーコードです。"},
  };
  for (const Case& c : cases) EXPECT_STREQ(GetErrorMessage(c.error), c.message) << c.error;
  static const char own[] = "独自のメッセージ";
  // Both sides are pointers, so this compares addresses: the error hands back the caller's own
  // text, not a copy, and the text must outlive the error.
  EXPECT_EQ(GetErrorMessage(QARErrorFromText(own)), own);
}

// A library result becomes a Status in the caller's words; only a failure that carries a text of
// its own adds it, as the codes' fixed texts say no more than the caller does.
TEST(Status, ALibraryResultKeepsItsCallersContext) {
  static const char own[] = "有効な PE イメージファイルではありません。";
  const struct {
    QARError result;
    const char* message;  // null for success
  } cases[] = {
      {resultSuccess, nullptr},
      {resultFailure, "cannot open a.exe"},
      {resultUnsupported, "cannot open a.exe"},
      {QARErrorFromText(own), "cannot open a.exe: 有効な PE イメージファイルではありません。"},
  };
  for (const auto& c : cases) {
    Status status = Status::Of(c.result, "cannot open a.exe");
    EXPECT_EQ(status.Failed(), c.message != nullptr) << c.result;
    // A null message in the table stands for success, which has to give an empty text.
    EXPECT_EQ(status.GetMessage(), c.message != nullptr ? c.message : "") << c.result;
  }
}

}  // namespace
