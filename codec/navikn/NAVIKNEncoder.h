#pragma once
// NAVIK-N encoding into any bit sink: the parse (copy and run search, whole-bit cost
// comparison), the arithmetic encoder with carry handling, and the final flush.
//
// One implementation of the choices, several bit sinks. A sink is a class with
//   void PutBits(std::uint32_t n, std::uint32_t value);
//       writes the top n bits (1..32) of `value`, bit 31 first.
// An encoder keeps a NAVIKNEncoder<Sink> and passes its sink to Encode and Finish, then
// flushes the sink's partial word itself; the file context (NAVIKEncodeContext) is one such
// user, a stream encoder over a bit writer another.
//
// The parse looks up to 255 bytes ahead. Input is held back until that much is known (or
// Finish says that no more comes), so any split of the input into calls produces exactly the
// bits of one call with the whole input.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codec/navikn/NAVIKNState.h"

// The parse's option bits, the same for every sink: search copies (on after setup), search runs.
struct NAVIKNOptions {
  enum : std::uint32_t { searchCopies = 0x1, searchRuns = 0x2 };
};

template <typename Sink>
class NAVIKNEncoder : public NAVIKNOptions {
 public:
  static constexpr std::uint32_t maximumLength = 255;

  explicit NAVIKNEncoder(const NAVIKAllocator& allocator) : state_(allocator) {}

  bool Setup() {
    low_ = 0;
    range_ = 0xFFFF;
    carry_ = 0;
    pending_ = -1;
    options_ = searchCopies;
    held_ = 0;
    ready_ = state_.Reset();
    return ready_;
  }

  void SetOptions(std::uint32_t options) { options_ = options; }
  std::uint32_t Options() const { return options_; }

  // Takes all `bytes`; what the parse still needs to look past stays held for the next call.
  void Encode(const std::uint8_t* data, std::uint32_t bytes, Sink& sink) {
    if (!ready_) return;
    while (bytes > 0) {
      if (held_ == 0 && bytes > maximumLength) {
        const std::uint32_t used = Parse(data, bytes, false, sink);
        data += used;
        bytes -= used;
      }
      const std::uint32_t take = std::min<std::uint32_t>(bytes, sizeof heldBytes_ - held_);
      std::memcpy(heldBytes_ + held_, data, take);
      held_ += take;
      data += take;
      bytes -= take;
      const std::uint32_t used = Parse(heldBytes_, held_, false, sink);
      held_ -= used;
      std::memmove(heldBytes_, heldBytes_ + used, held_);
    }
  }

  // Codes the held input and the arithmetic coder's last bits. The sink's own partial word is
  // the caller's to flush.
  void Finish(Sink& sink) {
    if (!ready_) return;
    Parse(heldBytes_, held_, true, sink);
    held_ = 0;
    if (pending_ >= 0) {
      sink.PutBits(1, 0);
      PutOnes(static_cast<std::uint32_t>(pending_), sink);
    }
    pending_ = -1;
    sink.PutBits(16, carry_ << 16);
    sink.PutBits(16, low_ << 16);
  }

  const NAVIKNState& State() const { return state_; }

 private:
  static constexpr std::uint32_t unaffordable = UINT32_MAX;

  // Codes steps from `data` while a full look-ahead is known (or, at the end, while input is
  // left); returns the bytes consumed.
  std::uint32_t Parse(const std::uint8_t* data, std::uint32_t bytes, bool final, Sink& sink) {
    std::uint32_t at = 0;
    while (at < bytes && (final || bytes - at > maximumLength)) at += Step(data + at, bytes - at, sink);
    return at;
  }

  // Codes one literal or one back-reference at `input`; returns the bytes it covers.
  std::uint32_t Step(const std::uint8_t* input, std::uint32_t left, Sink& sink) {
    std::uint32_t depth;
    NAVIKSymbolModel* model = state_.Walk(&depth);
    NAVIKSymbolModel& root = state_.Root();
    const std::uint8_t last = state_.LastByte();
    const std::uint32_t limit = std::min(left, maximumLength);

    std::uint32_t run = 0;
    if (options_ & searchRuns)
      while (run < limit && input[run] == last) ++run;

    std::uint32_t best = 0;
    std::uint32_t bestDistance = 0;
    if (options_ & searchCopies) {
      const NAVIKOccurrence& record = state_.Occurrence(last);
      const std::uint32_t position = state_.Position();
      // Once a match fills the limit no later candidate can be strictly longer.
      for (std::uint32_t f = 1; f <= maximumLength && best < limit; ++f) {
        const std::uint32_t p = record.position[(record.next - f) & 255];
        if (state_.WindowByte(p) != last) break;  // a stale occurrence ends the search
        const std::uint32_t available = (position - p - 1) & NAVIKNState::windowMask;
        const std::uint32_t most = std::min(limit, available);
        // Only a longer match counts, so the byte just past the best length decides first.
        if (most <= best || state_.WindowByte(p + 1 + best) != input[best]) continue;
        std::uint32_t length = 0;
        while (length < most && input[length] == state_.WindowByte(p + 1 + length)) ++length;
        if (length > best) {
          best = length;
          bestDistance = f;
        }
      }
    }

    if (best >= 2 || run >= 2) {
      std::uint32_t escape = Bits(*model, NAVIKSymbolModel::escapeSymbol);
      if (model != &root) escape += Bits(root, NAVIKSymbolModel::escapeSymbol);
      const std::uint32_t copyCost = best >= 2
                                         ? Bits(state_.DistanceModel(), static_cast<std::int16_t>(bestDistance)) +
                                               Bits(state_.CopyLengthModel(), static_cast<std::int16_t>(best)) + escape
                                         : unaffordable;
      const std::uint32_t runCost =
          run >= 2
              ? Bits(state_.DistanceModel(), 0) + Bits(state_.RunLengthModel(), static_cast<std::int16_t>(run)) + escape
              : unaffordable;
      const bool useRun = runCost <= copyCost;
      const std::uint32_t length = useRun ? run : best;
      const std::uint32_t cost = useRun ? runCost : copyCost;
      if (!LiteralsCheaper(input, length, cost)) {
        EncodeValue(*model, NAVIKSymbolModel::escapeSymbol, sink);
        if (model != &root) EncodeValue(root, NAVIKSymbolModel::escapeSymbol, sink);
        const std::uint32_t distance = useRun ? 0 : bestDistance;
        EncodeValue(state_.DistanceModel(), static_cast<std::int16_t>(distance), sink);
        EncodeValue(useRun ? state_.RunLengthModel() : state_.CopyLengthModel(), static_cast<std::int16_t>(length),
                    sink);
        for (std::uint32_t k = 0; k < length; ++k) state_.Emit(input[k]);
        return length;
      }
    }

    const std::uint8_t c = input[0];
    state_.Emit(c);
    std::uint32_t cumulative;
    const int index = model->Find(c, &cumulative);
    if (index >= 0) {
      EncodeSymbol(*model, static_cast<std::uint32_t>(index), cumulative, sink);
    } else {
      EncodeValue(*model, NAVIKSymbolModel::escapeSymbol, sink);
      EncodeValue(root, c, sink);
      model->Append(c);
    }
    state_.Grow(model, depth, c);
    return 1;
  }

  // Whether coding `length` input bytes as literals is estimated below `cost` bits. The models
  // are only read; the walk follows a copy of the history.
  bool LiteralsCheaper(const std::uint8_t* input, std::uint32_t length, std::uint32_t cost) const {
    std::uint32_t history = state_.History();
    std::uint32_t sum = 0;
    for (std::uint32_t k = 0; k < length; ++k) {
      std::uint32_t depth;
      const NAVIKSymbolModel* model = state_.WalkFrom(history, &depth);
      std::uint32_t cumulative;
      const int index = model->Find(input[k], &cumulative);
      if (index >= 0) sum += model->Bits(static_cast<std::uint32_t>(index));
      else sum += Bits(*model, NAVIKSymbolModel::escapeSymbol) + Bits(state_.Root(), input[k]);
      if (sum >= cost) return false;  // the sum only grows
      history = NAVIKNState::Enter(history, input[k]);
    }
    return true;
  }

  // Cost of the first entry of `model` holding `symbol` (always present where it is asked).
  static std::uint32_t Bits(const NAVIKSymbolModel& model, std::int16_t symbol) {
    std::uint32_t cumulative = 0;
    const int index = model.Find(symbol, &cumulative);
    return model.Bits(static_cast<std::uint32_t>(index));
  }

  void EncodeValue(NAVIKSymbolModel& model, std::int16_t symbol, Sink& sink) {
    std::uint32_t cumulative = 0;
    const int index = model.Find(symbol, &cumulative);
    EncodeSymbol(model, static_cast<std::uint32_t>(index), cumulative, sink);
  }

  void EncodeSymbol(NAVIKSymbolModel& model, std::uint32_t index, std::uint32_t cumulative, Sink& sink) {
    const std::uint32_t total = model.total;
    low_ += (cumulative * range_ + total - 1) / total;
    range_ = range_ * model.entries[index].frequency / total;
    if (low_ & 0x10000) {
      // The carry reaches the held bits: the held 0 becomes 1, the held 1s become 0s.
      ++carry_;
      if (carry_ & 0x10000) {
        sink.PutBits(1, 0x80000000u);
        --pending_;
        while (pending_ > 0) {
          const std::uint32_t k = std::min<std::uint32_t>(static_cast<std::uint32_t>(pending_), 16);
          sink.PutBits(k, 0);
          pending_ -= static_cast<std::int32_t>(k);
        }
        carry_ &= 0xFFFF;
      }
      low_ &= 0xFFFF;
    }
    while (!(range_ & 0x8000)) {
      const std::uint32_t l = low_;
      const std::uint32_t q = carry_;
      low_ = l << 1;
      range_ <<= 1;
      carry_ = (q << 1) | ((l >> 15) & 1);
      if (q & 0x8000) {
        ++pending_;
      } else {
        if (pending_ >= 0) {
          sink.PutBits(1, 0);
          PutOnes(static_cast<std::uint32_t>(pending_), sink);
        }
        pending_ = 0;
      }
    }
    low_ &= 0xFFFF;
    carry_ &= 0xFFFF;
    model.Update(index);
  }

  static void PutOnes(std::uint32_t n, Sink& sink) {
    while (n > 0) {
      const std::uint32_t k = std::min<std::uint32_t>(n, 16);
      sink.PutBits(k, 0xFFFFFFFFu);
      n -= k;
    }
  }

  NAVIKNState state_;
  std::uint32_t low_ = 0;
  std::uint32_t range_ = 0xFFFF;
  std::uint32_t carry_ = 0;    // the last 16 bits shifted out of low_
  std::int32_t pending_ = -1;  // -1: no bit held; n >= 0: a held 0 followed by n held 1s
  std::uint32_t options_ = searchCopies;
  bool ready_ = false;
  // Input held back for the look-ahead of the parse.
  std::uint8_t heldBytes_[2 * maximumLength];
  std::uint32_t held_ = 0;
};
