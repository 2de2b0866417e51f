/*
 * Follows the syntax of an AC-3 frame just far enough to know where each block and its mantissas
 * lie, without decoding sound. readBsi() must run first, then readBlock() from block 0 upwards,
 * since coupling, exponents and allocation parameters stay in the Walker for later blocks to
 * reuse. Each block reads its side information, derives the mantissa sizes from it and skips their
 * total. The pointers and start position stay behind for silenceMantissas(), which therefore acts
 * on the last block read. After a false return the state is half updated, and the walk should
 * stop.
 */
#include "blockwalker.h"

#include <algorithm>

namespace tolvek::ac3blocks {
namespace {

// Reads a channel's exponents into c.exponents from bin `first`; false when one leaves 0-24.
bool readChannelExponents(BitReader& r, unsigned strategy, int groups, int absolute, int first, Channel& c) {
  // Strategies 1, 2 and 3 spread each exponent over 1, 2 or 4 bins. Strategy 0 means reuse, and
  // callers do not come here with it.
  const int groupSize = strategy == 3 ? 4 : static_cast<int>(strategy);
  int exponent = absolute;
  int bin = first;
  for (int g = 0; g < groups; ++g) {
    const unsigned grouped = r.get(7);
    // Seven bits hold three base-5 digits, each a change of -2 to +2, so 124 is the largest code.
    // Code 62 splits into 2, 2, 2: no change three times.
    if (grouped >= 125) return false;
    const int deltas[3] = {static_cast<int>(grouped / 25), static_cast<int>(grouped % 25 / 5),
                           static_cast<int>(grouped % 5)};
    for (const int d : deltas) {
      exponent += d - 2;
      if (exponent < 0 || exponent > 24) return false;
      // The last group may reach past the channel's end, as the group count is rounded up; the
      // surplus exponents are stored but not used.
      for (int i = 0; i < groupSize && bin < kBins; ++i) c.exponents[bin++] = static_cast<std::uint8_t>(exponent);
    }
  }
  return true;
}

void readDelta(BitReader& r, DeltaAllocation& d) {
  // The count is sent less one, giving 1 to 8 segments, which the arrays of 8 just hold.
  d.segments = r.get(3) + 1;
  for (unsigned seg = 0; seg < d.segments; ++seg) {
    d.offset[seg] = static_cast<std::uint8_t>(r.get(5));
    d.length[seg] = static_cast<std::uint8_t>(r.get(4));
    d.value[seg] = static_cast<std::uint8_t>(r.get(3));
  }
}

// One mantissa code of a block: where it starts, how long it is, and the code of the same
// length that dequantises to zero. Three bap-1 mantissas share 5 bits, three bap-2 ones 7, two
// bap-4 ones 7, sent where the group's first member is; the symmetric quantisers' middle level
// is zero, as is a two's complement 0.
struct MantissaCode {
  int bits;
  unsigned zero;
};

// The counters run on from channel to channel, because a group begun in one can be completed in
// the next. Each pass over a block therefore needs a fresh object and must ask for every bin in
// the order sent. A group left incomplete at the block's end still costs its full length, already
// counted at its first member.
class MantissaCodes {
 public:
  // The code of the bin with pointer bap, or none (bits 0) for a bin that takes no bits of its own.
  MantissaCode next(unsigned bap) {
    switch (bap) {
      case 0:
        return {0, 0};
      case 1:
        // The zero codes are the middle level in every digit: 1*9 + 1*3 + 1 = 13 for three levels,
        // 2*25 + 2*5 + 2 = 62 for five, and 5*11 + 5 = 60 for eleven.
        return grouped(bap1_, 3, {5, 13});
      case 2:
        return grouped(bap2_, 3, {7, 62});
      case 3:
        return {3, 3};
      case 4:
        return grouped(bap4_, 2, {7, 60});
      case 5:
        return {4, 7};
      default:
        return {kMantissaBits[bap], 0};
    }
  }

 private:
  static MantissaCode grouped(int& member, int members, MantissaCode code) {
    const bool first = member == 0;
    member = (member + 1) % members;
    return first ? code : MantissaCode{0, 0};
  }
  int bap1_ = 0, bap2_ = 0, bap4_ = 0;
};

}  // namespace

bool Walker::readBsi(unsigned bsid) {
  r_.get(32);  // syncword, crc1
  f_.fscod = r_.get(2);
  r_.get(6);  // frmsizecod
  r_.get(5);  // bsid
  r_.get(3);  // bsmod
  f_.acmod = r_.get(3);
  f_.nfchans = kFullBandChannels[f_.acmod];
  // bsid 9 halves and bsid 10 quarters the sample rate, giving shifts of 1 and 2.
  f_.thresholdShift = bsid > 8 ? bsid - 8 : 0;
  // Code 3 is reserved, and would also index past the three columns of the hearing threshold.
  if (f_.fscod > 2) return false;
  if ((f_.acmod & 1) && f_.acmod != 1) r_.get(2);  // cmixlev
  if (f_.acmod & 4) r_.get(2);                     // surmixlev
  if (f_.acmod == 2) r_.get(2);                    // dsurmod
  f_.lfeon = r_.get(1) != 0;
  // Two independent mono programs (acmod 0) each carry their own set of these fields.
  for (int program = 0; program < (f_.acmod == 0 ? 2 : 1); ++program) {
    r_.get(5);                     // dialnorm
    if (r_.get(1)) r_.get(8);      // compre, compr
    if (r_.get(1)) r_.get(8);      // langcode, langcod
    if (r_.get(1)) r_.get(5 + 2);  // audprodie, mixlevel, roomtyp
  }
  r_.get(2);                                    // copyrightb, origbs
  if (r_.get(1)) r_.get(14);                    // timecod1e (or xbsi1e), its fields
  if (r_.get(1)) r_.get(14);                    // timecod2e (or xbsi2e)
  // The length is sent less one, so 0 stands for one byte and 63 for 64.
  if (r_.get(1)) r_.skip(8 * (r_.get(6) + 1));  // addbsie, addbsil, addbsi
  for (Channel& c : ch_) c.delta.mode = 2;
  cpl_.delta.mode = 2;
  return !r_.overrun();
}

bool Walker::readBlock(unsigned block) {
  const bool first = block == 0;
  r_.get(static_cast<int>(2 * f_.nfchans));  // blksw, dithflag
  if (r_.get(1)) r_.get(8);                  // dynrnge, dynrng
  if (f_.acmod == 0 && r_.get(1)) r_.get(8);
  // The order is that of the stream, and each step needs the one before: coupling fixes where
  // coupled channels end, which sets how many exponents are read.
  if (!readCoupling(first) || !readExponents(first) || !readAllocation(first)) return false;
  if (r_.get(1)) r_.skip(8 * r_.get(9));  // skiple, skipl, skipfld
  // Past the limit, fields read as 0, so the sizes must not be computed from them.
  if (r_.overrun()) return false;
  mantissaStart_ = r_.pos();
  allocateChannels();
  std::size_t bits = 0;
  MantissaCodes codes;
  for (unsigned i = 0; i < runCount_; ++i) {
    for (int bin = runs_[i].start; bin < runs_[i].end; ++bin)
      bits += static_cast<std::size_t>(codes.next(runs_[i].bap[bin]).bits);
  }
  r_.skip(bits);
  return !r_.overrun();
}

bool Walker::readCoupling(bool first) {
  const unsigned n = f_.nfchans;
  if (r_.get(1)) {  // cplstre
    couplingInUse_ = r_.get(1) != 0;
    if (couplingInUse_) {
      // Coupling shares one channel between several, so mono and dual mono cannot use it.
      if (f_.acmod < 2) return false;
      for (unsigned c = 0; c < n; ++c) inCoupling_[c] = r_.get(1) != 0;
      phaseFlagsInUse_ = f_.acmod == 2 && r_.get(1);
      const int begin = static_cast<int>(r_.get(4));
      const int endCode = static_cast<int>(r_.get(4));
      // Begin 0 with end code 15 gives 18 subbands, bins 37 to 252; begin 8 with end code 5 gives
      // none and is refused.
      const int subbands = 3 + endCode - begin;
      if (subbands < 1) return false;
      couplingBands_ = subbands;
      // Each set bit merges a subband into the one before it. Coordinates and phase flags are sent
      // per merged band, so this count decides how many bits follow.
      for (int s = 1; s < subbands; ++s) couplingBands_ -= static_cast<int>(r_.get(1));
      cpl_.start = 37 + 12 * begin;
      cpl_.end = 37 + 12 * (endCode + 3);
    } else {
      inCoupling_.fill(false);
    }
  } else if (first) {
    // Block 0 has no earlier block to inherit from, so it must state its coupling; exponents and
    // allocation follow the same rule below.
    return false;
  }
  if (couplingInUse_) {
    bool anyCoordinates = false;
    for (unsigned c = 0; c < n; ++c) {
      if (!inCoupling_[c]) continue;
      if (r_.get(1)) {  // cplcoe
        anyCoordinates = true;
        r_.get(2);  // mstrcplco
        // This can be up to 144 bits, more than get() can return; just the advance matters here.
        r_.get(8 * couplingBands_);
      }
    }
    if (phaseFlagsInUse_ && anyCoordinates) r_.get(couplingBands_);
  }
  if (f_.acmod == 2 && r_.get(1)) {  // rematstr
    const int begin = (cpl_.start - 37) / 12;
    // Coupling that starts low leaves fewer rematrixing bands below it: 2 flags when it begins at
    // subband 0, 3 at 1 or 2, otherwise 4. Without coupling cpl_.start may be unset or old, so
    // begin is ignored.
    r_.get(!couplingInUse_ || begin > 2 ? 4 : begin > 0 ? 3 : 2);
  }
  return true;
}

bool Walker::readExponents(bool first) {
  const unsigned n = f_.nfchans;
  unsigned couplingStrategy = 0;
  if (couplingInUse_) couplingStrategy = r_.get(2);
  std::array<unsigned, kMaxChannels> strategy{};
  for (unsigned c = 0; c < n; ++c) strategy[c] = r_.get(2);
  const unsigned lfeStrategy = f_.lfeon ? r_.get(1) : 0;
  if (first && (std::any_of(strategy.begin(), strategy.begin() + n, [](unsigned s) { return s == 0; }) ||
                (f_.lfeon && lfeStrategy == 0)))
    return false;
  if (couplingInUse_ && couplingStrategy == 0 && !couplingHadExponents_) return false;
  for (unsigned c = 0; c < n; ++c) {
    if (strategy[c] == 0) {
      if (!hadExponents_[c]) return false;
      continue;
    }
    if (inCoupling_[c]) {
      // A coupled channel sends its own bins just up to where the coupling channel takes over, and
      // so has no bandwidth field.
      ch_[c].end = cpl_.start;
    } else {
      const unsigned bandwidth = r_.get(6);
      // Bandwidth 60 ends at bin 253, the end of the last band.
      if (bandwidth > 60) return false;
      ch_[c].end = static_cast<int>(73 + 3 * bandwidth);
    }
  }
  if (couplingInUse_ && couplingStrategy != 0) {
    const int groupSize = couplingStrategy == 3 ? 4 : static_cast<int>(couplingStrategy);
    // A reference for the first change, not the exponent of any bin. Doubled it can be as high as
    // 30, so the first change may have to bring it back to 24 or below.
    const int absolute = static_cast<int>(r_.get(4)) << 1;
    if (!readChannelExponents(r_, couplingStrategy, (cpl_.end - cpl_.start) / (3 * groupSize), absolute,
                              cpl_.start, cpl_))
      return false;
    couplingHadExponents_ = true;
  }
  for (unsigned c = 0; c < n; ++c) {
    if (strategy[c] == 0) continue;
    const int groupSize = strategy[c] == 3 ? 4 : static_cast<int>(strategy[c]);
    // Bin 0 has the absolute exponent, so the groups cover end - 1 bins, rounded up. With end 76
    // and 4 bins per exponent, 84 / 12 = 7 groups cover 84 bins where 75 are needed.
    const int groups = (ch_[c].end + 3 * groupSize - 4) / (3 * groupSize);
    const int absolute = static_cast<int>(r_.get(4));
    ch_[c].exponents[0] = static_cast<std::uint8_t>(absolute);
    if (!readChannelExponents(r_, strategy[c], groups, absolute, 1, ch_[c])) return false;
    r_.get(2);  // gainrng
    hadExponents_[c] = true;
  }
  if (lfeStrategy) {
    const int absolute = static_cast<int>(r_.get(4));
    lfe_.exponents[0] = static_cast<std::uint8_t>(absolute);
    // Two groups of three after the absolute exponent make the LFE channel's 7 bins.
    if (!readChannelExponents(r_, 1, 2, absolute, 1, lfe_)) return false;
    lfe_.end = 7;
  }
  return true;
}

bool Walker::readAllocation(bool first) {
  const unsigned n = f_.nfchans;
  if (r_.get(1)) {  // baie
    // The decays are per band, so they shrink with the sample rate as the threshold index does.
    alloc_.slowDecay = kSlowDecay[r_.get(2)] >> f_.thresholdShift;
    alloc_.fastDecay = kFastDecay[r_.get(2)] >> f_.thresholdShift;
    alloc_.slowGain = kSlowGain[r_.get(2)];
    alloc_.dbPerBit = kDbPerBit[r_.get(2)];
    alloc_.floor = kFloor[r_.get(3)];
  } else if (first) {
    return false;
  }
  if (r_.get(1)) {  // snroffste
    alloc_.coarseSnr = static_cast<int>(r_.get(6));
    auto fine = [this](Channel& c) {
      c.fineSnr = static_cast<int>(r_.get(4));
      c.fastGain = kFastGain[r_.get(3)];
    };
    // The coupling channel comes first here, although its mantissas follow those of the first
    // coupled channel.
    if (couplingInUse_) fine(cpl_);
    for (unsigned c = 0; c < n; ++c) fine(ch_[c]);
    if (f_.lfeon) fine(lfe_);
  } else if (first) {
    return false;
  }
  if (couplingInUse_ && r_.get(1)) {  // cplleake
    alloc_.couplingFastLeak = static_cast<int>(r_.get(3));
    alloc_.couplingSlowLeak = static_cast<int>(r_.get(3));
  }
  if (r_.get(1)) {  // deltbaie
    // All the modes come before any segments, so they need separate loops. Mode 3 is reserved. A
    // later block without this information keeps the modes and segments it inherits.
    if (couplingInUse_) cpl_.delta.mode = r_.get(2);
    for (unsigned c = 0; c < n; ++c) ch_[c].delta.mode = r_.get(2);
    if (couplingInUse_ && cpl_.delta.mode == 1) readDelta(r_, cpl_.delta);
    for (unsigned c = 0; c < n; ++c) {
      if (ch_[c].delta.mode == 1) readDelta(r_, ch_[c].delta);
    }
    if (cpl_.delta.mode == 3 && couplingInUse_) return false;
    for (unsigned c = 0; c < n; ++c) {
      if (ch_[c].delta.mode == 3) return false;
    }
  } else if (first) {
    for (unsigned c = 0; c < n; ++c) ch_[c].delta.mode = 2;
    cpl_.delta.mode = 2;
  }
  return true;
}

void Walker::allocateChannels() {
  // Every channel's, the coupling channel's after the first coupled one, the LFE's.
  runCount_ = 0;
  const auto add = [this](const Channel& c, int start, bool coupling, bool lfe) {
    // Five channels, the coupling channel and the LFE fill the seven runs at most.
    MantissaRun& run = runs_[runCount_++];
    allocate(f_, alloc_, c, coupling, lfe, run.bap);
    run.start = start;
    run.end = c.end;
  };
  bool couplingAdded = false;
  for (unsigned c = 0; c < f_.nfchans; ++c) {
    add(ch_[c], 0, false, false);
    if (couplingInUse_ && inCoupling_[c] && !couplingAdded) {
      add(cpl_, cpl_.start, true, false);
      couplingAdded = true;
    }
  }
  if (f_.lfeon) add(lfe_, 0, false, true);
}

// Repeats the count made in readBlock(), so out must have the frame's own bit layout. Codes keep
// their length, and nothing after them moves.
void Walker::silenceMantissas(std::vector<std::uint8_t>& out, std::size_t fromBit, std::size_t toBit) const {
  std::size_t at = mantissaStart_;
  MantissaCodes codes;
  for (unsigned i = 0; i < runCount_; ++i) {
    for (int bin = runs_[i].start; bin < runs_[i].end; ++bin) {
      const MantissaCode code = codes.next(runs_[i].bap[bin]);
      const std::size_t end = at + static_cast<std::size_t>(code.bits);
      // A code touched in part is replaced whole: with 7 bits at 100 and a range from 104, writing
      // starts at bit 100. For a grouped code this silences every member, even one in another
      // channel.
      if (code.bits > 0 && end > fromBit && at < toBit) {
        BitWriter w(out, at);
        w.put(code.zero, code.bits);
      }
      at = end;
    }
  }
}

}  // namespace tolvek::ac3blocks
