#pragma once
// A UTF-16 text with a read position: text-file loading in any of the library's encodings, a
// small tokenizer (blanks, words, tokens, quoted runs, numbers) and a pattern engine. A pattern
// (a usage) compiles into a tree of EUsage elements that can be matched at the position,
// searched for, and used to replace matches through a template with captured parts.
#include <cstdint>

#include "text/EPtrArray.h"
#include "text/EString.h"
#include "text/EWideString.h"

class QARFileObject;

class EStreamWideString : public EWideString {
  QAR_DECLARE_CLASS()

 public:
  // Captured texts, in the order of their "(" in the pattern.
  using ECaptures = EObjArray<EWideString>;

  // One compiled pattern element (text/WidePattern.h).
  class EUsage;

  EStreamWideString();
  explicit EStreamWideString(const EWideString& text);
  EStreamWideString(const EStreamWideString& other) = default;
  EStreamWideString& operator=(const EStreamWideString& other) = default;
  ~EStreamWideString() override = default;

  // The text becomes one 0 unit; position 0.
  virtual void ResetText();
  // Reads the rest of `file` and decodes it: by name when `encodingName` is given, else by a
  // UTF-16 byte-order mark or by detection; undecodable bytes go through the system code page.
  virtual int LoadText(QARFileObject& file, const char* encodingName);
  // The rest of the file in the system code page; 1 on a short read.
  virtual int LoadAnsiText(QARFileObject& file);
  // The rest of the file as UTF-16 units; 1 on a short read.
  virtual int LoadUTF16Text(QARFileObject& file);

  // Advances over units up to 32; true when the end is reached.
  virtual bool SkipSpace();
  // Advances past the next line break (CR LF and LF CR count as one); true at the end.
  virtual bool SkipLine();
  virtual void SkipToSpace();
  // Advances to the next unit c without consuming it.
  virtual void SkipToChar(char16_t c, int mode = 0);
  // Advances over one token; kind 0 a name, 1 a run of separators, 2 a single-character
  // token, -1 at the end.
  virtual void ScanToken(int& kind);
  virtual void ScanToken();
  // After blanks, the units up to the next blank.
  virtual EWideString ReadWord();
  // The units up to the next c, which is consumed.
  virtual EWideString ReadUpTo(char16_t c, int mode = 0);
  // After blanks, one token; kind -1 and empty at the end.
  virtual EWideString ReadToken(int* kind = nullptr);
  // The radix of the number at the position (0 plain decimal, 2, 8, 10, 16), -1 when there is
  // none; the position is kept.
  virtual int DetectNumber();
  // radix 0 detects it; a suffix letter B, H, O or T is consumed.
  virtual double ReadReal(int radix = 0);
  virtual std::int64_t ReadInteger(int radix = 0);

  // Matches `pattern` at the position: null on success, else the message. With `error` the
  // detailed message goes there and the result points at it, valid while `error` is unchanged.
  // The position moves past the match only on success.
  virtual const char* MatchPattern(const char16_t* pattern, EString* error, ECaptures* captures);
  // Where the pattern can start matching from the position, or -1 (also for a bad pattern).
  virtual int SearchPattern(const char16_t* pattern, int mode);
  // `result` := the text from the position with every match of `pattern` replaced by the
  // expanded template; non-zero for a bad pattern.
  virtual int ReplacePattern(EWideString& result, const char16_t* pattern, const char16_t* templ, int mode);
  // Replaces each "%N%" of `text` with capture N and "%%" with "%".
  virtual int ExpandReplacement(EWideString& text, const ECaptures* captures);
  virtual const char* MatchElement(EUsage& element, EString* error, ECaptures* captures);
  virtual const char* MatchSequence(EUsage& element, std::int32_t index, EString* error, ECaptures* captures);
  virtual int FindNext(EUsage& element, std::int32_t index, int mode);
  virtual int FindElement(EUsage& parent, std::int32_t index, EUsage& element, int mode);
  // Appends the elements of the pattern (from its position) to `root`; 1 with the message in
  // `error` for a malformed pattern.
  virtual int CompilePattern(EUsage& root, EStreamWideString& pattern, EString& error);

  // The next unit, advancing; 0 at the end.
  char16_t GetChar() { return position_ < length_ ? buffer_[position_++] : 0; }
  char16_t PeekChar() const { return position_ < length_ ? buffer_[position_] : 0; }
  // After blanks, consumes and returns the next unit when it is one of `units`, else 0.
  char16_t Accept(const char16_t* units);

  // A text as part of a message: UTF-8, like the library's own message texts, whatever the
  // system code page.
  static EString MessageText(const EWideString& text);

  std::uint32_t GetPosition() const { return position_; }
  void SetPosition(std::uint32_t position) { position_ = position < length_ ? position : length_; }
  bool AtEnd() const { return position_ >= length_; }

 protected:
  static bool InSet(const std::uint32_t set[4], char16_t c) { return c < 128 && ((set[c >> 5] >> (c & 31)) & 1) != 0; }
  bool IsSeparator(char16_t c) const { return InSet(separators_, c); }
  bool IsSingle(char16_t c) const { return InSet(singles_, c); }
  // Whether unit c continues a name after its first unit.
  virtual bool ContinuesName(char16_t c) const { return c >= 128 || !IsSeparator(c); }

  std::uint32_t position_ = 0;
  std::uint32_t separators_[4];
  std::uint32_t singles_[4];

 private:
  // Decodes `bytes` by encoding index, falling back to the system code page.
  void DecodeLoaded(const EString& bytes, int encoding);
  const char* MatchChoice(EUsage& choice, EString* error, ECaptures* captures);
  // Moves a failed search on: a token and the blanks after it, or one unit.
  void StepSearch(bool byToken);
  // What ReadReal and ReadInteger read before the digits: the radix (0 detects it, a number
  // without a suffix being decimal), the blanks and a sign. False when no number follows.
  bool ReadNumberStart(int& radix, bool& negative);
  // After the digits: a suffix letter B, H, O or T is consumed.
  void SkipRadixSuffix();
};
