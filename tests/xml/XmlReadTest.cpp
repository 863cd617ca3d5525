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
  // A byte-order mark hides the declaration; the mark becomes text.
  EXPECT_EQ(Parse(document, "\xEF\xBB\xBF<?xml version=\"1.0\"?><a x=\"\\t\"/>", EDescription::modeAuto, 1), 0);
  ASSERT_EQ(document.GetChildCount(), 2u);
  EXPECT_EQ(Str(Child(document, 0).GetText()), u"\uFEFF");
  EXPECT_EQ(Attr(Child(document, 1), u"x"), u"\t");
}

TEST(XmlRead, UnknownOrInvalidEncodingsAreHandled) {
  EDescription document;
  document.AddChild(new EDescription());
  EXPECT_NE(Parse(document, "<a/>", EDescription::modeXML, 9), 0);
  EXPECT_EQ(document.GetChildCount(), 1u);
  EXPECT_EQ(Parse(document, "<?xml encoding=\"klingon\"?><a>\x82\xA0</a>", EDescription::modeAuto, 1), 0);
  EXPECT_EQ(Str(Child(Child(document, 0), 0).GetText()), u"\u3042");
  EXPECT_EQ(Parse(document, "<?xml encoding=\"euc-jp\"?><a>\xA4\xA2</a>", EDescription::modeXML, 0), 0);
  EXPECT_EQ(Str(Child(Child(document, 0), 0).GetText()), u"\u3042");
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

TEST(XmlRead, CommentsStayAndDeclarationsAreDropped) {
  EDescription document;
  EXPECT_EQ(Parse(document, "<!DOCTYPE x><?pi data?><!-- note --><a/>", EDescription::modeXML, 1), 0);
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
      {"<a x=\"&lt;&#65;& amp ;&#x41;\">", 0, u"x", std::u16string(u"<A&") + u'\0'},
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
      {"<a>&#32;</a>", u" "},
      {"<a>&#12354;</a>", u"\u3042"},
      {"<a>&#3042H;</a>", u"\u3042"},
      {"<a>&#3042h;</a>", u"\u3042"},
      {"<a>&#101O;</a>", u"A"},
      {"<a>&#65T;</a>", u"A"},
      {"<a>&#1000001B;</a>", u"A"},
      {"<a>&#x41;</a>", u"&#x41;"},
      {"<a>&#65537;</a>", u"\u0001"},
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
