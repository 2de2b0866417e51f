#include "silentframe.h"

#include "crc16.h"
#include "frame.h"

namespace tolvek {
namespace {

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void put(unsigned value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if ((value >> i) & 1) out_[pos_ >> 3] |= static_cast<std::uint8_t>(0x80 >> (pos_ & 7));
      ++pos_;
    }
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t pos_ = 0;
};

constexpr unsigned kFullBandChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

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
  if (p.lfeon) w.put(first ? 1 : 0, 1);                              // lfeexpstr
  if (first) {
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
    if (p.lfeon) {
      w.put(15, 4);
      w.put(124, 7);
      w.put(117, 7);
    }
    w.put(1, 1);  // baie
    w.put(2, 2);  // sdcycod
    w.put(1, 2);  // fdcycod
    w.put(1, 2);  // sgaincod
    w.put(3, 2);  // dbpbcod
    w.put(7, 3);  // floorcod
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

}  // namespace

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
  BitWriter w(frame);
  writeBsi(w, p);
  for (int block = 0; block < 6; ++block) writeBlock(w, p, block == 0);
  // Zero bits up to auxdatae = 0 and crcrsv, then crc2 over the rest of the frame.
  sealAc3Frame(frame.data(), size);
  return frame;
}

}  // namespace tolvek
