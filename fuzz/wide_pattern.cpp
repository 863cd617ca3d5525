// Compiles the first part of the input as a pattern and matches, searches and replaces it over
// the second part (both UTF-8, split at the first 0 byte).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "text/CodeConv.h"
#include "text/EStreamWideString.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const void* split = std::memchr(text, 0, size);
  std::size_t patternSize = split != nullptr ? static_cast<const char*>(split) - text : size;
  std::size_t subjectStart = split != nullptr ? patternSize + 1 : size;
  EWideString pattern, subject;
  DecodeText(encodingUTF8, pattern, EString(text, static_cast<std::int32_t>(patternSize)));
  DecodeText(encodingUTF8, subject, EString(text + subjectStart, static_cast<std::int32_t>(size - subjectStart)));
  for (int mode : {0, 5, 6}) {
    EStreamWideString stream(subject);
    EStreamWideString::ECaptures captures;
    EString error;
    stream.MatchPattern(pattern.GetText(), &error, &captures);
    stream.SetPosition(0);
    stream.SearchPattern(pattern.GetText(), mode);
    EWideString result;
    stream.ReplacePattern(result, pattern.GetText(), u"<%0%>", mode);
  }
  return 0;
}
