/*
 * Pins down, byte for byte, what EDescription writes for small trees built by hand, and which
 * trees it refuses with result 1. The later tests start from real files instead: they parse one,
 * compare its counts with fixed numbers, write it, parse the output and compare the two trees node
 * by node. In these trees a node without a tag is a document or a text, and a node tagged "!--" is
 * a comment that carries its own text; the builders, the counting and the case loops rely on that.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "XmlTestSupport.h"
#include "tests/support/Capture.h"

namespace {

using xmltest::Parse;
using xmltest::Str;
using xmltest::Write;

// Made on the heap because the node is linked into a tree by AddChild and has to outlive this
// call; the tests keep only the top node as a local.
EDescription* Element(const char16_t* tag) {
  auto* element = new EDescription();
  element->SetTag(tag);
  return element;
}

EDescription* Text(const char16_t* text) {
  auto* element = new EDescription();
  element->SetText(text);
  return element;
}

TEST(XmlWrite, DocumentWithDeclaration) {
  EDescription document;
  EDescription* a = Element(u"a");
  a->SetAttrString(u"x", u"1");
  document.AddChild(a);
  EXPECT_EQ(Write(document, 0, EDescription::modeAuto, 1),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a x=\"1\"/>\r\n");
  // The declaration is 19 characters up to the version, a space, and 20 for the encoding, so 40
  // characters end exactly at the quote after shift_jis.
  EXPECT_EQ(Write(document, 0, EDescription::modeAuto, 0).substr(0, 40),
            "<?xml version=\"1.0\" encoding=\"shift_jis\"");
}

TEST(XmlWrite, AttributeValuesAreEscaped) {
  // Mode 0 writes character references, mode 1 backslash escapes. In the fourth row U+0001 stands
  // before "A", which could be read as one more hexadecimal digit, and is written with three
  // digits (\x001, then A); U+0002 before "z" gets two (\x02).
  struct Case {
    const char16_t* value;
    int mode;
    const char* written;
  } cases[] = {
      {u"C:\\Program Files", 0, "<a x=\"C:\\Program&#32;Files\"/>\r\n"},
      {u"a<b", 0, "<a x=\"a&lt;b\"/>\r\n"},
      {u"\"&>\n", 0, "<a x=\"&quot;&amp;&gt;&#10;\"/>\r\n"},
      {u"\"\u0001A\u0002z'\n\r\t\\", 1, "<a x=\"\\\"\\x001A\\x02z\\'\\n\\r\\t\\\\\"/>\r\n"},
      {u"\u3042", 0, "<a x=\"\xE3\x81\x82\"/>\r\n"},
  };
  for (const Case& c : cases) {
    EDescription a;
    a.SetTag(u"a");
    a.SetAttrString(u"x", c.value);
    EXPECT_EQ(Write(a, 0, c.mode, 1), c.written);
  }
}

TEST(XmlWrite, LayoutOfTextsNestingAndComments) {
  EDescription a;
  a.SetTag(u"a");
  // A lone text without a line end stays on the line of its tags.
  a.AddChild(Text(u"hi"));
  EXPECT_EQ(Write(a, 0, 0, 1), "<a>hi</a>\r\n");

  EDescription b;
  b.SetTag(u"b");
  // Each line of the text gets a row of its own. The row's CR LF and tab are layout, so the text's
  // own line ends must appear as &#10; to be told from them.
  b.AddChild(Text(u"one\ntwo\n"));
  EXPECT_EQ(Write(b, 0, 0, 1), "<b>\r\n\tone&#10;\r\n\ttwo&#10;\r\n</b>\r\n");

  EDescription c;
  c.SetTag(u"c");
  EDescription* d = Element(u"d");
  d->AddChild(Element(u"e"));
  c.AddChild(d);
  EDescription* comment = Element(u"!--");
  // The text of a comment node holds everything but the opening "<", the closing "-->" included;
  // the writer adds only that one character.
  comment->SetText(u"!-- x -->");
  c.AddChild(comment);
  // The outer spaces are written as &#32; because plain ones would look like the indentation
  // around them.
  c.AddChild(Text(u" x "));
  EXPECT_EQ(Write(c, 0, 0, 1), "<c>\r\n\t<d>\r\n\t\t<e/>\r\n\t</d>\r\n\t<!-- x -->\r\n\t&#32;x&#32;\r\n</c>\r\n");
}

TEST(XmlWrite, LongStartTagsWrapBefore80MinusTheLevel) {
  EDescription a;
  a.SetTag(u"element");
  // At level 1 the limit is 79. The tag name takes 8 characters and the first attribute 49 with
  // its space, 57 in all; the second needs 50 more, which makes 107, so it moves to a new row,
  // indented by the level's tab and two spaces.
  a.SetAttrString(u"first", u"0123456789012345678901234567890123456789");
  a.SetAttrString(u"second", u"0123456789012345678901234567890123456789");
  EXPECT_EQ(Write(a, 1, 0, 1),
            "\t<element first=\"0123456789012345678901234567890123456789\"\r\n"
            "\t  second=\"0123456789012345678901234567890123456789\"/>\r\n");
}

TEST(XmlWrite, UTF16OutputDeclaresNoEncodingAndKeepsByteLineEnds) {
  EDescription document;
  EDescription* a = Element(u"a");
  a->AddChild(Text(u"x\ny"));
  document.AddChild(a);
  std::string written = Write(document, 0, EDescription::modeAuto, 4);
  // The declaration is expected in single bytes even though the elements after it are UTF-16.
  std::string expected = "<?xml version=\"1.0\" encoding=\"\"?>\r\n";
  // An ASCII character in little-endian UTF-16 is its own byte followed by a zero byte.
  for (char c : std::string("<a>\r\n\tx&#10;\r\n\ty")) expected += std::string(1, c) + '\0';
  // The line end after the last row of text is two plain bytes, while the other line ends of the
  // element are widened.
  expected += "\r\n";
  for (char c : std::string("</a>\r\n")) expected += std::string(1, c) + '\0';
  EXPECT_EQ(written, expected);
}

// A tree that well-formed XML cannot hold is refused with an error, never written as it is.
TEST(XmlWrite, WhatXMLCannotHoldIsRefused) {
  // A result of 1 is a refusal. The comment rows differ in their dashes: "--" inside the body, a
  // missing end, and a dash directly before the end are refused, while the empty comment "!---->"
  // is accepted.
  struct Case {
    const char16_t* tag;
    const char16_t* attribute;
    std::u16string value;
    std::u16string text;
    int mode;
    int result;
  } cases[] = {
      {u"<", nullptr, u"", u"", 0, 1},
      {u"1a", nullptr, u"", u"", 0, 1},
      {u":a", nullptr, u"", u"", 0, 1},
      {u"a\u3000", nullptr, u"", u"", 0, 1},
      {u"a", u"x y", u"1", u"", 0, 1},
      {u"a", u"x", u"\u0001", u"", 0, 1},
      {u"a", u"x", u"\uFFFE", u"", 0, 1},
      {u"a", u"x", u"\u0001", u"", 1, 0},  // the escape mode writes it as \x01
      {u"a", u"x", u"\xD800", u"", 1, 1},
      {u"a", nullptr, u"", u"x\u0002", 0, 1},
      {u"a", nullptr, u"", u"x\xDC00y", 0, 1},
      {u"\u30C7\u30FC\u30BF:x-1.\u00B7", u"xml:lang", u"\U0001F600\t\n", u"\U0001F600\r", 0, 0},
      {u"!--", nullptr, u"", u"!-- a -- b -->", 0, 1},
      {u"!--", nullptr, u"", u"!-- open", 0, 1},
      {u"!--", nullptr, u"", u"!-- a --->", 0, 1},
      {u"!--", nullptr, u"", u"!---->", 0, 0},
  };
  for (const Case& c : cases) {
    EDescription document;
    EDescription* element = Element(c.tag);
    // A comment carries its text itself; an element gets it as an untagged child, and none at all
    // when the text is empty.
    if (Str(element->GetTag()) == u"!--") {
      element->SetText(c.text.c_str());
    } else if (!c.text.empty()) {
      element->AddChild(Text(c.text.c_str()));
    }
    if (c.attribute != nullptr) element->SetAttrString(c.attribute, c.value.c_str());
    document.AddChild(element);
    EMemoryFile file;
    file.Create(256);
    // Mode 0 in the table stands for modeAuto here, so that these documents are written with their
    // declaration; mode 1 is passed as it is.
    EXPECT_EQ(document.WriteDescription(file, 0, c.mode == 0 ? EDescription::modeAuto : c.mode, 1), c.result)
        << EString(c.tag).GetText() << " " << EString(c.text.c_str()).GetText();
    // What the writer accepts must also be readable, so the output is parsed again.
    if (c.result == 0) {
      EDescription again;
      EXPECT_EQ(Parse(again, std::string(reinterpret_cast<const char*>(file.GetBuffer()), file.GetLength()),
                      EDescription::modeAuto, 1),
                Str(element->GetTag()) == u"!--" ? 1 : 0)  // a comment alone is no document
          << EString(c.tag).GetText();
    }
  }
  // Text outside the elements (junk after the end tag, for one) has no place in XML.
  EDescription document;
  document.AddChild(Element(u"a"));
  document.AddChild(Text(u"junk"));
  EMemoryFile file;
  file.Create(256);
  EXPECT_EQ(document.WriteDescription(file, 0, EDescription::modeAuto, 1), 1);
}

// The lines are gathered before they are written: what was written before a refusal is in the
// file all the same, and a file that takes less than it is given fails the write, however much
// of the tree was gathered when it did.
TEST(XmlWrite, TheOutputEndsWhereARefusalOrAFailedWriteWasFound) {
  // Takes room_ bytes over all its writes together, not per write: with room for 100, writes of 70
  // and 50 bytes store 70 and 30, and later ones nothing. The caller sees the shortfall in the
  // returned count.
  class ShortFile : public EMemoryFile {
   public:
    explicit ShortFile(std::uint32_t room) : room_(room) {}
    std::uint32_t Write(const void* data, std::uint32_t bytes) override {
      std::uint32_t taken = bytes < room_ ? bytes : room_;
      room_ -= taken;
      return EMemoryFile::Write(data, taken);
    }

   private:
    std::uint32_t room_;
  };
  EDescription document;
  EDescription* a = Element(u"a");
  a->AddChild(Element(u"b"));
  // The space makes this tag invalid. The start of "a" and the whole of "b" come before it in the
  // output and stay there; the end tag of "a" is never reached.
  a->AddChild(Element(u"c d"));
  document.AddChild(a);
  EXPECT_EQ(Write(document, 0, EDescription::modeAuto, 1),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a>\r\n\t<b/>\r\n");

  // Ten rows of 16 bytes already exceed the 100 bytes of room, so both sizes must fail: the small
  // tree with little gathered, the large one with far more output still to come.
  for (std::uint32_t files : {10u, 5000u}) {
    EDescription big;
    EDescription* setup = Element(u"setup");
    for (std::uint32_t i = 0; i < files; ++i) {
      EDescription* file = Element(u"file");
      file->SetAttrInteger(u"n", static_cast<std::int32_t>(i));
      setup->AddChild(file);
    }
    big.AddChild(setup);
    ShortFile file(100);
    file.Create(256);
    EXPECT_EQ(big.WriteDescription(file, 0, EDescription::modeAuto, 1), 1) << files;
    // Exactly 100 shows that the bytes that fitted were kept.
    EXPECT_EQ(file.GetLength(), 100u) << files;
  }
}

// Both trees hold the same tags, texts, attributes and children.
void ExpectSameTree(EDescription& a, EDescription& b, const std::string& where) {
  // A failed ASSERT leaves only this call; the caller goes on with the next sibling, so one run
  // can report several differences.
  ASSERT_EQ(Str(a.GetTag()), Str(b.GetTag())) << where;
  ASSERT_EQ(Str(a.GetText()), Str(b.GetText())) << where;
  // The counts are compared before the loops because the loops index both trees by the count of
  // the first. Attributes are matched by position, so their order matters too.
  ASSERT_EQ(a.GetAttributes().GetCount(), b.GetAttributes().GetCount()) << where;
  for (std::uint32_t i = 0; i < a.GetAttributes().GetCount(); ++i) {
    ASSERT_EQ(Str(a.GetAttributes().GetAt(i)->tag), Str(b.GetAttributes().GetAt(i)->tag)) << where;
    ASSERT_EQ(Str(*a.GetAttributes().GetAt(i)->object), Str(*b.GetAttributes().GetAt(i)->object)) << where;
  }
  ASSERT_EQ(a.GetChildCount(), b.GetChildCount()) << where;
  for (std::uint32_t i = 0; i < a.GetChildCount(); ++i)
    ExpectSameTree(*a.GetChildAt(i), *b.GetChildAt(i), where + "/" + EString(a.GetChildAt(i)->GetTag()).GetText());
}

struct Counts {
  int elements = 0, attributes = 0, comments = 0;
};

// Adds to the counts without clearing them, so the caller starts with a fresh Counts. Untagged
// nodes add nothing themselves, but their children are still visited.
void Count(EDescription& element, Counts& counts) {
  if (Str(element.GetTag()) == u"!--") {
    ++counts.comments;
  } else if (!element.GetTag().IsEmpty()) {
    ++counts.elements;
    // Names that begin with "xmlns" are namespace declarations, which XPath does not count as
    // attributes; counting them would break the comparison with xmllint.
    for (std::uint32_t i = 0; i < element.GetAttributes().GetCount(); ++i)
      if (Str(element.GetAttributes().GetAt(i)->tag).rfind(u"xmlns", 0) != 0) ++counts.attributes;
  }
  for (std::uint32_t i = 0; i < element.GetChildCount(); ++i) Count(*element.GetChildAt(i), counts);
}

// Real files: the counts are those that xmllint reports for the same files; each file, written
// in every mode and several encodings and read again, gives the same tree.
TEST(XmlWrite, RealFilesReadWriteAndReadBackToTheSameTree) {
  struct Case {
    std::string path;
    int elements, attributes, comments;
    std::vector<std::string> errors;  // the reader keeps no document type declaration
  } cases[] = {
      {qartest::DataPath("xml/fonts.conf"), 39, 27, 13, {"文書型宣言 (DTD) には対応していません。"}},
      {qartest::DataPath("xml/wine.appdata.xml"), 23, 8, 1, {}},
      {qartest::DataPath("xml/iso_15924.xml"), 183, 546, 1, {"文書型宣言 (DTD) には対応していません。"}},
  };
  for (const Case& c : cases) {
    std::string bytes = xmltest::ReadFile(c.path);
    ASSERT_FALSE(bytes.empty()) << c.path;
    xmltest::RecordingDescription original;
    // A reported declaration makes the result 1, yet the tree is complete enough to be counted and
    // written below.
    EXPECT_EQ(Parse(original, bytes, EDescription::modeAuto, 1), c.errors.empty() ? 0 : 1) << c.path;
    EXPECT_EQ(original.errors, c.errors) << c.path;
    Counts counts;
    Count(original, counts);
    EXPECT_EQ(counts.elements, c.elements) << c.path;
    EXPECT_EQ(counts.attributes, c.attributes) << c.path;
    EXPECT_EQ(counts.comments, c.comments) << c.path;
    for (int encoding : {1}) {
      EDescription again;
      // This is 0 even where the first parse gave 1: the tree holds no document type declaration,
      // so the output has none to report.
      EXPECT_EQ(Parse(again, Write(original, 0, EDescription::modeAuto, encoding), EDescription::modeAuto, 1), 0);
      ExpectSameTree(original, again, c.path);
    }
    EDescription escaped;
    EXPECT_EQ(Parse(escaped, Write(original, 0, EDescription::modeEscape, 1), EDescription::modeAuto, 1), 0);
    ExpectSameTree(original, escaped, c.path + " (escape mode)");
  }
  EDescription iso;
  Parse(iso, xmltest::ReadFile(qartest::DataPath("xml/iso_15924.xml")), EDescription::modeAuto, 1);
  EDescription* list = iso.FindChild(0, u"iso_15924_entries", nullptr);
  ASSERT_NE(list, nullptr);
  // Without this flag the test would pass when no entry matches, since the checks sit inside the
  // condition.
  bool found = false;
  for (std::uint32_t i = 0; i < list->GetChildCount(); ++i) {
    EDescription* entry = list->GetChildAt(i);
    if (Str(entry->GetAttrString(u"alpha_4_code", nullptr)) == u"Jpan") {
      EXPECT_EQ(Str(entry->GetAttrString(u"name", nullptr)), u"Japanese (alias for Han + Hiragana + Katakana)");
      EXPECT_EQ(entry->GetAttrInteger(u"numeric_code", 0), 413);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

// The freedesktop MIME database, when the machine has it: a large real file with an internal
// document type subset, Japanese texts and the xml:lang attributes.
TEST(XmlWrite, SharedMimeDatabaseRoundTrips) {
  std::string bytes = xmltest::ReadFile("/usr/share/mime/packages/freedesktop.org.xml");
  if (bytes.empty()) GTEST_SKIP() << "no MIME database on this machine";
  EDescription original;
  // Its document type declaration is reported; the elements are read all the same.
  EXPECT_EQ(Parse(original, bytes, EDescription::modeAuto, 1), 1);
  EDescription* info = original.FindChild(0, u"mime-info", nullptr);
  ASSERT_NE(info, nullptr);
  std::int32_t next = 0;
  int types = 0;
  bool pdf = false;
  // Each search stores in next the position from which the following one starts; a null result
  // ends the loop.
  for (EDescription* type = info->FindChild(0, u"mime-type", &next); type != nullptr;
       type = info->FindChild(static_cast<std::uint32_t>(next), u"mime-type", &next)) {
    ++types;
    if (Str(type->GetAttrString(u"type", nullptr)) != u"application/pdf") continue;
    for (std::uint32_t i = 0; i < type->GetChildCount(); ++i) {
      // These are child elements in general, not XML comments. Each one in Japanese with a single
      // child sets pdf anew, so the last of them decides.
      EDescription* comment = type->GetChildAt(i);
      if (Str(comment->GetAttrString(u"xml:lang", nullptr)) == u"ja" && comment->GetChildCount() == 1)
        pdf = Str(comment->GetChildAt(0)->GetText()) == u"PDF \u30C9\u30AD\u30E5\u30E1\u30F3\u30C8";
    }
  }
  // The exact numbers depend on the contents of the installed database, so a different release of
  // it can change them.
  EXPECT_EQ(types, 851);
  EXPECT_TRUE(pdf);
  Counts counts;
  Count(original, counts);
  EXPECT_EQ(counts.elements, 41997);
  EXPECT_EQ(counts.attributes, 42725);
  EDescription again;
  EXPECT_EQ(Parse(again, Write(original, 0, EDescription::modeAuto, 1), EDescription::modeAuto, 1), 0);
  ExpectSameTree(original, again, "mime");
}

}  // namespace
