/*
 * Runs the pattern language of EStreamWideString against short texts: matching at the current
 * position, searching, compiling and replacing. A match reports failure as a message, null meaning
 * success, and moves the stream behind what it consumed; a search returns an index and leaves the
 * stream where it was. Replacing repeats the search over the whole text and fills a template from
 * the captures. Tables hold the rows, and each row gets a fresh stream so that no position carries
 * over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/text/WideStreamSupport.h"
#include "text/EStreamWideString.h"
#include "text/WidePattern.h"

namespace {

using widetest::Str;
using widetest::Stream;
using Captures = EStreamWideString::ECaptures;

// Copies the captures into plain strings in group order, so that one comparison covers both their
// number and their texts.
std::vector<std::u16string> List(const Captures& captures) {
  std::vector<std::u16string> list;
  for (std::uint32_t i = 0; i < captures.GetCount(); ++i) list.push_back(Str(*captures.GetAt(i)));
  return list;
}

// The position counts units from the start of the subject, skipped blanks included: " word rest"
// ends at 5 after "word". Failing rows expect 0, because a failed match puts the stream back.
// Captures are compared only when the match succeeds; a group that took no part still has an empty
// entry, which keeps the numbering fixed.
struct MatchCase {
  const char16_t* pattern;
  const char16_t* subject;
  const char* failure;  // null: the match succeeds
  std::uint32_t position;
  std::vector<std::u16string> captures;
};

// The element kinds, one or more rows each.
const MatchCase matchCases[] = {
    {u"word", u" word rest", nullptr, 5, {}},  // token
    {u"word", u"words", "文字列が一致しません。", 0, {}},
    {u"&!KEY&", u"key = 1", nullptr, 3, {}},  // token, case folded
    {u"&+ABC&", u"abc", nullptr, 3, {}},      // literal, case folded
    {u"&ABC&", u"abc", "文字列が一致しません。", 0, {}},
    {u"&a b&c", u"a bc", nullptr, 4, {}},
    {u"&abc", u"abc", nullptr, 3, {}},       // unterminated: all units
    {u"\\(x", u"(x", nullptr, 2, {}},        // escaped unit
    {u"%41%42", u"AB", nullptr, 2, {}},      // unit by code
    {u"a  b", u"a\t\r\nb", nullptr, 5, {}},  // blanks
    {u"%c;", u"abc;d", nullptr, 3, {}},      // skip to a mark
    {u"%c;", u"abc", "閉じ記号が見つかりません。", 0, {}},
    {u"%t %t", u"one two three", nullptr, 7, {}},  // any token
    {u"%s end", u"foo bar end", nullptr, 11, {}},  // any text
    {u"%s end", u"foo bar", "適合する書式が見つかりません。", 0, {}},
    {u"%s end", u"blend end", nullptr, 9, {}},    // a token is not found inside one
    {u"%s &end&", u"blend end", nullptr, 5, {}},  // a literal is
    {u"%x ;", u"a b ; c", nullptr, 5, {}},        // any tokens
    {u"%n", u"  -12x", nullptr, 5, {}},           // number
    {u"%n", u"x", "10進数字列ではありません。", 0, {}},
    {u"%n", u"", nullptr, 0, {}},
    {u"a \\", u"a  ", nullptr, 3, {}},  // end
    {u"a \\", u"a b", "末尾に不正な文字を発見しました。", 0, {}},
    {u"<0-9>*", u"2024x", nullptr, 4, {}},  // set, repeated
    {u"<0-9>", u"2024", nullptr, 1, {}},
    {u"<-0-9>", u"x1", nullptr, 1, {}},  // negated set
    {u"<-0-9>", u"1", "文字コードが適合しません。", 0, {}},
    {u"<%41-C\\>>*", u"AB>Cd", nullptr, 4, {}},                   // codes and escapes
    {u"<\u3042\u3044>*", u"\u3044\u3042\u3046", nullptr, 2, {}},  // members above 127
    {u"a*", u"a a a b", nullptr, 5, {}},                          // repetition
    {u"[%t]*", u"a b c", nullptr, 5, {}},
    {u"[%t]*", u"", nullptr, 0, {}},  // ends when nothing is consumed
    {u"{a|b}*", u"a b a c", nullptr, 5, {}},
    {u"(%t) = (%t)", u"key = value", nullptr, 11, {u"key", u"value"}},  // captures
    {u"[(%n)] end", u"end", nullptr, 3, {u""}},                         // optional group
    {u"[(%t)] end", u"end", "文字列が一致しません。", 0, {}},
    {u"{a|(%t)}", u"b", nullptr, 1, {u"b"}},  // alternatives
    {u"{a|(%t)}", u"a", nullptr, 1, {u""}},
    {u"{(a)|(b)} (%t)", u"b c", nullptr, 3, {u"", u"b", u"c"}},
    {u"{a|b}", u"c", "文字列が一致しません。", 0, {}},
    {u"{[{a}|b] z|c}", u"c", nullptr, 1, {}},  // "|" splits at its own level only
    {u"{[{a}|b] z|c}", u"a | b z", nullptr, 7, {}},
};

TEST(WidePattern, ElementKindsMatchAsDescribed) {
  for (const MatchCase& c : matchCases) {
    EStreamWideString s = Stream(c.subject);
    Captures captures;
    // With no error text passed in, a failure comes back as a short general message; the next test
    // passes one and gets the detailed wording.
    const char* failure = s.MatchPattern(c.pattern, nullptr, &captures);
    std::string label = EString(c.pattern).GetText() + std::string(" / ") + EString(c.subject).GetText();
    if (c.failure == nullptr) {
      EXPECT_EQ(failure, nullptr) << label << ": " << failure;
      EXPECT_EQ(List(captures), c.captures) << label;
    } else {
      // A row that matches against expectation ends the whole test here, so the rows behind it are
      // not run.
      ASSERT_NE(failure, nullptr) << label;
      EXPECT_STREQ(failure, c.failure) << label;
    }
    EXPECT_EQ(s.GetPosition(), c.position) << label;
  }
}

TEST(WidePattern, DetailedMessagesGoToTheErrorTextAndAreReturned) {
  // The first three rows quote what was found beside what was wanted. The rows with an empty
  // subject are errors in the pattern itself, so they are reported although there is nothing to
  // match.
  struct Case {
    const char16_t* pattern;
    const char16_t* subject;
    const char* detail;
  } cases[] = {
      {u"&abc&", u"abd", "abd が abc と一致しません。"},
      {u"next", u" other", "other が next と一致しません。"},
      {u"&abc&", u"\u3042bc", "\u3042bc が abc と一致しません。"},
      {u"%c)", u"abc", ") 記号が見つかりません。"},
      {u"%s end", u"foo", "適合する書式が見つかりません。"},
      {u"%q", u"", "書式構文のエラー：%q は定義されていないトークンタイプの指定です。"},
      {u"%", u"", "書式構文のエラー：% は定義されていないトークンタイプの指定です。"},
      {u"%4x", u"", "書式構文のエラー：%## による文字コードの書式が不正です。"},
      {u"(a (b", u"", "書式構文のエラー：() 括弧が二重に定義されています。"},
      {u"a)", u"", "書式構文のエラー：')' 括弧に対応する '(' 括弧がありません。"},
  };
  for (const Case& c : cases) {
    EStreamWideString s = Stream(c.subject);
    EString error;
    const char* failure = s.MatchPattern(c.pattern, &error, nullptr);
    ASSERT_NE(failure, nullptr);
    EXPECT_STREQ(error.GetText(), c.detail);
    EXPECT_STREQ(failure, c.detail);
  }
  // Without an error text even a syntax error is reduced to its general heading.
  EStreamWideString s = Stream(u"");
  EXPECT_STREQ(s.MatchPattern(u"((", nullptr, nullptr), "書式構文のエラー");
}

TEST(WidePattern, SearchFindsWhereThePatternStartsMatching) {
  EStreamWideString s = Stream(u"the end of it");
  EXPECT_EQ(s.SearchPattern(u"end", 0), 4);   // tokens are looked for token by token
  EXPECT_EQ(s.SearchPattern(u"&of&", 0), 8);  // literals unit by unit
  // The earliest place in the text wins, not the first alternative: "of" stands at 8 and "it" only
  // at 11.
  EXPECT_EQ(s.SearchPattern(u"{it|of}", 0), 8);
  EXPECT_EQ(s.SearchPattern(u"nothing", 0), -1);
  EXPECT_EQ(s.SearchPattern(u"(", 0), 0);
  // A pattern that cannot be compiled gives -1 just like one that is not found, so the result
  // alone does not tell them apart.
  EXPECT_EQ(s.SearchPattern(u"%q", 0), -1);
  EXPECT_EQ(s.GetPosition(), 0u);
  EStreamWideString blend = Stream(u"blend end");
  // A token has to be whole, so the "end" inside "blend" is passed over and the one at 6 is found.
  // The literal and the set below look at single units and stop at 2.
  EXPECT_EQ(blend.SearchPattern(u"end", 0), 6);
  EXPECT_EQ(blend.SearchPattern(u"%t end", 0), 0);
  EXPECT_EQ(blend.SearchPattern(u"&end&", 0), 2);
  EXPECT_EQ(blend.SearchPattern(u"<e>", 0), 2);
}

TEST(WidePattern, ChoiceSplitsOnlyAtItsOwnLevel) {
  // This stream only lends its compile method; the pattern is read from a second stream of its
  // own.
  EStreamWideString compiler;
  EStreamWideString::EUsage root;
  EStreamWideString pattern{EWideString(u"{[{a}|b]|c}")};
  EString error;
  ASSERT_EQ(compiler.CompilePattern(root, pattern, error), 0);
  ASSERT_EQ(root.GetCount(), 1u);
  // Two alternatives, the bracketed group and "c". Splitting at both bars would give three.
  EXPECT_EQ(root.GetAt(0)->GetCount(), 2u);
}

TEST(WidePattern, ReplaceExpandsTheTemplateForEveryMatch) {
  // Captures are numbered from 0 in the template: in "x=1;" the name is 0 and the number is 1, so
  // "%1%:%0%," writes "1:x,". Text between matches is copied unchanged.
  struct Case {
    const char16_t* subject;
    const char16_t* pattern;
    const char16_t* templ;
    const char16_t* result;
  } cases[] = {
      {u"a12b345", u"(<0-9>*)", u"[%0%]", u"a[12]b[345]"},
      {u"cat concat cat", u"&cat&", u"dog", u"dog condog dog"},
      {u"x=1; y=22;", u"(<a-z>)=(%n);", u"%1%:%0%,", u"1:x, 22:y,"},
      {u"no match", u"zzz", u"!", u"no match"},
      // An empty match moves on by one unit instead of being found again and again.
      {u"ab", u"[x]", u"-", u"-a-b-"},
      // A search that climbs out of a repeated group does not enter the repetition again.
      {u"a1b", u"[<0-9>]* b", u"+", u"a+"},
      // A match that fails where its first element was found moves on as well.
      {u"a b a c", u"a c", u"X", u"a b X"},
      {u"blend end", u"end", u"X", u"blend X"},
  };
  for (const Case& c : cases) {
    EStreamWideString s = Stream(c.subject);
    EWideString result;
    // The result is 0 also when nothing matched; the text then comes out as it went in. A pattern
    // that cannot be compiled gives another value, as checked below.
    EXPECT_EQ(s.ReplacePattern(result, c.pattern, c.templ, 0), 0);
    EXPECT_EQ(Str(result), c.result);
  }
  EStreamWideString s = Stream(u"abc");
  EWideString result;
  EXPECT_NE(s.ReplacePattern(result, u")", u"", 0), 0);
}

TEST(WidePattern, ExpandReplacementSubstitutesCaptures) {
  Captures captures;
  captures.Add(new EWideString(u"x"));
  captures.Add(new EWideString(u"y"));
  // A number between percent signs is replaced by that capture, and by nothing when there is no
  // such capture, so "%9%." leaves ".". A doubled sign gives one, and a sign that starts neither
  // form stays as it is.
  struct Case {
    const char16_t* text;
    const char16_t* expanded;
  } cases[] = {{u"%1%-%0%", u"y-x"}, {u"100%%", u"100%"}, {u"50%", u"50%"},
               {u"%9%.", u"."},      {u"%a%", u"%a%"},    {u"%1", u"%1"}};
  EStreamWideString s;
  for (const Case& c : cases) {
    EWideString text(c.text);
    // The template is expanded in place, so each row needs its own copy.
    EXPECT_EQ(s.ExpandReplacement(text, &captures), 0);
    EXPECT_EQ(Str(text), c.expanded);
  }
}

}  // namespace
