#include "silentframe.h"

#include <algorithm>

#include "bitio.h"
#include "crc16.h"
#include "frame.h"
#include "unitpattern.h"

namespace tolvek {
namespace {

using ac3blocks::BitWriter;

// Bits past the end read as zero, where the blocks' reader stops at them: a header read
// here may be cut short.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned get(int bits) {
    unsigned value = 0;
    for (int i = 0; i < bits; ++i, ++pos_) {
      const bool bit = pos_ < 8 * size_ && ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
      value = (value << 1) | (bit ? 1u : 0u);
    }
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

constexpr unsigned kFullBandChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// Block 0's channel bandwidths and exponents, the same in AC-3 and E-AC-3 (D45, LFE D15).
void writeExponents(BitWriter& w, unsigned nfchans, unsigned lfeon) {
  for (unsigned ch = 0; ch < nfchans; ++ch) w.put(0, 6);  // chbwcod: 73 bins
  // Exponents 15, 17, 19, 21, 23, 24 and on: high enough that no mantissa gets a bit,
  // reached in steps since absexp stops at 15 and each delta at +2.
  for (unsigned ch = 0; ch < nfchans; ++ch) {
    w.put(15, 4);
    w.put(124, 7);
    w.put(117, 7);
    for (int g = 0; g < 4; ++g) w.put(62, 7);
    w.put(0, 2);  // gainrng
  }
  if (lfeon) {
    w.put(15, 4);
    w.put(124, 7);
    w.put(117, 7);
  }
}

// baie set, then the bit allocation parameters.
void writeBitAllocation(BitWriter& w) {
  w.put(1, 1);  // baie
  w.put(2, 2);  // sdcycod
  w.put(1, 2);  // fdcycod
  w.put(1, 2);  // sgaincod
  w.put(3, 2);  // dbpbcod
  w.put(7, 3);  // floorcod
}

void writeBsi(BitWriter& w, const SilentFrameParams& p) {
  w.put(0x0B77, 16);
  w.put(0, 16);  // crc1, solved once the frame is complete
  w.put(p.fscod, 2);
  w.put(p.frmsizecod, 6);
  w.put(p.bsid, 5);
  w.put(p.bsmod, 3);
  w.put(p.acmod, 3);
  if ((p.acmod & 1) && p.acmod != 1) w.put(1, 2);  // cmixlev
  if (p.acmod & 4) w.put(1, 2);                    // surmixlev
  if (p.acmod == 2) w.put(0, 2);                   // dsurmod
  w.put(p.lfeon, 1);
  w.put(31, 5);  // dialnorm; 0 is reserved
  w.put(0, 3);   // compre, langcode, audprodie
  if (p.acmod == 0) {
    w.put(31, 5);  // dialnorm2
    w.put(0, 3);   // compr2e, langcod2e, audprodi2e
  }
  w.put(0, 1);  // copyrightb
  w.put(1, 1);  // origbs
  w.put(0, 3);  // timecod1e, timecod2e, addbsie
}

void writeBlock(BitWriter& w, const SilentFrameParams& p, bool first) {
  const unsigned nfchans = kFullBandChannels[p.acmod];
  w.put(0, static_cast<int>(nfchans));  // blksw
  w.put(0, static_cast<int>(nfchans));  // dithflag off: dither would fill silence with noise
  w.put(0, 1);                          // dynrnge
  if (p.acmod == 0) w.put(0, 1);        // dynrng2e
  if (first) {
    w.put(1, 1);  // cplstre: block 0 must carry a coupling strategy
    w.put(0, 1);  // cplinu
  } else {
    w.put(0, 1);
  }
  if (p.acmod == 2) {
    if (first) {
      w.put(1, 1);  // rematstr
      w.put(0, 4);  // rematflg for four bands
    } else {
      w.put(0, 1);
    }
  }
  for (unsigned ch = 0; ch < nfchans; ++ch) w.put(first ? 3 : 0, 2);  // chexpstr: D45, then reuse
  if (p.lfeon) w.put(first ? 1 : 0, 1);                               // lfeexpstr
  if (first) {
    writeExponents(w, nfchans, p.lfeon);
    writeBitAllocation(w);
    w.put(1, 1);  // snroffste
    w.put(0, 6);  // csnroffst: the lowest, so every allocation pointer is 0
    for (unsigned ch = 0; ch < nfchans + p.lfeon; ++ch) {
      w.put(0, 4);  // fsnroffst
      w.put(4, 3);  // fgaincod
    }
  } else {
    w.put(0, 1);  // baie
    w.put(0, 1);  // snroffste
  }
  w.put(0, 1);  // deltbaie
  w.put(0, 1);  // skiple
}

unsigned eac3Blocks(const SilentEac3Params& p) {
  static constexpr unsigned kBlocks[4] = {1, 2, 3, 6};
  return p.fscod == 3 ? 6 : kBlocks[p.numblkscod & 3];
}

void writeEac3Bsi(BitWriter& w, const SilentEac3Params& p) {
  const unsigned blocks = eac3Blocks(p);
  w.put(0x0B77, 16);
  w.put(p.strmtyp, 2);
  w.put(p.substreamid, 3);
  w.put(p.size / 2 - 1, 11);  // frmsiz
  w.put(p.fscod, 2);
  w.put(p.fscod == 3 ? p.fscod2 : p.numblkscod, 2);
  w.put(p.acmod, 3);
  w.put(p.lfeon, 1);
  w.put(p.bsid, 5);
  w.put(31, 5);  // dialnorm; 0 is reserved
  w.put(0, 1);   // compre
  if (p.acmod == 0) {
    w.put(31, 5);  // dialnorm2
    w.put(0, 1);   // compr2e
  }
  if (p.strmtyp == 1) {
    // The channels a dependent substream carries are its channel map's, not its acmod's.
    w.put(p.chanmap ? 1 : 0, 1);
    if (p.chanmap) w.put(*p.chanmap, 16);
  }
  w.put(0, 1);                                     // mixmdate
  w.put(0, 1);                                     // infomdate
  if (p.strmtyp == 0 && blocks != 6) w.put(0, 1);  // convsync
  if (p.strmtyp == 2) {
    // The AC-3 frame size code it was converted from: the one of the same size, if any.
    unsigned code = 0;
    while (code < 38 && (p.fscod == 3 || ac3FrameBytes(p.fscod, code) != p.size)) ++code;
    const bool blkid = blocks == 6 || code < 38;
    if (blocks != 6) w.put(blkid ? 1 : 0, 1);
    if (blkid) w.put(code < 38 ? code : 0, 6);
  }
  w.put(0, 1);  // addbsie
}

void writeEac3AudioFrame(BitWriter& w, const SilentEac3Params& p) {
  const unsigned blocks = eac3Blocks(p);
  const unsigned nfchans = kFullBandChannels[p.acmod];
  if (blocks == 6) {
    w.put(1, 1);  // expstre: AC-3 style exponent strategies
    w.put(0, 1);  // ahte
  }
  w.put(0, 2);  // snroffststr: one SNR offset for the frame
  w.put(0, 1);  // transproce
  w.put(0, 1);  // blkswe
  w.put(1, 1);  // dithflage: left out, every channel would be dithered
  w.put(1, 1);  // bamode
  w.put(0, 1);  // frmfgaincode: fast gain code 4
  w.put(0, 1);  // dbaflde
  w.put(0, 1);  // skipflde
  w.put(0, 1);  // spxattene
  if (p.acmod > 1) {
    w.put(0, 1);                                              // cplinu in block 0
    for (unsigned blk = 1; blk < blocks; ++blk) w.put(0, 1);  // cplstre
  }
  for (unsigned blk = 0; blk < blocks; ++blk) {
    for (unsigned ch = 0; ch < nfchans; ++ch) w.put(blk == 0 ? 3 : 0, 2);  // chexpstr: D45, then reuse
  }
  if (p.lfeon) {
    for (unsigned blk = 0; blk < blocks; ++blk) w.put(blk == 0 ? 1 : 0, 1);  // lfeexpstr
  }
  if (p.strmtyp == 0) {
    if (blocks != 6)
      w.put(0, 1);  // convexpstre
    else
      w.put(0, 5 * static_cast<int>(nfchans));  // convexpstr
  }
  w.put(0, 6);                  // frmcsnroffst: the lowest, so every allocation pointer is 0
  w.put(0, 4);                  // frmfsnroffst
  if (blocks > 1) w.put(0, 1);  // blkstrtinfoe
}

void writeEac3Block(BitWriter& w, const SilentEac3Params& p, bool first) {
  const unsigned nfchans = kFullBandChannels[p.acmod];
  w.put(0, static_cast<int>(nfchans));  // dithflag off: dither would fill silence with noise
  w.put(0, 1);                          // dynrnge
  if (p.acmod == 0) w.put(0, 1);        // dynrng2e
  w.put(0, 1);                          // spxinu in block 0, spxstre after it
  if (p.acmod == 2) {
    if (!first)
      w.put(0, 1);  // rematstr; block 0 carries the flags without it
    else
      w.put(0, 4);  // rematflg for four bands
  }
  if (first) {
    writeExponents(w, nfchans, p.lfeon);
    writeBitAllocation(w);
  } else {
    w.put(0, 1);  // baie
  }
  if (p.strmtyp == 0) w.put(0, 1);  // convsnroffste
}

}  // namespace

std::vector<std::uint8_t> buildSilentEac3Frame(const SilentEac3Params& p) {
  std::vector<std::uint8_t> frame(p.size, 0);
  BitWriter w(frame, 0);
  writeEac3Bsi(w, p);
  writeEac3AudioFrame(w, p);
  for (unsigned block = 0; block < eac3Blocks(p); ++block) writeEac3Block(w, p, block == 0);
  // Then zero bits, auxdatae = 0, encinfo and the CRC: 18 bits.
  if (w.pos() + 18 > 8 * frame.size()) return {};
  const std::size_t size = frame.size();
  std::uint16_t crc = crc16(0, frame.data() + 2, size - 4);
  if (crc == 0x0B77) {
    // encinfo, as AC-3's crcrsv: keeps the CRC from reading as a syncword.
    frame[size - 3] ^= 1;
    crc = crc16(0, frame.data() + 2, size - 4);
  }
  frame[size - 2] = static_cast<std::uint8_t>(crc >> 8);
  frame[size - 1] = static_cast<std::uint8_t>(crc);
  return frame;
}

SilentEac3Params eac3ParamsOf(const std::uint8_t* frame, std::size_t size) {
  BitReader r(frame, size);
  SilentEac3Params p;
  r.get(16);
  p.strmtyp = r.get(2);
  p.substreamid = r.get(3);
  p.size = (r.get(11) + 1) * 2;
  p.fscod = r.get(2);
  if (p.fscod == 3)
    p.fscod2 = r.get(2);
  else
    p.numblkscod = r.get(2);
  p.acmod = r.get(3);
  p.lfeon = r.get(1);
  p.bsid = r.get(5);
  for (int program = 0; program < (p.acmod == 0 ? 2 : 1); ++program) {
    r.get(5);                // dialnorm
    if (r.get(1)) r.get(8);  // compre, compr
  }
  if (p.strmtyp == 1 && r.get(1)) p.chanmap = static_cast<std::uint16_t>(r.get(16));
  return p;
}

void sealAc3Frame(std::uint8_t* frame, std::size_t size) {
  const std::size_t boundary = crc1Boundary(size);
  std::uint16_t crc2 = crc16(0, frame + boundary, size - 2 - boundary);
  if (crc2 == 0x0B77) {
    frame[size - 3] ^= 1;
    crc2 = crc16(0, frame + boundary, size - 2 - boundary);
  }
  frame[size - 2] = static_cast<std::uint8_t>(crc2 >> 8);
  frame[size - 1] = static_cast<std::uint8_t>(crc2);
  const std::uint16_t rest = crc16(0, frame + 4, boundary - 4);
  const std::uint16_t crc1 = crc16MulMod(rest, crc16InversePower(8 * boundary - 16));
  frame[2] = static_cast<std::uint8_t>(crc1 >> 8);
  frame[3] = static_cast<std::uint8_t>(crc1);
}

std::vector<std::uint8_t> buildSilentFrame(const SilentFrameParams& p) {
  const std::size_t size = ac3FrameBytes(p.fscod, p.frmsizecod);
  std::vector<std::uint8_t> frame(size, 0);
  BitWriter w(frame, 0);
  writeBsi(w, p);
  for (int block = 0; block < 6; ++block) writeBlock(w, p, block == 0);
  // Zero bits up to auxdatae = 0 and crcrsv, then crc2 over the rest of the frame.
  sealAc3Frame(frame.data(), size);
  return frame;
}

const std::vector<std::uint8_t>& SilentFrames::ac3(const FrameHeader& h) {
  const SilentFrameParams p{h.fscod, h.frmsizecod, h.bsid, h.bsmod, h.acmod, h.lfeon};
  if (ac3_.empty() || !(p == ac3Params_)) {
    ac3Params_ = p;
    ac3_ = buildSilentFrame(p);
  }
  return ac3_;
}

const std::vector<std::uint8_t>& SilentFrames::eac3(const FrameHeader& h, const std::uint8_t* like) {
  SilentEac3Params p;
  if (like) {
    p = eac3ParamsOf(like, h.size);
  } else {
    // No bytes to read a channel map from: the header says the rest.
    static constexpr unsigned kBlockCodes[7] = {0, 0, 1, 2, 0, 0, 3};
    p.strmtyp = h.strmtyp;
    p.substreamid = h.substreamid;
    p.size = h.size;
    p.fscod = h.fscod;
    p.fscod2 = h.sampleRate == 24000 ? 0 : h.sampleRate == 22050 ? 1 : 2;
    p.numblkscod = kBlockCodes[std::min(h.samples / 256, 6u)];
    p.acmod = h.acmod;
    p.lfeon = h.lfeon;
    p.bsid = h.bsid;
  }
  for (const auto& [params, frame] : eac3_) {
    if (params == p) return frame;
  }
  // Independent and dependent substreams each have their own; a stream that keeps changing
  // must not make the list grow without end.
  if (eac3_.size() == kSubstreamKinds) eac3_.clear();
  eac3_.emplace_back(p, buildSilentEac3Frame(p));
  return eac3_.back().second;
}

}  // namespace tolvek
