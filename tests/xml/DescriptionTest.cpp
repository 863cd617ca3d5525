/*
 * Exercises the EDescription element tree on its own: building it, looking children up, owning and
 * detaching them, and storing typed attribute values. The tests build elements by hand, except for
 * the detaching test, which parses and writes XML through the helpers in xmltest. Typed setters
 * store a number as text and the typed getters parse that text again, so those tests check both
 * the stored form and the value read back. Children are handed over as raw pointers and go when
 * their parent is deleted.
 */
#include <gtest/gtest.h>

#include "XmlTestSupport.h"
#include "xml/EStreamXMLString.h"

namespace {

using xmltest::Attr;
using xmltest::Str;

// Counts the live elements so that the test can see a whole tree go.
class CountedDescription : public EDescription {
 public:
  // The counter is held by reference, so it must outlive every element counting on it.
  explicit CountedDescription(int& live) : live_(live) { ++live_; }
  ~CountedDescription() override { --live_; }

 private:
  int& live_;
};

TEST(Description, ChildrenAreFoundByTagOrAsTextRuns) {
  EDescription document;
  auto* text = new EDescription();
  text->SetText(u"hello");
  auto* setup = new EDescription();
  setup->SetTag(u"setup");
  auto* other = new EDescription();
  other->SetTag(u"Setup");
  document.AddChild(text);
  document.AddChild(setup);
  document.AddChild(other);

  EXPECT_EQ(document.GetChildCount(), 3u);
  EXPECT_EQ(document.GetChildAt(3), nullptr);
  EXPECT_EQ(setup->GetParent(), &document);
  std::int32_t next = 0;
  // Tag lookup ignores case, so "SETUP" matches both "setup" and "Setup". The index after the
  // match goes to next: the hit at 1 gives 2, and searching again from 2 finds the second element.
  EXPECT_EQ(document.FindChild(0, u"SETUP", &next), setup);
  EXPECT_EQ(next, 2);
  EXPECT_EQ(document.FindChild(2, u"SETUP", &next), other);
  EXPECT_EQ(next, 3);
  // A null tag asks for an untagged text run. From index 1 on there is none, so the result is null
  // and next becomes -1.
  EXPECT_EQ(document.FindChild(0, nullptr, &next), text);
  EXPECT_EQ(document.FindChild(1, nullptr, &next), nullptr);
  EXPECT_EQ(next, -1);
  EXPECT_EQ(document.FindChild(0, u"none", nullptr), nullptr);
}

TEST(Description, DeletingADocumentDeletesEveryElementBelowIt) {
  int live = 0;
  {
    auto* document = new CountedDescription(live);
    auto* child = new CountedDescription(live);
    child->AddChild(new CountedDescription(live));
    child->AddChild(new CountedDescription(live));
    document->AddChild(child);
    EXPECT_EQ(live, 4);
    // One delete must take the count from 4 to 0, through the child to both grandchildren.
    delete document;
  }
  EXPECT_EQ(live, 0);
}

// A parsed tree borrows its texts from an arena its document owns, and every element that
// borrows holds it: an element taken out of the tree keeps its texts after the document is
// read again and deleted and its memory used anew, and texts a caller sets are its own.
TEST(Description, ParsedElementsKeepTheirTextsWithoutTheirDocument) {
  class Detaching : public EDescription {
   public:
    // Removing the pointer from children_ does not delete the element, so the caller owns it from
    // here on.
    EDescription* Take(std::uint32_t index) {
      EDescription* child = children_.GetAt(index);
      children_.RemoveAt(index);
      return child;
    }
  };
  const std::string log =
      "<?xml version=\"1.0\"?>\r\n<setup name=\"big game\">\r\n\t<file path=\"a.txt\"/>\r\n"
      "\t<file path=\"b.txt\">note &amp; more</file>\r\n\t<!-- kept -->\r\n</setup>\r\n";
  auto* document = new Detaching();
  ASSERT_EQ(xmltest::Parse(*document, log, EDescription::modeAuto, 1), 0);
  EDescription* setup = document->Take(0);
  // Reading again replaces the document's own tree, so only the detached element can still hold
  // the first texts.
  ASSERT_EQ(xmltest::Parse(*document, "<other x=\"1\"/>", EDescription::modeXML, 1), 0);
  delete document;
  // Freed texts would be overwritten by those of a new document of the same shape.
  const std::string other =
      "<?xml version=\"1.0\"?>\r\n<XXXXX XXXX=\"XXXXXXXX\">\r\n\t<XXXX XXXX=\"XXXXX\"/>\r\n"
      "\t<XXXX XXXX=\"XXXXX\">XXXX XXXXX XXXX</XXXX>\r\n\t<!-- XXXX -->\r\n</XXXXX>\r\n";
  EDescription reused;
  ASSERT_EQ(xmltest::Parse(reused, other, EDescription::modeAuto, 1), 0);

  EXPECT_EQ(Str(setup->GetTag()), u"setup");
  EXPECT_EQ(Str(setup->GetAttrString(u"name", nullptr)), u"big game");
  ASSERT_EQ(setup->GetChildCount(), 3u);
  EXPECT_EQ(Str(setup->GetChildAt(1)->GetChildAt(0)->GetText()), u"note & more");
  // A comment's text begins at "!--" and includes the closing "-->".
  EXPECT_EQ(Str(setup->GetChildAt(2)->GetText()), u"!-- kept -->");
  // The element for b.txt moves down to index 0, and the two edits below rely on that.
  setup->RemoveChildAt(0);
  setup->GetChildAt(0)->SetAttrString(u"path", u"c.txt");
  setup->GetChildAt(0)->GetChildAt(0)->SetText(u"changed");
  // The writer turns the blank in the attribute value into "&#32;".
  EXPECT_EQ(xmltest::Write(*setup, 0, EDescription::modeXML, 1),
            "<setup name=\"big&#32;game\">\r\n\t<file path=\"c.txt\">changed</file>\r\n\t<!-- kept -->\r\n</setup>\r\n");
  delete setup;
}

TEST(Description, AttributesStaySortedAndReplaceByName) {
  EDescription element;
  element.SetAttrString(u"b", u"2");
  element.SetAttrString(u"a", u"1");
  element.SetAttrString(u"a", u"one");
  // A null value still makes an attribute, with empty text, which is why the count is 3.
  element.SetAttrString(u"c", nullptr);
  const auto& attributes = element.GetAttributes();
  ASSERT_EQ(attributes.GetCount(), 3u);
  EXPECT_EQ(Str(attributes.GetAt(0)->tag), u"a");
  EXPECT_EQ(Str(attributes.GetAt(1)->tag), u"b");
  EXPECT_EQ(Attr(element, u"a"), u"one");
  EXPECT_EQ(Attr(element, u"c"), u"");
  // Attribute names are case-sensitive, unlike the tags in FindChild.
  EXPECT_EQ(Attr(element, u"A"), u"<absent>");
  EXPECT_TRUE(element.GetAttrString(u"A", nullptr).IsEmpty());
}

TEST(Description, IntegersAreStoredInAFormThatReadsBack) {
  // Negative values are stored as eight hexadecimal digits with the suffix H, and so is 40000,
  // while 32768 stays decimal. A 0 goes in front when the first digit is a letter: -12 is
  // FFFFFFF4, stored as "0FFFFFFF4H".
  struct Case {
    std::int32_t value;
    const char16_t* text;
  } cases[] = {{0, u"0"},
               {12, u"12"},
               {-12, u"0FFFFFFF4H"},
               {32768, u"32768"},
               {-32768, u"0FFFF8000H"},
               {40000, u"00009C40H"},
               {-1, u"0FFFFFFFFH"},
               {-32769, u"0FFFF7FFFH"},
               {static_cast<std::int32_t>(0xA0000000), u"0A0000000H"},
               {0x7FFFFFFF, u"7FFFFFFFH"}};
  EDescription element;
  for (const Case& c : cases) {
    element.SetAttrInteger(u"n", c.value);
    EXPECT_EQ(Attr(element, u"n"), c.text);
    // The default 7 is none of the stored values, so a failed read cannot pass as a good one.
    EXPECT_EQ(element.GetAttrInteger(u"n", 7), c.value) << c.value;
  }
}

TEST(Description, TypedReadsFallBackToTheDefault) {
  EDescription element;
  // A suffix picks the radix: "0FFH" is 255 and "17O" is 8 + 7 = 15. "19O" has a digit outside
  // octal and yields the default, as do empty text and "x". An integer read of "12.5" drops the
  // fraction.
  struct Case {
    const char16_t* text;
    std::int32_t integer;
    double real;
  } cases[] = {{u"12", 12, 12.0},   {u"-12", -12, -12.0}, {u"0FFH", 255, 255.0}, {u"17O", 15, 15.0},
               {u"12.5", 12, 12.5}, {u"x", -5, -0.5},     {u"", -5, -0.5},       {u"19O", -5, -0.5}};
  for (const Case& c : cases) {
    element.SetAttrString(u"v", c.text);
    EXPECT_EQ(element.GetAttrInteger(u"v", -5), c.integer) << EString(c.text).GetText();
    EXPECT_DOUBLE_EQ(element.GetAttrReal(u"v", -0.5), c.real) << EString(c.text).GetText();
  }
  EXPECT_EQ(element.GetAttrInteger(u"absent", 9), 9);
  EXPECT_DOUBLE_EQ(element.GetAttrReal(u"absent", 2.5), 2.5);
}

TEST(Description, HexAndRealValuesRoundTrip) {
  EDescription element;
  element.SetAttrHex(u"h", 31);
  EXPECT_EQ(Attr(element, u"h"), u"0000001F");
  EXPECT_EQ(element.GetAttrHex(u"h", 0), 31);
  element.SetAttrString(u"h", u"zz");
  // Text that is present but not hexadecimal gives 0x80000000; the default is returned only for an
  // absent attribute.
  EXPECT_EQ(element.GetAttrHex(u"h", 5), static_cast<std::int32_t>(0x80000000));
  EXPECT_EQ(element.GetAttrHex(u"absent", 5), 5);
  element.SetAttrReal(u"r", 5.0);
  EXPECT_EQ(Attr(element, u"r"), u"5.");
  EXPECT_DOUBLE_EQ(element.GetAttrReal(u"r", 0.0), 5.0);
  element.SetAttrReal(u"r", -2.25);
  EXPECT_DOUBLE_EQ(element.GetAttrReal(u"r", 0.0), -2.25);
  EXPECT_STREQ(element.GetClassName(), "EDescription");
}

TEST(Description, TheXmlStreamAnswersAsTheWideStringReader) {
  EDescription::EStreamXMLString stream;
  EXPECT_STREQ(stream.GetClassName(), "EStreamWideString");
  // The stream has no class record of its own but returns that of EStreamWideString, so class
  // checks treat the two alike.
  EXPECT_EQ(stream.GetClassRecord(), &EStreamWideString::classRecord);
  EXPECT_TRUE(stream.IsDerivedFrom(&EWideString::classRecord));
}

}  // namespace
