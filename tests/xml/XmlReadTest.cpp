#include <gtest/gtest.h>

#include "XmlTestSupport.h"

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
  EXPECT_EQ(Parse(document, "<?xml encoding=\"euc-jp\"?><a>\xA4\xA2</a>", EDescription::modeXML, 0), 0);
  EXPECT_EQ(Str(Child(Child(document, 0), 0).GetText()), u"\u3042");
}

// One character of the tree per node: tag(attributes){children}, texts in quotes.
std::u16string Render(EDescription& element) {
  std::u16string out;
  for (std::uint32_t i = 0; i < element.GetChildCount(); ++i) {
    EDescription& child = *element.GetChildAt(i);
    if (i != 0) out += u' ';
    if (child.GetTag().IsEmpty()) {
      out += u"'" + Str(child.GetText()) + u"'";
      continue;
    }
    out += Str(child.GetTag());
    const auto& attributes = child.GetAttributes();
    for (std::uint32_t k = 0; k < attributes.GetCount(); ++k)
      out += (k == 0 ? u"(" : u",") + Str(attributes.GetAt(k)->tag) + u"=" + Str(*attributes.GetAt(k)->object) +
             (k + 1 == attributes.GetCount() ? u")" : u"");
    if (child.GetChildCount() != 0) out += u"{" + Render(child) + u"}";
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
      {"<?xml encoding=\"klingon\"?><a>\x82\xA0</a>", 1, u""},
      {"<?xml encoding=\"utf-16\"?><a/>", 1, u""},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='shift_jis'?><a/>", 1, u""},
      // Single-quoted attribute values end at their quote.
      {"<?xml version='1.0'?><r><e a='1'/><e b='2' c='\"'>x</e></r>", 0, u"r{e(a=1) e(b=2,c=\"){'x'}}"},
      // Hexadecimal references and characters beyond U+FFFF, in text and attributes.
      {"<?xml version='1.0'?><a x='&#x41;&#x1F600;&#128512;'>&#x3042;&#x1F600;&#128512;</a>", 0,
       u"a(x=A\U0001F600\U0001F600){'\u3042\U0001F600\U0001F600'}"},
      {"<a>&#x110000;</a>", 1, u"a"},
      // What the reader does not keep is an error, not a silent loss or stray text.
      {"<!DOCTYPE a [<!ENTITY e 'x>'> <!-- ']>' -->]><a/>", 1, u"a"},
      {"<!DOCTYPE a SYSTEM \"a.dtd\"><a/>", 1, u"a"},
      {"<a><![CDATA[<b>]]></a>", 1, u"a{'<b>'}"},
      {"<?xml version='1.0'?><?style x?><a/>", 1, u"a"},
      {"<a/><?xml version='1.0'?>", 1, u"a"},
      // A bad lead byte leaves the markup after it alone.
      {sjis + "shift_jis'?><a>\x82</a><b/>", 0, u"a{'?'} b"},
      {sjis + "euc-jp'?><a>\x8F\xA2\xC2</a><b/>", 0, u"a{'?'} b"},
      {sjis + "euc-jp'?><a>\xA4</a><b/>", 0, u"a{'\u00A4'} b"},
      {"<?xml version='1.0'?><a>\xE3</a><b/>", 0, u"a b"},
  };
  for (const Case& c : cases) {
    RecordingDescription document;
    EXPECT_EQ(Parse(document, c.bytes, EDescription::modeAuto, 1), c.result) << c.bytes;
    EXPECT_EQ(document.errors.size(), static_cast<std::size_t>(c.result)) << c.bytes;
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
      {"<a>&lt;&nbsp;&amp;&gt;&quot;</a>", {u"< &>\""}},
      {"<a>&#32;x&#10;</a>", {u" x\n"}},
      {"<a>\u3042<b></b></a>", {u"\u3042", u"<b>"}},
      // Runs of plain text end at a reference, at markup and at the end of the input.
      {"<a>ab&amp;cd&lt;ef<b/>g h", {u"ab&cd<ef", u"<b>", u"g h"}},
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
  // An unterminated comment runs to the end.
  EXPECT_EQ(Parse(document, "<!-- open -> x", EDescription::modeXML, 1), 0);
  EXPECT_EQ(Str(Child(document, 0).GetText()), u"!-- open -> x");
  EXPECT_EQ(Parse(document, "", EDescription::modeXML, 1), 0);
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

TEST(XmlRead, ErrorsAndWarningsReachTheHooks) {
  struct Case {
    const char* xml;
    int result;
    std::vector<std::string> errors, warnings;
  } cases[] = {
      {"<A></a>", 0, {}, {}},
      {"<a></b></a>", 1, {"</b> に対応するタグがありません。"}, {}},
      {"<a></a", 1, {"</a> の閉じ括弧がありません。"}, {}},
      {"<a / x>", 1, {"書式中に不正な / 記号を見つけました。"}, {}},
      {"<a =x></a>", 1, {"<a> タグに不正なタグ属性 '=' が指定されています。"}, {}},
      {"<a>&#xxx;</a>", 0, {}, {"&#xxx; 構文で文字コードの指定が不正です。\n"}},
      {"<a>&#65</a>", 0, {}, {"&#xxx; 構文がセミコロンで閉じられていません。\n"}},
      {"<a>&lt</a>", 0, {}, {"特殊文字の終端はセミコロンで終わらなければなりません。\n"}},
      {"<a>&foo;</a>", 0, {}, {"& 記号は &amp; と記述しなければなりません。\n"}},
      {"<a>\u3042</\u3042></a>", 1, {"</\u3042> に対応するタグがありません。"}, {}},
  };
  for (const Case& c : cases) {
    RecordingDescription document;
    EXPECT_EQ(Parse(document, c.xml, EDescription::modeXML, 1), c.result) << c.xml;
    EXPECT_EQ(document.errors, c.errors) << c.xml;
    EXPECT_EQ(document.warnings, c.warnings) << c.xml;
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
  // A missing end tag is no error; "&foo;" keeps its text and the ";" after it.
  EXPECT_EQ(Parse(document, "<a><b>&foo;", EDescription::modeXML, 1), 0);
  EXPECT_EQ(Str(Child(Child(Child(document, 0), 0), 0).GetText()), u"&foo;");
  // A child's failure stops the parent at once.
  EXPECT_EQ(Parse(document, "<a><b></b</a><c/>", EDescription::modeXML, 1), 1);
  EXPECT_EQ(document.GetChildCount(), 1u);
  // "<>" makes no element.
  EXPECT_EQ(Parse(document, "<>x", EDescription::modeXML, 1), 0);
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
  EXPECT_EQ(Parse(document, fine, EDescription::modeXML, 1), 0);
}

}  // namespace
