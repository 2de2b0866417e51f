#include "audioblocks.h"

#include <algorithm>

#include "crc16.h"
#include "frame.h"
#include "silentframe.h"

namespace tolvek {
namespace {

constexpr unsigned kFullBandChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr int kMaxChannels = 5;
constexpr int kBins = 256;
constexpr int kBands = 50;

// The bit allocation's tables, as the format defines them.
constexpr std::uint8_t kBandSizes[kBands] = {1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  1,  1,  1, 1,
                                             1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  1,  3,  3,  3,  3,  3, 3,
                                             3, 6, 6, 6, 6, 6, 6, 12, 12, 12, 12, 24, 24, 24, 24, 24};
constexpr std::uint8_t kLogAdd[260] = {
    0x40, 0x3f, 0x3e, 0x3d, 0x3c, 0x3b, 0x3a, 0x39, 0x38, 0x37, 0x36, 0x35, 0x34, 0x34, 0x33, 0x32, 0x31, 0x30,
    0x2f, 0x2f, 0x2e, 0x2d, 0x2c, 0x2c, 0x2b, 0x2a, 0x29, 0x29, 0x28, 0x27, 0x26, 0x26, 0x25, 0x24, 0x24, 0x23,
    0x23, 0x22, 0x21, 0x21, 0x20, 0x20, 0x1f, 0x1e, 0x1e, 0x1d, 0x1d, 0x1c, 0x1c, 0x1b, 0x1b, 0x1a, 0x1a, 0x19,
    0x19, 0x18, 0x18, 0x17, 0x17, 0x16, 0x16, 0x15, 0x15, 0x15, 0x14, 0x14, 0x13, 0x13, 0x13, 0x12, 0x12, 0x12,
    0x11, 0x11, 0x11, 0x10, 0x10, 0x10, 0x0f, 0x0f, 0x0f, 0x0e, 0x0e, 0x0e, 0x0d, 0x0d, 0x0d, 0x0d, 0x0c, 0x0c,
    0x0c, 0x0c, 0x0b, 0x0b, 0x0b, 0x0b, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x09, 0x09, 0x09, 0x09, 0x09, 0x08, 0x08,
    0x08, 0x08, 0x08, 0x08, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06,
    0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,
    0x04, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x02, 0x02, 0x02,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
// The hearing threshold by band, for 48, 44.1 and 32 kHz.
constexpr std::uint16_t kHearingThreshold[kBands][3] = {
    {0x04d0, 0x04f0, 0x0580}, {0x04d0, 0x04f0, 0x0580}, {0x0440, 0x0460, 0x04b0}, {0x0400, 0x0410, 0x0450},
    {0x03e0, 0x03e0, 0x0420}, {0x03c0, 0x03d0, 0x03f0}, {0x03b0, 0x03c0, 0x03e0}, {0x03b0, 0x03b0, 0x03d0},
    {0x03a0, 0x03b0, 0x03c0}, {0x03a0, 0x03a0, 0x03b0}, {0x03a0, 0x03a0, 0x03b0}, {0x03a0, 0x03a0, 0x03b0},
    {0x03a0, 0x03a0, 0x03a0}, {0x0390, 0x03a0, 0x03a0}, {0x0390, 0x0390, 0x03a0}, {0x0390, 0x0390, 0x03a0},
    {0x0380, 0x0390, 0x03a0}, {0x0380, 0x0380, 0x03a0}, {0x0370, 0x0380, 0x03a0}, {0x0370, 0x0380, 0x03a0},
    {0x0360, 0x0370, 0x0390}, {0x0360, 0x0370, 0x0390}, {0x0350, 0x0360, 0x0390}, {0x0350, 0x0360, 0x0390},
    {0x0340, 0x0350, 0x0380}, {0x0340, 0x0350, 0x0380}, {0x0330, 0x0340, 0x0380}, {0x0320, 0x0340, 0x0370},
    {0x0310, 0x0320, 0x0360}, {0x0300, 0x0310, 0x0350}, {0x02f0, 0x0300, 0x0340}, {0x02f0, 0x02f0, 0x0330},
    {0x02f0, 0x02f0, 0x0320}, {0x02f0, 0x02f0, 0x0310}, {0x0300, 0x02f0, 0x0300}, {0x0310, 0x0300, 0x02f0},
    {0x0340, 0x0320, 0x02f0}, {0x0390, 0x0350, 0x02f0}, {0x03e0, 0x0390, 0x0300}, {0x0420, 0x03e0, 0x0310},
    {0x0460, 0x0420, 0x0330}, {0x0490, 0x0450, 0x0350}, {0x04a0, 0x04a0, 0x03c0}, {0x0460, 0x0490, 0x0410},
    {0x0440, 0x0460, 0x0470}, {0x0440, 0x0440, 0x04a0}, {0x0520, 0x0480, 0x0460}, {0x0800, 0x0630, 0x0440},
    {0x0840, 0x0840, 0x0450}, {0x0840, 0x0840, 0x04e0}};
constexpr std::uint8_t kBapByAddress[64] = {0,  1,  1,  1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  6,
                                            6,  6,  6,  7,  7,  7,  7,  8,  8,  8,  8,  9,  9,  9,  9,  10,
                                            10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14,
                                            14, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15, 15};
constexpr int kSlowDecay[4] = {0x0f, 0x11, 0x13, 0x15};
constexpr int kFastDecay[4] = {0x3f, 0x53, 0x67, 0x7b};
constexpr int kSlowGain[4] = {0x540, 0x4d8, 0x478, 0x410};
constexpr int kDbPerBit[4] = {0x000, 0x700, 0x900, 0xb00};
constexpr int kFloor[8] = {0x2f0, 0x2b0, 0x270, 0x230, 0x1f0, 0x170, 0x0f0, -0x800};
constexpr int kFastGain[8] = {0x080, 0x100, 0x180, 0x200, 0x280, 0x300, 0x380, 0x400};
// Bits of an ungrouped mantissa by bap; bap 1, 2 and 4 are sent in groups.
constexpr int kMantissaBits[16] = {0, 0, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

struct BandTables {
  std::array<int, kBands + 1> start{};
  std::array<std::uint8_t, kBins> bandOf{};
};

constexpr BandTables makeBandTables() {
  BandTables t{};
  int bin = 0;
  for (int band = 0; band < kBands; ++band) {
    t.start[band] = bin;
    for (int i = 0; i < kBandSizes[band]; ++i) t.bandOf[bin++] = static_cast<std::uint8_t>(band);
  }
  t.start[kBands] = bin;
  for (; bin < kBins; ++bin) t.bandOf[bin] = kBands - 1;
  return t;
}

constexpr BandTables kBandTables = makeBandTables();

class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t limitBits) : data_(data), limit_(limitBits) {}
  unsigned get(int bits) {
    unsigned value = 0;
    for (int i = 0; i < bits; ++i, ++pos_) {
      if (pos_ >= limit_) {
        overrun_ = true;
        return 0;
      }
      value = (value << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
    }
    return value;
  }
  void skip(std::size_t bits) {
    if (bits > limit_ - std::min(pos_, limit_)) overrun_ = true;
    pos_ += bits;
  }
  std::size_t pos() const { return pos_; }
  bool overrun() const { return overrun_ || pos_ > limit_; }

 private:
  const std::uint8_t* data_;
  std::size_t limit_;
  std::size_t pos_ = 0;
  bool overrun_ = false;
};

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out, std::size_t pos) : out_(out), pos_(pos) {}
  // Bits past the end are counted, not written.
  void put(unsigned value, int bits) {
    for (int i = bits - 1; i >= 0; --i, ++pos_) {
      if (pos_ >= 8 * out_.size()) continue;
      const auto mask = static_cast<std::uint8_t>(0x80 >> (pos_ & 7));
      if ((value >> i) & 1)
        out_[pos_ >> 3] |= mask;
      else
        out_[pos_ >> 3] &= static_cast<std::uint8_t>(~mask);
    }
  }
  std::size_t pos() const { return pos_; }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t pos_;
};

struct DeltaAllocation {
  unsigned mode = 2;  // 0 reuse, 1 new, 2 none
  unsigned segments = 0;
  std::array<std::uint8_t, 8> offset{}, length{}, value{};
};

// What one channel's bit allocation needs, as the blocks so far left it.
struct Channel {
  std::array<std::uint8_t, kBins> exponents{};
  int start = 0;
  int end = 0;
  int fastGain = 0;
  int fineSnr = 0;
  DeltaAllocation delta;
};

struct Frame {
  unsigned fscod = 0;
  unsigned thresholdShift = 0;  // 1 or 2 for the half- and quarter-rate variants
  unsigned acmod = 0;
  unsigned nfchans = 0;
  bool lfeon = false;
};

int logAdd(int a, int b) {
  const int c = a - b;
  const int address = std::min(std::abs(c) >> 1, 255);
  return (c >= 0 ? a : b) + kLogAdd[address];
}

int lowComp(int a, int b0, int b1, int band) {
  if (band < 7) {
    if (b0 + 256 == b1) return 384;
    if (b0 > b1) return std::max(0, a - 64);
  } else if (band < 20) {
    if (b0 + 256 == b1) return 320;
    if (b0 > b1) return std::max(0, a - 64);
  } else {
    return std::max(0, a - 128);
  }
  return a;
}

struct Allocation {
  int slowDecay = 0, fastDecay = 0, slowGain = 0, dbPerBit = 0, floor = 0;
  int coarseSnr = 0;
  int couplingFastLeak = 0, couplingSlowLeak = 0;
};

// The bit allocation of one channel: its pointer per bin, from start to end.
void allocate(const Frame& f, const Allocation& a, const Channel& c, bool coupling, bool lfe,
              std::array<std::uint8_t, kBins>& bap) {
  bap.fill(0);
  const int snrOffset = ((a.coarseSnr - 15) * 16 + c.fineSnr) * 4;
  // The lowest offset gives every mantissa nothing.
  if (snrOffset == -960 || c.end <= c.start) return;
  std::array<int, kBins> psd{};
  for (int bin = c.start; bin < c.end; ++bin) psd[bin] = 3072 - (c.exponents[bin] << 7);

  std::array<int, kBands + 1> bandPsd{};
  int bin = c.start;
  int band = kBandTables.bandOf[c.start];
  int lastBin = 0;
  do {
    lastBin = std::min(kBandTables.start[band] + kBandSizes[band], c.end);
    bandPsd[band] = psd[bin++];
    for (; bin < lastBin; ++bin) bandPsd[band] = logAdd(bandPsd[band], psd[bin]);
    ++band;
  } while (c.end > lastBin);

  const int bandStart = kBandTables.bandOf[c.start];
  const int bandEnd = kBandTables.bandOf[c.end - 1] + 1;
  std::array<int, kBands + 1> excite{};
  int begin = 0;
  int fastLeak = 0;
  int slowLeak = 0;
  if (!coupling) {
    int low = lowComp(0, bandPsd[0], bandPsd[1], 0);
    excite[0] = bandPsd[0] - c.fastGain - low;
    low = lowComp(low, bandPsd[1], bandPsd[2], 1);
    excite[1] = bandPsd[1] - c.fastGain - low;
    begin = 7;
    for (band = 2; band < 7; ++band) {
      const bool lfeEdge = lfe && band == 6;
      if (!lfeEdge) low = lowComp(low, bandPsd[band], bandPsd[band + 1], band);
      fastLeak = bandPsd[band] - c.fastGain;
      slowLeak = bandPsd[band] - a.slowGain;
      excite[band] = fastLeak - low;
      if (!lfeEdge && bandPsd[band] <= bandPsd[band + 1]) {
        begin = band + 1;
        break;
      }
    }
    for (band = begin; band < std::min(bandEnd, 22); ++band) {
      if (!(lfe && band == 6)) low = lowComp(low, bandPsd[band], bandPsd[band + 1], band);
      fastLeak = std::max(fastLeak - a.fastDecay, bandPsd[band] - c.fastGain);
      slowLeak = std::max(slowLeak - a.slowDecay, bandPsd[band] - a.slowGain);
      excite[band] = std::max(fastLeak - low, slowLeak);
    }
    begin = 22;
  } else {
    begin = bandStart;
    fastLeak = (a.couplingFastLeak << 8) + 768;
    slowLeak = (a.couplingSlowLeak << 8) + 768;
  }
  for (band = begin; band < bandEnd; ++band) {
    fastLeak = std::max(fastLeak - a.fastDecay, bandPsd[band] - c.fastGain);
    slowLeak = std::max(slowLeak - a.slowDecay, bandPsd[band] - a.slowGain);
    excite[band] = std::max(fastLeak, slowLeak);
  }

  std::array<int, kBands> mask{};
  for (band = bandStart; band < bandEnd; ++band) {
    if (bandPsd[band] < a.dbPerBit) excite[band] += (a.dbPerBit - bandPsd[band]) >> 2;
    mask[band] = std::max<int>(kHearingThreshold[band >> f.thresholdShift][f.fscod], excite[band]);
  }
  if (c.delta.mode <= 1) {
    band = 0;
    for (unsigned seg = 0; seg < c.delta.segments; ++seg) {
      band += c.delta.offset[seg];
      const int delta = (c.delta.value[seg] >= 4 ? c.delta.value[seg] - 3 : c.delta.value[seg] - 4) * 128;
      for (int k = 0; k < c.delta.length[seg] && band < kBands; ++k) mask[band++] += delta;
    }
  }

  bin = c.start;
  band = bandStart;
  do {
    lastBin = std::min(kBandTables.start[band] + kBandSizes[band], c.end);
    int m = std::max(mask[band] - snrOffset - a.floor, 0);
    m = (m & 0x1fe0) + a.floor;
    for (; bin < lastBin; ++bin) {
      const int address = std::clamp((psd[bin] - m) >> 5, 0, 63);
      bap[bin] = kBapByAddress[address];
    }
    ++band;
  } while (c.end > lastBin);
}

// Reads a channel's exponents into c.exponents from bin `first`; false when one leaves 0-24.
bool readExponents(BitReader& r, unsigned strategy, int groups, int absolute, int first, Channel& c) {
  const int groupSize = strategy == 3 ? 4 : static_cast<int>(strategy);
  int exponent = absolute;
  int bin = first;
  for (int g = 0; g < groups; ++g) {
    const unsigned grouped = r.get(7);
    if (grouped >= 125) return false;
    const int deltas[3] = {static_cast<int>(grouped / 25), static_cast<int>(grouped % 25 / 5),
                           static_cast<int>(grouped % 5)};
    for (const int d : deltas) {
      exponent += d - 2;
      if (exponent < 0 || exponent > 24) return false;
      for (int i = 0; i < groupSize && bin < kBins; ++i) c.exponents[bin++] = static_cast<std::uint8_t>(exponent);
    }
  }
  return true;
}

void readDelta(BitReader& r, DeltaAllocation& d) {
  d.segments = r.get(3) + 1;
  for (unsigned seg = 0; seg < d.segments; ++seg) {
    d.offset[seg] = static_cast<std::uint8_t>(r.get(5));
    d.length[seg] = static_cast<std::uint8_t>(r.get(4));
    d.value[seg] = static_cast<std::uint8_t>(r.get(3));
  }
}

struct MantissaCount {
  int groupedBap1 = 0, groupedBap2 = 0, groupedBap4 = 0;
  std::size_t bits = 0;
  void add(const std::array<std::uint8_t, kBins>& bap, int start, int end) {
    for (int bin = start; bin < end; ++bin) {
      switch (bap[bin]) {
        case 1:
          ++groupedBap1;
          break;
        case 2:
          ++groupedBap2;
          break;
        case 4:
          ++groupedBap4;
          break;
        default:
          bits += static_cast<std::size_t>(kMantissaBits[bap[bin]]);
      }
    }
  }
  // Three bap-1 mantissas share 5 bits, three bap-2 ones 7, two bap-4 ones 7; a group left
  // part-filled at the block's end is sent whole.
  std::size_t total() const {
    return bits + static_cast<std::size_t>(5 * ((groupedBap1 + 2) / 3) + 7 * ((groupedBap2 + 2) / 3) +
                                           7 * ((groupedBap4 + 1) / 2));
  }
};

// The walker's state between blocks: everything a block may reuse from the one before it.
class Walker {
 public:
  Walker(const std::uint8_t* frame, std::size_t limitBits) : r_(frame, limitBits) {}

  bool readBsi(unsigned bsid);
  bool readBlock(unsigned block);
  std::size_t pos() const { return r_.pos(); }
  bool overrun() const { return r_.overrun(); }
  bool coupling() const { return couplingInUse_; }
  const std::array<bool, kMaxChannels>& couplingMap() const { return inCoupling_; }
  const Frame& frame() const { return f_; }

 private:
  BitReader r_;
  Frame f_;
  Allocation alloc_;
  std::array<Channel, kMaxChannels> ch_;
  Channel cpl_;
  Channel lfe_;
  std::array<bool, kMaxChannels> inCoupling_{};
  bool couplingInUse_ = false;
  bool phaseFlagsInUse_ = false;
  int couplingBands_ = 0;
  std::array<bool, kMaxChannels> hadExponents_{};
  bool couplingHadExponents_ = false;
};

bool Walker::readBsi(unsigned bsid) {
  r_.get(32);  // syncword, crc1
  f_.fscod = r_.get(2);
  r_.get(6);  // frmsizecod
  r_.get(5);  // bsid
  r_.get(3);  // bsmod
  f_.acmod = r_.get(3);
  f_.nfchans = kFullBandChannels[f_.acmod];
  f_.thresholdShift = bsid > 8 ? bsid - 8 : 0;
  if (f_.fscod > 2) return false;
  if ((f_.acmod & 1) && f_.acmod != 1) r_.get(2);  // cmixlev
  if (f_.acmod & 4) r_.get(2);                     // surmixlev
  if (f_.acmod == 2) r_.get(2);                    // dsurmod
  f_.lfeon = r_.get(1) != 0;
  for (int program = 0; program < (f_.acmod == 0 ? 2 : 1); ++program) {
    r_.get(5);                     // dialnorm
    if (r_.get(1)) r_.get(8);      // compre, compr
    if (r_.get(1)) r_.get(8);      // langcode, langcod
    if (r_.get(1)) r_.get(5 + 2);  // audprodie, mixlevel, roomtyp
  }
  r_.get(2);                                    // copyrightb, origbs
  if (r_.get(1)) r_.get(14);                    // timecod1e (or xbsi1e), its fields
  if (r_.get(1)) r_.get(14);                    // timecod2e (or xbsi2e)
  if (r_.get(1)) r_.skip(8 * (r_.get(6) + 1));  // addbsie, addbsil, addbsi
  for (Channel& c : ch_) c.delta.mode = 2;
  cpl_.delta.mode = 2;
  return !r_.overrun();
}

bool Walker::readBlock(unsigned block) {
  const unsigned n = f_.nfchans;
  const bool first = block == 0;
  r_.get(static_cast<int>(2 * n));  // blksw, dithflag
  if (r_.get(1)) r_.get(8);         // dynrnge, dynrng
  if (f_.acmod == 0 && r_.get(1)) r_.get(8);

  if (r_.get(1)) {  // cplstre
    couplingInUse_ = r_.get(1) != 0;
    if (couplingInUse_) {
      if (f_.acmod < 2) return false;
      for (unsigned c = 0; c < n; ++c) inCoupling_[c] = r_.get(1) != 0;
      phaseFlagsInUse_ = f_.acmod == 2 && r_.get(1);
      const int begin = static_cast<int>(r_.get(4));
      const int endCode = static_cast<int>(r_.get(4));
      const int subbands = 3 + endCode - begin;
      if (subbands < 1) return false;
      couplingBands_ = subbands;
      for (int s = 1; s < subbands; ++s) couplingBands_ -= static_cast<int>(r_.get(1));
      cpl_.start = 37 + 12 * begin;
      cpl_.end = 37 + 12 * (endCode + 3);
    } else {
      inCoupling_.fill(false);
    }
  } else if (first) {
    return false;
  }
  if (couplingInUse_) {
    bool anyCoordinates = false;
    for (unsigned c = 0; c < n; ++c) {
      if (!inCoupling_[c]) continue;
      if (r_.get(1)) {  // cplcoe
        anyCoordinates = true;
        r_.get(2);  // mstrcplco
        r_.get(8 * couplingBands_);
      }
    }
    if (phaseFlagsInUse_ && anyCoordinates) r_.get(couplingBands_);
  }
  if (f_.acmod == 2 && r_.get(1)) {  // rematstr
    const int begin = (cpl_.start - 37) / 12;
    r_.get(!couplingInUse_ || begin > 2 ? 4 : begin > 0 ? 3 : 2);
  }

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
      ch_[c].end = cpl_.start;
    } else {
      const unsigned bandwidth = r_.get(6);
      if (bandwidth > 60) return false;
      ch_[c].end = static_cast<int>(73 + 3 * bandwidth);
    }
  }
  if (couplingInUse_ && couplingStrategy != 0) {
    const int groupSize = couplingStrategy == 3 ? 4 : static_cast<int>(couplingStrategy);
    const int absolute = static_cast<int>(r_.get(4)) << 1;
    if (!readExponents(r_, couplingStrategy, (cpl_.end - cpl_.start) / (3 * groupSize), absolute, cpl_.start,
                       cpl_))
      return false;
    couplingHadExponents_ = true;
  }
  for (unsigned c = 0; c < n; ++c) {
    if (strategy[c] == 0) continue;
    const int groupSize = strategy[c] == 3 ? 4 : static_cast<int>(strategy[c]);
    const int groups = (ch_[c].end + 3 * groupSize - 4) / (3 * groupSize);
    const int absolute = static_cast<int>(r_.get(4));
    ch_[c].exponents[0] = static_cast<std::uint8_t>(absolute);
    if (!readExponents(r_, strategy[c], groups, absolute, 1, ch_[c])) return false;
    r_.get(2);  // gainrng
    hadExponents_[c] = true;
  }
  if (lfeStrategy) {
    const int absolute = static_cast<int>(r_.get(4));
    lfe_.exponents[0] = static_cast<std::uint8_t>(absolute);
    if (!readExponents(r_, 1, 2, absolute, 1, lfe_)) return false;
    lfe_.end = 7;
  }

  if (r_.get(1)) {  // baie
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
  if (r_.get(1)) r_.skip(8 * r_.get(9));  // skiple, skipl, skipfld
  if (r_.overrun()) return false;

  // The mantissas: every channel's, the coupling channel's after the first coupled one, the LFE's.
  MantissaCount count;
  std::array<std::uint8_t, kBins> bap{};
  bool couplingCounted = false;
  for (unsigned c = 0; c < n; ++c) {
    allocate(f_, alloc_, ch_[c], false, false, bap);
    count.add(bap, 0, ch_[c].end);
    if (couplingInUse_ && inCoupling_[c] && !couplingCounted) {
      allocate(f_, alloc_, cpl_, true, false, bap);
      count.add(bap, cpl_.start, cpl_.end);
      couplingCounted = true;
    }
  }
  if (f_.lfeon) {
    allocate(f_, alloc_, lfe_, false, true, bap);
    count.add(bap, 0, lfe_.end);
  }
  r_.skip(count.total());
  return !r_.overrun();
}

// A block that decodes to zero with as few bits as the syntax allows: no dither, exponents
// reused, and the SNR offsets (with the fast gain low and no delta allocation) set so that no
// mantissa gets a bit. Later blocks reuse those too.
void writeSilentBlock(BitWriter& w, const Frame& f, bool coupling,
                      const std::array<bool, kMaxChannels>& inCoupling, bool firstSilent) {
  const unsigned n = f.nfchans;
  w.put(0, static_cast<int>(2 * n));  // blksw, dithflag
  w.put(0, 1);                        // dynrnge
  if (f.acmod == 0) w.put(0, 1);      // dynrng2e
  w.put(0, 1);                        // cplstre: coupling as before
  if (coupling) {
    for (unsigned c = 0; c < n; ++c) {
      if (inCoupling[c]) w.put(0, 1);  // cplcoe
    }
  }
  if (f.acmod == 2) w.put(0, 1);  // rematstr
  if (coupling) w.put(0, 2);      // cplexpstr
  w.put(0, static_cast<int>(2 * n));
  if (f.lfeon) w.put(0, 1);
  w.put(0, 1);  // baie
  w.put(firstSilent ? 1 : 0, 1);
  if (firstSilent) {
    w.put(0, 6);  // csnroffst
    const unsigned fine = n + (coupling ? 1 : 0) + (f.lfeon ? 1 : 0);
    for (unsigned c = 0; c < fine; ++c) w.put(0, 4 + 3);  // fsnroffst, fgaincod
  }
  if (coupling) w.put(0, 1);      // cplleake
  w.put(firstSilent ? 1 : 0, 1);  // deltbaie
  if (firstSilent) {
    const unsigned modes = n + (coupling ? 1 : 0);
    for (unsigned c = 0; c < modes; ++c) w.put(2, 2);  // no delta allocation
  }
  w.put(0, 1);  // skiple
}

}  // namespace

BlockWalk walkAudioBlocks(const std::uint8_t* frame, std::size_t size, std::size_t limitBits) {
  BlockWalk walk;
  if (size < kHeaderBytes) return walk;
  const unsigned bsid = frame[5] >> 3;
  if (bsid > 10) return walk;
  Walker w(frame, std::min(limitBits, 8 * size));
  if (!w.readBsi(bsid)) return walk;
  for (unsigned block = 0; block < kAc3Blocks; ++block) {
    if (!w.readBlock(block)) break;
    walk.ends[block] = w.pos();
    walk.coupling[block] = w.coupling();
    walk.blocks = block + 1;
  }
  return walk;
}

std::vector<std::uint8_t> keepBlocks(const std::uint8_t* frame, std::size_t size, const BlockWalk& walk,
                                     unsigned kept) {
  if (kept == 0 || kept > walk.blocks) return {};
  std::vector<std::uint8_t> out(frame, frame + size);
  const std::size_t keptEnd = walk.ends[kept - 1];
  // Walked again to the kept blocks' end, for the coupling map their silent successors name.
  Walker again(frame, keptEnd);
  again.readBsi(frame[5] >> 3);
  for (unsigned block = 0; block < kept; ++block) again.readBlock(block);
  const Frame& f = again.frame();
  const bool coupling = walk.coupling[kept - 1];
  const std::array<bool, kMaxChannels>& inCoupling = again.couplingMap();
  BitWriter w(out, keptEnd);
  for (unsigned block = kept; block < kAc3Blocks; ++block)
    writeSilentBlock(w, f, coupling, inCoupling, block == kept);
  const std::size_t tail = 8 * size - 18;
  if (w.pos() > tail) return {};
  while (w.pos() < 8 * size) w.put(0, 1);
  sealAc3Frame(out.data(), size);
  return out;
}

std::size_t bytesVouchedByCrc1(const std::uint8_t* frame, std::size_t size) {
  const std::size_t boundary = crc1Boundary(size);
  return crc16(0, frame + 2, boundary - 2) == 0 ? boundary : 0;
}

std::optional<PartialFrame> keepIntactBlocks(const std::uint8_t* frame, std::size_t size,
                                             std::size_t intactBytes) {
  const auto h = parseHeader(frame, size);
  if (!h || h->eac3 || h->size != size) return std::nullopt;
  const BlockWalk walk = walkAudioBlocks(frame, size, 8 * std::min(intactBytes, size));
  // The silent blocks must fit before the frame's last 18 bits, which a block kept near the end
  // of the frame may not leave them.
  for (unsigned kept = walk.blocks; kept > 0; --kept) {
    PartialFrame p;
    p.bytes = keepBlocks(frame, size, walk, kept);
    p.keptBlocks = kept;
    if (!p.bytes.empty()) return p;
  }
  return std::nullopt;
}

}  // namespace tolvek
