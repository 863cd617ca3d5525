#include <gtest/gtest.h>

#include <cstring>

#include "XmlTestSupport.h"
#include "tests/support/Capture.h"

namespace {

using xmltest::Attr;
using xmltest::Parse;
using xmltest::RecordingDescription;
using xmltest::Str;

// "<tag>", built by appending: GCC 12 at -O3 reports a false overlap (-Wrestrict) for the
// insertion at the front that u"<" + tag compiles to.
std::u16string Bracketed(const std::u16string& tag) {
  std::u16string text = u"<";
  text += tag;
  text += u'>';
  return text;
}

EDescription& Child(EDescription& element, std::uint32_t index) {
  EDescription* child = element.GetChildAt(index);
  EXPECT_NE(child, nullptr);
  return child != nullptr ? *child : element;
}

TEST(XmlRead, DeclarationNamesTheEncodingAndSelectsEntityMode) {
  EDescription document;
  // "あ" in Shift-JIS, in an attribute and in text.
  std::string bytes = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a x=\"1\" y=\"\x82\xA0&amp;\"/>";
  EXPECT_EQ(Parse(document, bytes, EDescription::modeAuto, 1), 0);
  ASSERT_EQ(document.GetChildCount(), 1u);
  EDescription& a = Child(document, 0);
  EXPECT_EQ(Str(a.GetTag()), u"a");
  EXPECT_EQ(Attr(a, u"x"), u"1");
  EXPECT_EQ(Attr(a, u"y"), u"\u3042&");
  EXPECT_EQ(a.GetChildCount(), 0u);
}

TEST(XmlRead, WithoutDeclarationTheDefaultEncodingAndEscapeModeApply) {
  EDescription document;
  EXPECT_EQ(Parse(document, "<a x=\"\xE3\x81\x82\\\"&amp;\"/>", EDescription::modeAuto, 1), 0);
  EXPECT_EQ(Attr(Child(document, 0), u"x"), u"\u3042\"&amp;");
}

TEST(XmlRead, UnknownOrInvalidEncodingsAreHandled) {
  EDescription document;
  document.AddChild(new EDescription());
  EXPECT_NE(Parse(document, "<a/>", EDescription::modeXML, 9), 0);
  EXPECT_EQ(document.GetChildCount(), 1u);
  EXPECT_EQ(Parse(document, "<?xml version='1.0' encoding=\"euc-jp\"?><a>\xA4\xA2</a>", EDescription::modeXML, 0), 0);
  EXPECT_EQ(Str(Child(Child(document, 0), 0).GetText()), u"\u3042");
}

// One character of the tree per node: tag(attributes){children}, texts in quotes.
std::u16string Render(EDescription& element) {
  std::u16string out;
  for (std::uint32_t i = 0; i < element.GetChildCount(); ++i) {
    EDescription& child = *element.GetChildAt(i);
    if (i != 0) out += u' ';
    if (child.GetTag().IsEmpty()) {
      out.append(u"'").append(Str(child.GetText())).append(u"'");
      continue;
    }
    out += Str(child.GetTag());
    const auto& attributes = child.GetAttributes();
    for (std::uint32_t k = 0; k < attributes.GetCount(); ++k)
      out.append(k == 0 ? u"(" : u",")
          .append(Str(attributes.GetAt(k)->tag))
          .append(u"=")
          .append(Str(*attributes.GetAt(k)->object))
          .append(k + 1 == attributes.GetCount() ? u")" : u"");
    if (child.GetChildCount() != 0) out.append(u"{").append(Render(child)).append(u"}");
  }
  return out;
}

std::string Utf16(const std::u16string& text, bool bigEndian) {
  std::string bytes;
  for (char16_t c : text) {
    char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// Ordinary files that were once misread without a word: each gives its tree, or an error.
TEST(XmlRead, OrdinaryFilesAreReadAsWrittenOrRefused) {
  const std::string sjis = "<?xml version='1.0' encoding='";
  struct Case {
    std::string bytes;
    int result;
    std::u16string tree;
  } cases[] = {
      // Byte-order marks: UTF-8's is skipped and the declaration still counts; UTF-16's select
      // UTF-16 in their own byte order, as does a declaration in UTF-16 without a mark.
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><a x=\"\\t\">\xE3\x81\x82</a>", 0, u"a(x=\\t){'\u3042'}"},
      {"\xFF\xFE" + Utf16(u"<a>\u3042</a>", false), 0, u"a{'\u3042'}"},
      {"\xFE\xFF" + Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u3042</a>", true), 0, u"a{'\u3042'}"},
      {Utf16(u"<?xml version='1.0' encoding='utf-16'?><a/>", false), 0, u"a"},
      {Utf16(u"<?xml version='1.0'?><a/>", true), 0, u"a"},
      // Single quotes and the common names of the encodings, in any case.
      {"<?xml version='1.0' encoding='utf-8'?><p>C:/Games/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0/\xE3\x83\x87"
       "\xE3\x83\xBC\xE3\x82\xBF.dat</p>",
       0, u"p{'C:/Games/\u30B2\u30FC\u30E0/\u30C7\u30FC\u30BF.dat'}"},
      {sjis + "UTF8'?><a>\xE3\x81\x82</a>", 0, u"a{'\u3042'}"},
      {sjis + "sjis'?><a>\x82\xA0</a>", 0, u"a{'\u3042'}"},
      {sjis + "Shift-JIS'?><a>\x82\xA0</a>", 0, u"a{'\u3042'}"},
      {sjis + "windows-31j'?><a>\x82\xA0</a>", 0, u"a{'\u3042'}"},
      {sjis + "CP932'?><a>\x82\xA0</a>", 0, u"a{'\u3042'}"},
      {sjis + "x-sjis'?><a>\x82\xA0</a>", 0, u"a{'\u3042'}"},
      {sjis + "EUCJP'?><a>\xA4\xA2</a>", 0, u"a{'\u3042'}"},
      // Unknown or contradicting encodings are refused.
      {"<?xml version='1.0' encoding=\"klingon\"?><a>\x82\xA0</a>", 1, u""},
      {"<?xml version='1.0' encoding=\"utf-16\"?><a/>", 1, u""},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='shift_jis'?><a/>", 1, u""},
      // Single-quoted attribute values end at their quote.
      {"<?xml version='1.0'?><r><e a='1'/><e b='2' c='\"'>x</e></r>", 0, u"r{e(a=1) e(b=2,c=\"){'x'}}"},
      // Hexadecimal references and characters beyond U+FFFF, in text and attributes.
      {"<?xml version='1.0'?><a x='&#x41;&#x1F600;&#128512;'>&#x3042;&#x1F600;&#128512;</a>", 0,
       u"a(x=A\U0001F600\U0001F600){'\u3042\U0001F600\U0001F600'}"},
      {"<a>&#x110000;</a>", 1, u"a"},
      {"<a>&#99999999999999999999999;</a>", 1, u"a"},
      {"<?xml version='1.0'?><a x='&#4294967361;'/>", 1, u"a(x=&#4294967361;)"},
      // What the reader does not keep is an error, not a silent loss or stray text.
      {"<!DOCTYPE a [<!ENTITY e 'x>'> <!-- ']>' -->]><a/>", 1, u"a"},
      {"<!DOCTYPE a SYSTEM \"a.dtd\"><a/>", 1, u"a"},
      {"<a><![CDATA[<b>]]></a>", 1, u"a{'<b>'}"},
      {"<?xml version='1.0'?><?style x?><a/>", 1, u"a"},
      {"<a/><?xml version='1.0'?>", 1, u"a"},
      // A bad lead byte leaves the markup after it alone, but the bytes did not read as
      // written: the document is refused.
      {sjis + "shift_jis'?><r><a>\x82</a><b/></r>", 1, u"r{a{'?'} b}"},
      {sjis + "euc-jp'?><r><a>\x8F\xA2\xC2</a><b/></r>", 1, u"r{a{'?'} b}"},
      {sjis + "euc-jp'?><r><a>\xA4</a><b/></r>", 1, u"r{a{'\u00A4'} b}"},
      {"<?xml version='1.0'?><r><a>\xE3</a><b/></r>", 1, u"r{a b}"},
  };
  for (const Case& c : cases) {
    RecordingDescription document;
    EXPECT_EQ(Parse(document, c.bytes, EDescription::modeAuto, 1), c.result) << c.bytes;
    EXPECT_EQ(document.errors.empty(), c.result == 0) << c.bytes;
    EXPECT_EQ(Render(document), c.tree) << c.bytes;
  }
}

TEST(XmlRead, TextRunsKeepInnerBlanksAndDropLineBreaks) {
  struct Case {
    const char* xml;
    std::vector<std::u16string> texts;  // the children of a: texts, or "<tag>" for elements
  } cases[] = {
      {"<a>hello <b/>world</a>", {u"hello ", u"<b>", u"world"}},
      {"<a>one\r\n    two</a>", {u"onetwo"}},
      {"<a>  lead\tand  trail  </a>", {u"lead\tand  trail  "}},
      {"<a>x\n\ty<!-- c --></a>", {u"xy", u"<!-->"}},
      {"<a>&lt;&apos;&amp;&gt;&quot;</a>", {u"<'&>\""}},
      {"<a>&#32;x&#10;</a>", {u" x\n"}},
      {"<a>\u3042<b></b></a>", {u"\u3042", u"<b>"}},
      // Runs of plain text end at a reference, at markup and at the end of the input.
      {"<a>ab&amp;cd&lt;ef<b/>g h</a>", {u"ab&cd<ef", u"<b>", u"g h"}},
  };
  for (const Case& c : cases) {
    EDescription document;
    EXPECT_EQ(Parse(document, c.xml, EDescription::modeXML, 1), 0) << c.xml;
    EDescription& a = Child(document, 0);
    std::vector<std::u16string> texts;
    for (std::uint32_t i = 0; i < a.GetChildCount(); ++i) {
      EDescription& child = Child(a, i);
      texts.push_back(child.GetTag().IsEmpty() ? Str(child.GetText()) : Bracketed(Str(child.GetTag())));
      if (child.GetTag().IsEmpty()) {
        EXPECT_EQ(child.GetParent(), &a);
      }
    }
    EXPECT_EQ(texts, c.texts) << c.xml;
  }
}

TEST(XmlRead, CommentsStayAndTheDeclarationIsDropped) {
  EDescription document;
  EXPECT_EQ(Parse(document, "<?xml version=\"1.0\"?><!-- note --><a/>", EDescription::modeXML, 1), 0);
  ASSERT_EQ(document.GetChildCount(), 2u);
  EXPECT_EQ(Str(Child(document, 0).GetTag()), u"!--");
  EXPECT_EQ(Str(Child(document, 0).GetText()), u"!-- note -->");
  EXPECT_EQ(Str(Child(document, 1).GetTag()), u"a");
  // An unterminated comment runs to the end, and the document was cut short.
  EXPECT_EQ(Parse(document, "<a/><!-- open -> x", EDescription::modeXML, 1), 1);
  EXPECT_EQ(Str(Child(document, 1).GetText()), u"!-- open -> x");
  // No bytes are no document.
  EXPECT_EQ(Parse(document, "", EDescription::modeXML, 1), 1);
  EXPECT_EQ(document.GetChildCount(), 0u);
}

TEST(XmlRead, AttributesInBothModes) {
  struct Case {
    const char* xml;
    int mode;
    const char16_t* name;
    std::u16string value;
  } cases[] = {
      {"<a x=1 y=\"2\">", 0, u"x", u"1"},
      {"<a x=1 y=\"2\">", 0, u"y", u"2"},
      {"<a x=1>text", 0, u"x", u"1>text"},
      {"<a x y=\"2\">", 0, u"x", u""},
      {"<a x=\"1\" x=\"2\">", 0, u"x", u"2"},
      {"<a x=\"a&quot;b\">", 0, u"x", u"a\"b"},
      {"<a x=\"&lt;&#65;& amp ;&#x41;&#;\">", 0, u"x", u"<A&A&#;"},
      {"<a x=\"&foo; & b\">", 0, u"x", u"&foo; & b"},
      {"<a x=\"a\\\"b\">", 1, u"x", u"a\"b"},
      {"<a x=\"\\n\\r\\t\\v\\b\\a\\f\\?\\'\\\\\\q\">", 1, u"x", u"\n\r\t\v\b\a\f?'\\q"},
      {"<a x=\"\\101\\0619\\x41\\x0412\\x\">", 1, u"x", std::u16string(u"A19AA2") + u'\0'},
      {"<a x=\"\\\">", 1, u"x", u"\">"},
      {"<a xml:lang=\"ja\" data-x.y=\"1\">", 0, u"xml:lang", u"ja"},
      {"<a xml:lang=\"ja\" data-x.y=\"1\">", 0, u"data-x.y", u"1"},
  };
  for (const Case& c : cases) {
    EDescription document;
    Parse(document, c.xml, c.mode, 1);
    EXPECT_EQ(Attr(Child(document, 0), c.name), c.value) << c.xml;
  }
}

TEST(XmlRead, NumericReferencesFollowTheRadixRules) {
  struct Case {
    const char* xml;
    std::u16string text;
  } cases[] = {
      {"<a>&#32;</a>", u" "},         {"<a>&#12354;</a>", u"\u3042"},
      {"<a>&#3042H;</a>", u"\u3042"}, {"<a>&#3042h;</a>", u"\u3042"},
      {"<a>&#101O;</a>", u"A"},       {"<a>&#65T;</a>", u"A"},
      {"<a>&#1000001B;</a>", u"A"},   {"<a>&#x41;</a>", u"A"},
      {"<a>&#X41;</a>", u"&#X41;"},   {"<a>&#65537;</a>", u"\U00010001"},
  };
  for (const Case& c : cases) {
    EDescription document;
    Parse(document, c.xml, EDescription::modeXML, 1);
    EXPECT_EQ(Str(Child(Child(document, 0), 0).GetText()), c.text) << c.xml;
  }
}

TEST(XmlRead, ErrorsReachTheHooks) {
  struct Case {
    const char* xml;
    std::vector<std::string> errors;
  } cases[] = {
      {"<A></a>", {"</a> に対応するタグがありません。"}},
      {"<a></b></a>", {"</b> に対応するタグがありません。"}},
      {"<a></a", {"</a> の閉じ括弧がありません。"}},
      {"<a/ x>", {"書式中に不正な / 記号を見つけました。", "ルート要素の外に文字列があります。"}},
      {"<a =x></a>", {"<a> タグに不正なタグ属性 '=' が指定されています。"}},
      {"<a>&#xxx;</a>", {"&#xxx; 構文で文字コードの指定が不正です。\n"}},
      {"<a>&#65</a>", {"&#xxx; 構文がセミコロンで閉じられていません。\n"}},
      {"<a>&lt</a>", {"特殊文字の終端はセミコロンで終わらなければなりません。\n"}},
      {"<a>&foo;</a>", {"宣言されていない実体を参照しています。"}},
      {"<a>a & b</a>", {"& 記号は &amp; と記述しなければなりません。\n"}},
      {"<a>\u3042</\u3042></a>", {"</\u3042> に対応するタグがありません。"}},
      {"<a><b>", {"<b> の終了タグがありません。"}},
  };
  for (const Case& c : cases) {
    RecordingDescription document;
    EXPECT_EQ(Parse(document, c.xml, EDescription::modeXML, 1), 1) << c.xml;
    EXPECT_EQ(document.errors, c.errors) << c.xml;
    EXPECT_TRUE(document.warnings.empty()) << c.xml;
  }
}

// Each of these once read as a document without an error, so a caller would have rewritten a
// file the reader had not understood. The tree may hold what was read; the result must be 1.
TEST(XmlRead, WhatIsNotWellFormedIsAnError) {
  const char* cases[] = {
      // Cut short: declaration, comment, processing instruction, CDATA, tag, value, element.
      "<?xml version=\"1.0\" encoding=\"utf-8\"><setup><directory path=\"C:\\Games\"/></setup>",
      "<?xml version=\"1.0\"",
      "<a/><!-- note",
      "<a/><?pi x",
      "<a><![CDATA[x</a>",
      "<a",
      "<a x=\"1",
      "<a><b/>",
      "<setup><directory path=\"C:\\Games\">",
      // Nothing, or more than one element, or text beside it.
      " \r\n",
      "<!-- only a comment -->",
      "<a/><b/>",
      "<a/>text",
      "text<a/>",
      "<a/></a>",
      "<a/>]]>",
      "<a>a]]>b</a>",
      "",
      // Declarations that are not one.
      "<?xml?><a/>",
      "<?xml encoding='utf-8'?><a/>",
      "<?xml version='1.0' standalone='yes' encoding='utf-8'?><a/>",
      "<?xml version='2.0'?><a/>",
      "<?xml version='1.0' standalone='maybe'?><a/>",
      "<?xml version='1.0'encoding='utf-8'?><a/>",
      "<?xml-stylesheet href='a'?><a/>",
      " <?xml version='1.0'?><a/>",
      // Names.
      "<:a/>",
      "<:/>",
      "<1a/>",
      "<-a/>",
      "<.a/>",
      "<a?b/>",
      "<a@b/>",
      "< a/>",
      "<a></ a>",
      "<>x",
      "<a 1x='1'/>",
      "<a -z='3'/>",
      "<a \xC3\x97='1'/>",
      "<\xC3\x97/>",
      // Attributes.
      "<a x='1' x='2'/>",
      "<a x=1/>",
      "<a x/>",
      "<a x='1'y='2'/>",
      "<a x='<'/>",
      "<a x='&'/>",
      "<a x='&foo;'/>",
      "<a x='&nbsp;'/>",
      "<a x='& amp;'/>",
      "<a x='&#0;'/>",
      "<a x='&#65x;'/>",
      "<a/ >",
      // Characters and references.
      "<a>\x01</a>",
      "<a>\xEF\xBF\xBE</a>",
      "<a>\xED\xA0\x80</a>",
      "<a x='\x1F'/>",
      "<a>&#0;</a>",
      "<a>&#1;</a>",
      "<a>&#xFFFE;</a>",
      "<a>&#xD800;</a>",
      "<a>&#1114112;</a>",
      "<a>&#4294967361;</a>",
      "<a>&#18446744073709551681;</a>",
      "<a>&#3042H;</a>",
      "<a>&# 65;</a>",
      "<a>&#-65;</a>",
      "<a>&#65 ;</a>",
      "<a>&nbsp;</a>",
      "<a>& lt;</a>",
      "<a>&;</a>",
      "<a>&</a>",
      // Comments.
      "<a><!-- a -- b --></a>",
      "<a><!-- a ---></a>",
      "<a><!-- -></a>",
      // What the reader does not keep.
      "<!DOCTYPE a><a/>",
      "<a><?pi?></a>",
  };
  for (const char* xml : cases) {
    RecordingDescription document;
    EXPECT_EQ(Parse(document, xml, EDescription::modeXML, 1), 1) << xml;
    EXPECT_FALSE(document.errors.empty()) << xml;
  }
}

// Well-formed documents, each with the tree it must give.
TEST(XmlRead, WellFormedDocumentsRead) {
  struct Case {
    std::string bytes;
    std::u16string tree;
  } cases[] = {
      // No declaration: the document is still XML, and a backslash is just a character.
      {"<setup><directory path=\"C:\\Games\\\xE3\x83\x8D\xE3\x83\xA0\xE3\x83\xAA\xE3\x82\xAB\\nemurika\">"
       "<file path=\"tools\\x41.exe\"/></directory></setup>",
       u"setup{directory(path=C:\\Games\\\u30CD\u30E0\u30EA\u30AB\\nemurika){file(path=tools\\x41.exe)}}"},
      {"<?xml version='1.0' encoding='utf-8' standalone='no' ?>\r\n<!-- c -->\n<a/>\n<!-- d -->\n", u"!-- a !--"},
      {"<?xml version=\"1.0\"?><a x='&apos;&#39;' y=\"it's\">&apos;</a>", u"a(x='',y=it's){'''}"},
      {"<a:b c-d.e='1' _f='2' \xE3\x81\x82='3'></a:b >", u"a:b(_f=2,c-d.e=1,\u3042=3)"},
      {"<a x='a>b' y=\"&#x3c;&#60;&#x1F600;\"/>", u"a(x=a>b,y=<<\U0001F600)"},
      {"<a>&#0000065;&#x0000041;</a>", u"a{'AA'}"},
      {"<a><!----><!-- - --></a>", u"a{!-- !--}"},
  };
  for (const Case& c : cases) {
    RecordingDescription document;
    EXPECT_EQ(Parse(document, c.bytes, EDescription::modeXML, 1), 0) << c.bytes;
    EXPECT_TRUE(document.errors.empty()) << c.bytes << (document.errors.empty() ? "" : document.errors[0]);
    EXPECT_EQ(Render(document), c.tree) << c.bytes;
  }
}

// A document cut anywhere before its element's end tag is an error; cut after it, it gives the
// whole document's tree.
TEST(XmlRead, EveryTruncationOfARealFileIsAnError) {
  const std::string bytes = xmltest::ReadFile(qartest::DataPath("xml/wine.appdata.xml"));
  const std::string::size_type end = bytes.rfind("</component>") + std::strlen("</component>");
  RecordingDescription whole;
  ASSERT_EQ(Parse(whole, bytes, EDescription::modeXML, 1), 0);
  const std::u16string tree = Render(whole);
  for (std::string::size_type length = 0; length <= bytes.size(); ++length) {
    RecordingDescription document;
    const int result = Parse(document, bytes.substr(0, length), EDescription::modeXML, 1);
    if (length < end) {
      EXPECT_EQ(result, 1) << length;
    } else {
      EXPECT_EQ(result, 0) << length;
      EXPECT_EQ(Render(document), tree) << length;
    }
  }
}

TEST(XmlRead, RecoveryKeepsWhatWasBuilt) {
  RecordingDescription document;
  // A mismatched end tag is skipped; its ">" is then read as text.
  // The element still ends at its own end tag, and its error then stops the document.
  EXPECT_EQ(Parse(document, "<a>x</b>y</a><c/>", EDescription::modeXML, 1), 1);
  ASSERT_EQ(document.GetChildCount(), 1u);
  EDescription& a = Child(document, 0);
  ASSERT_EQ(a.GetChildCount(), 2u);
  EXPECT_EQ(Str(Child(a, 1).GetText()), u">y");
  // An unended element is an error; "&foo;" keeps its text.
  EXPECT_EQ(Parse(document, "<a><b>&foo;", EDescription::modeXML, 1), 1);
  EXPECT_EQ(Str(Child(Child(Child(document, 0), 0), 0).GetText()), u"&foo;");
  // A child's failure stops the parent at once.
  EXPECT_EQ(Parse(document, "<a><b></b</a><c/>", EDescription::modeXML, 1), 1);
  EXPECT_EQ(document.GetChildCount(), 1u);
  // "<>" makes no element.
  EXPECT_EQ(Parse(document, "<>x", EDescription::modeXML, 1), 1);
  ASSERT_EQ(document.GetChildCount(), 1u);
  EXPECT_EQ(Str(Child(document, 0).GetText()), u"x");
}

TEST(XmlRead, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  RecordingDescription document;
  EXPECT_EQ(Parse(document, deep, EDescription::modeXML, 1), 1);
  ASSERT_EQ(document.errors.size(), 1u);
  EXPECT_EQ(document.errors[0], "要素の入れ子が深すぎます。");
  std::string fine;
  for (int i = 0; i < 200; ++i) fine += "<a>";
  for (int i = 0; i < 200; ++i) fine += "</a>";
  EXPECT_EQ(Parse(document, fine, EDescription::modeXML, 1), 0);
}

}  // namespace
