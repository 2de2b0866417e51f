/*
 * Works out which quantiser each frequency bin's mantissa has, by repeating in integers the
 * hearing model that an AC-3 encoder and decoder share. allocate() turns exponents into a power
 * per bin, bandPower() adds these up by band, excitation() spreads each band's power upwards, and
 * masking() applies the hearing threshold and the delta segments. allocate() then maps each bin's
 * height above that mask to a pointer. The results must match a decoder's exactly: one pointer of
 * another size moves everything read after it. Nothing is kept between calls.
 */
#include "bitallocation.h"

#include <algorithm>
#include <cstdlib>

namespace tolvek::ac3blocks {
namespace {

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
// Indexed by how far a bin stands above its band's mask, in steps of 32. Address 0 gives pointer
// 0, so a bin at or below the mask gets no mantissa bits.
constexpr std::uint8_t kBapByAddress[64] = {0,  1,  1,  1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  6,
                                            6,  6,  6,  7,  7,  7,  7,  8,  8,  8,  8,  9,  9,  9,  9,  10,
                                            10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14,
                                            14, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15, 15};

// Both directions of the band layout: start has one entry more than there are bands, for the end
// of the last one, and bandOf maps a bin back to its band.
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
  // The band sizes add up to 253, so bins 253 to 255 lie in no band; giving them the last one
  // keeps each bandOf entry a valid index.
  for (; bin < kBins; ++bin) t.bandOf[bin] = kBands - 1;
  return t;
}

constexpr BandTables kBandTables = makeBandTables();

// Adds two powers held as logarithms: the larger one plus a correction looked up by half their
// difference. Two equal powers of 3000 give 3000 + 0x40 = 3064. Differences of 510 and more all
// use entry 255, which keeps the index inside the table.
int logAdd(int a, int b) {
  const int c = a - b;
  const int address = std::min(std::abs(c) >> 1, 255);
  return (c >= 0 ? a : b) + kLogAdd[address];
}

// The next value of the low-frequency compensation a, from this band's power b0 and the next one's
// b1. A rise of exactly 256, two exponent steps, sets it; a fall lowers it by 64, and from band 20
// on it drops by 128 whatever the powers are. It does not go below 0 when it is lowered.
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

using BandValues = std::array<int, kBands + 1>;

// The power of each band the channel's bins from start to end fall in.
BandValues bandPower(const Channel& c, const std::array<int, kBins>& psd) {
  BandValues bandPsd{};
  int bin = c.start;
  int band = kBandTables.bandOf[c.start];
  int lastBin = 0;
  do {
    // The last band is cut at the channel's end, so bins that the channel does not send add no
    // power.
    lastBin = std::min(kBandTables.start[band] + kBandSizes[band], c.end);
    // The first bin seeds the sum and is not added to the initial 0, because logAdd(0, 0) is 64,
    // not 0.
    bandPsd[band] = psd[bin++];
    for (; bin < lastBin; ++bin) bandPsd[band] = logAdd(bandPsd[band], psd[bin]);
    ++band;
  } while (c.end > lastBin);
  return bandPsd;
}

// The excitation of the bands up to bandEnd: from the leaks alone in a coupling channel, with
// the low bands' compensation in the others.
BandValues excitation(const Allocation& a, const Channel& c, bool coupling, bool lfe, const BandValues& bandPsd,
                      int bandEnd) {
  BandValues excite{};
  int begin = 0;
  int fastLeak = 0;
  int slowLeak = 0;
  if (!coupling) {
    int low = lowComp(0, bandPsd[0], bandPsd[1], 0);
    excite[0] = bandPsd[0] - c.fastGain - low;
    low = lowComp(low, bandPsd[1], bandPsd[2], 1);
    excite[1] = bandPsd[1] - c.fastGain - low;
    begin = 7;
    for (int band = 2; band < 7; ++band) {
      // The LFE channel's 7 bins fill bands 0 to 6, so band 6 has no real successor: its entry in
      // bandPsd is just the initial 0, and comparing with it would look like a fall in power.
      const bool lfeEdge = lfe && band == 6;
      if (!lfeEdge) low = lowComp(low, bandPsd[band], bandPsd[band + 1], band);
      // In these lowest bands the leaks are set afresh from each band and do not decay from the
      // one below. Decay starts after the first band whose power is not above the next one's, or
      // at band 7.
      fastLeak = bandPsd[band] - c.fastGain;
      slowLeak = bandPsd[band] - a.slowGain;
      excite[band] = fastLeak - low;
      if (!lfeEdge && bandPsd[band] <= bandPsd[band + 1]) {
        begin = band + 1;
        break;
      }
    }
    // Compensation still applies here, to the fast leak alone. An LFE channel has bandEnd 7, so it
    // never reaches the loop after band 22.
    for (int band = begin; band < std::min(bandEnd, 22); ++band) {
      if (!(lfe && band == 6)) low = lowComp(low, bandPsd[band], bandPsd[band + 1], band);
      fastLeak = std::max(fastLeak - a.fastDecay, bandPsd[band] - c.fastGain);
      slowLeak = std::max(slowLeak - a.slowDecay, bandPsd[band] - a.slowGain);
      excite[band] = std::max(fastLeak - low, slowLeak);
    }
    begin = 22;
  } else {
    // The coupling channel starts at bin 37 or higher, so it has no low bands to start its leaks
    // from; the stream sends the starting values instead. Code 0 gives 768 and code 7 gives 2560.
    begin = kBandTables.bandOf[c.start];
    fastLeak = (a.couplingFastLeak << 8) + 768;
    slowLeak = (a.couplingSlowLeak << 8) + 768;
  }
  for (int band = begin; band < bandEnd; ++band) {
    fastLeak = std::max(fastLeak - a.fastDecay, bandPsd[band] - c.fastGain);
    slowLeak = std::max(slowLeak - a.slowDecay, bandPsd[band] - a.slowGain);
    excite[band] = std::max(fastLeak, slowLeak);
  }
  return excite;
}

// The masking curve of the bands from bandStart to bandEnd, with the delta bit allocation.
BandValues masking(const Frame& f, const Allocation& a, const Channel& c, const BandValues& bandPsd,
                   BandValues excite, int bandStart, int bandEnd) {
  BandValues mask{};
  for (int band = bandStart; band < bandEnd; ++band) {
    // A band quieter than the knee has its excitation raised by a quarter of the shortfall: with a
    // knee of 1792 and a power of 1392, by 100.
    if (bandPsd[band] < a.dbPerBit) excite[band] += (a.dbPerBit - bandPsd[band]) >> 2;
    // At half and quarter rate a band covers lower frequencies, so the threshold is looked up at
    // half or a quarter of the band number.
    mask[band] = std::max<int>(kHearingThreshold[band >> f.thresholdShift][f.fscod], excite[band]);
  }
  // Modes 0 and 1 both apply the stored segments; mode 0 uses those left by an earlier block.
  if (c.delta.mode <= 1) {
    int band = 0;
    for (unsigned seg = 0; seg < c.delta.segments; ++seg) {
      band += c.delta.offset[seg];
      // Codes 0 to 3 lower the mask by 512 to 128 and codes 4 to 7 raise it by 128 to 512; no code
      // means zero.
      const int delta = (c.delta.value[seg] >= 4 ? c.delta.value[seg] - 3 : c.delta.value[seg] - 4) * 128;
      // Offsets and lengths come straight from the stream and can add up to more than 50 bands,
      // hence the bound on every write.
      for (int k = 0; k < c.delta.length[seg] && band < kBands; ++k) mask[band++] += delta;
    }
  }
  return mask;
}

}  // namespace

// The bit allocation of one channel: its pointer per bin, from start to end.
void allocate(const Frame& f, const Allocation& a, const Channel& c, bool coupling, bool lfe,
              std::array<std::uint8_t, kBins>& bap) {
  bap.fill(0);
  const int snrOffset = ((a.coarseSnr - 15) * 16 + c.fineSnr) * 4;
  // The lowest offset gives every mantissa nothing.
  if (snrOffset == -960 || c.end <= c.start) return;
  std::array<int, kBins> psd{};
  // One exponent step is worth 128: exponent 0 gives 3072 and exponent 24 gives 0.
  for (int bin = c.start; bin < c.end; ++bin) psd[bin] = 3072 - (c.exponents[bin] << 7);
  const BandValues bandPsd = bandPower(c, psd);
  const int bandStart = kBandTables.bandOf[c.start];
  const int bandEnd = kBandTables.bandOf[c.end - 1] + 1;
  const BandValues mask =
      masking(f, a, c, bandPsd, excitation(a, c, coupling, lfe, bandPsd, bandEnd), bandStart, bandEnd);
  int bin = c.start;
  int band = bandStart;
  int lastBin = 0;
  do {
    lastBin = std::min(kBandTables.start[band] + kBandSizes[band], c.end);
    int m = std::max(mask[band] - snrOffset - a.floor, 0);
    // The mask is rounded down to a multiple of 32 above the floor. With mask 1800, offset 0 and
    // floor 752, 1048 becomes 1024 and m is 1776; a bin of power 3072 then gets address 1296 >> 5
    // = 40, which is pointer 12, an 11-bit mantissa.
    m = (m & 0x1fe0) + a.floor;
    for (; bin < lastBin; ++bin) {
      const int address = std::clamp((psd[bin] - m) >> 5, 0, 63);
      bap[bin] = kBapByAddress[address];
    }
    ++band;
  } while (c.end > lastBin);
}

}  // namespace tolvek::ac3blocks
