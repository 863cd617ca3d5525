// NAVIK-N streams written by a separate implementation from the format's description: our
// encoders must write the same bytes, and both decoders must give the inputs back from them.
#include <gtest/gtest.h>

#include "CodecSupport.h"
#include "StreamSupport.h"
#include "tests/support/Capture.h"

namespace {

using codectest::Bytes;

const char* const goldenInputs[] = {
    "empty.bin",   "one-byte.bin",     "abab.txt",    "zeros.bin", "noise.bin",
    "text-en.txt", "text-ja-sjis.txt", "records.bin", "mixed.bin",
};

struct Golden {
  Bytes input;
  Bytes stream;
};

Golden Load(const std::string& name) {
  return {codectest::ReadFile(qartest::DataPath("navikn/" + name)),
          codectest::ReadFile(qartest::DataPath("navikn/" + name + ".nvn"))};
}

TEST(NAVIKNGolden, EncodersWriteTheGoldenBytes) {
  for (const char* name : goldenInputs) {
    const Golden golden = Load(name);
    // A file that cannot be read comes back empty, and so does a failed encode. Stopping here
    // keeps two empty results from being taken for a match.
    ASSERT_FALSE(golden.stream.empty()) << "missing " << name;
    EXPECT_EQ(codectest::Encode(golden.input), golden.stream) << name;
    // Where the input is split must leave no trace in the stream, in either form of the encoder.
    EXPECT_EQ(codectest::Encode(golden.input, 1000), golden.stream) << name << " in pieces of 1000";
    EXPECT_EQ(streamtest::StreamEncode(golden.input), golden.stream) << name << " (stream form)";
    EXPECT_EQ(streamtest::StreamEncode(golden.input, 4093), golden.stream) << name << " (stream form, pieces)";
  }
}

TEST(NAVIKNGolden, BothDecodersGiveTheInputsBack) {
  for (const char* name : goldenInputs) {
    const Golden golden = Load(name);
    ASSERT_FALSE(golden.stream.empty()) << "missing " << name;
    // The plain length comes from the input file and is handed to the decoder. A decoder that
    // stops early gives a shorter result, so the comparison covers length and content.
    EXPECT_EQ(codectest::Decode(golden.stream, golden.input.size()), golden.input) << name;
    EXPECT_EQ(streamtest::StreamDecode(golden.stream, golden.input.size(), 777), golden.input) << name;
  }
}

}  // namespace
