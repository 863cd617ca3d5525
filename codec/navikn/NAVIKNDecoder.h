#pragma once
// NAVIK-N decoding over any bit source: the arithmetic decoder, literals through the context
// tree, runs and copies out of the window, and the end marker.
//
// One implementation, several bit sources. A source is a class with
//   bool Renormalise(std::uint32_t& code, std::uint32_t& range);
//       doubles `range` until its bit 15 is set, shifting as many input bits into `code`
//       (most significant first); false when the symbol must fail for want of input.
// A decoder keeps a NAVIKNDecoder<Source> and passes its source to Setup and Decode; the file
// context (NAVIKDecodeContext) is one such user, a stream decoder over a bit reader another.
// The file context keeps the code value at full width, the stream form at 16 bits; with a
// range of at least 2^15 the stream form's quotient stays below 2^15, so reducing it to 16
// bits, as that form does, never changes it and both share one search.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "codec/navikn/NAVIKNState.h"

template <typename Source>
class NAVIKNDecoder {
 public:
  explicit NAVIKNDecoder(const NAVIKAllocator& allocator) : state_(allocator) {}

  // Prepares a stream whose first 32 bits are `code`; false when the tables cannot be had.
  bool Setup(std::uint32_t code) {
    code_ = code;
    range_ = 0xFFFF;
    copyCount_ = 0;
    copySource_ = 0;
    ended_ = false;
    failed_ = false;
    ready_ = state_.Reset();
    return ready_;
  }

  // Decodes up to `bytes` bytes into `buffer`; fewer only at the end marker or when the input
  // ends or is damaged. After the end marker or a symbol that could not be decoded every call
  // returns 0.
  std::uint32_t Decode(std::uint8_t* buffer, std::uint32_t bytes, Source& source) {
    if (ended_ || failed_ || !ready_) return 0;
    std::uint32_t done = 0;
    NAVIKSymbolModel* pending = nullptr;  // a literal's model whose update is still to apply
    std::uint32_t pendingIndex = 0;
    while (done < bytes) {
      if (copyCount_ > 0) {
        const std::uint32_t n = std::min(static_cast<std::uint32_t>(copyCount_), bytes - done);
        copySource_ = state_.EmitReference(buffer + done, n, copySource_);
        done += n;
        copyCount_ -= static_cast<std::int32_t>(n);
        continue;
      }
      std::uint32_t depth;
      NAVIKSymbolModel* model = state_.Walk(&depth);
      // The last literal's model update waits until this walk has started: the walk's chain
      // of loads through the pool then runs while the update's branches settle.
      if (pending != nullptr) pending->Update(pendingIndex);
      pending = nullptr;
      NAVIKSymbolModel* coded = model;
      std::uint32_t i = 0;
      int s = DecodeIndex(*model, source, &i);
      if (s == failed) return done;
      if (s == NAVIKSymbolModel::escapeSymbol && model != &state_.Root()) {
        model->Update(i);
        coded = &state_.Root();
        s = DecodeIndex(*coded, source, &i);
        if (s == failed) return done;
        // A well-formed stream never escapes to a symbol the deeper model holds, so a full
        // model means damage: the stream cannot be decoded further.
        if (s != NAVIKSymbolModel::escapeSymbol && !model->Append(static_cast<std::int16_t>(s))) {
          coded->Update(i);
          ended_ = true;
          return done;
        }
      }
      if (s == NAVIKSymbolModel::escapeSymbol) {
        coded->Update(i);
        if (!ReadReference(source)) return done;
        continue;
      }
      // An update that halves the model halves its child counters too, which must happen
      // before the literal is counted.
      if (coded->UpdateHalves()) {
        coded->Update(i);
      } else {
        pending = coded;
        pendingIndex = i;
      }
      const std::uint8_t b = static_cast<std::uint8_t>(s);
      state_.Emit(b);
      buffer[done++] = b;
      if (state_.CountChild(model, depth, b)) {
        // The new model is seeded from the counted one as updated.
        if (pending == model) {
          pending->Update(pendingIndex);
          pending = nullptr;
        }
        state_.AddChild(*model, depth);
      }
    }
    if (pending != nullptr) pending->Update(pendingIndex);
    return done;
  }

  bool Ended() const { return ended_; }
  bool Failed() const { return failed_; }
  const NAVIKNState& State() const { return state_; }

 private:
  static constexpr int failed = INT_MIN;

  // The back-reference header: distance symbol (the escape ends the stream), then the length.
  bool ReadReference(Source& source) {
    const int distance = DecodeValue(state_.DistanceModel(), source);
    if (distance < 0) {
      ended_ = true;
      return false;
    }
    const int length = DecodeValue(distance == 0 ? state_.RunLengthModel() : state_.CopyLengthModel(), source);
    if (length < 0) return false;
    copyCount_ = length;
    copySource_ =
        distance == 0 ? -1 : static_cast<std::int32_t>(state_.CopySource(static_cast<std::uint32_t>(distance)));
    return true;
  }

  // The symbol of the next coded entry of `model` (updating the model), or `failed`. A failure
  // leaves the registers in no usable state (the range may be 0), so the decoder stays failed.
  int DecodeValue(NAVIKSymbolModel& model, Source& source) {
    std::uint32_t i;
    const int symbol = DecodeIndex(model, source, &i);
    if (symbol != failed) model.Update(i);
    return symbol;
  }

  // As DecodeValue, leaving the update of entry `*index` to the caller.
  int DecodeIndex(NAVIKSymbolModel& model, Source& source, std::uint32_t* index) {
    const std::uint32_t total = model.total;
    const std::uint32_t scaled = code_ * total;
    // The frequencies of the valid entries sum to the total, so a quotient below it is found
    // among them; a larger one is a code value outside the model's range.
    if (scaled >= total * range_) return Fail();
    std::uint32_t cumulative;
    const std::uint32_t i = model.Search(scaled, range_, &cumulative);
    code_ -= (cumulative * range_ + total - 1) / total;
    range_ = model.entries[i].frequency * range_ / total;
    if (range_ == 0 || !source.Renormalise(code_, range_)) return Fail();
    *index = i;
    return model.entries[i].symbol;
  }

  int Fail() {
    failed_ = true;
    return failed;
  }

  NAVIKNState state_;
  std::uint32_t code_ = 0;
  std::uint32_t range_ = 0xFFFF;
  std::int32_t copyCount_ = 0;
  std::int32_t copySource_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  bool ready_ = false;
};
