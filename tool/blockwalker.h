// Walking an AC-3 frame's audio blocks one after another, with what each block may reuse from
// the ones before it (exponents, bit allocation, coupling), to find where each one ends and
// where its mantissas lie.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitallocation.h"
#include "bitio.h"

namespace tolvek::ac3blocks {

class Walker {
 public:
  Walker(const std::uint8_t* frame, std::size_t limitBits) : r_(frame, limitBits) {}

  bool readBsi(unsigned bsid);
  // Reads the block to its end; false when it would read past the limit, or a decoder
  // refuses its syntax.
  bool readBlock(unsigned block);
  std::size_t pos() const { return r_.pos(); }
  bool coupling() const { return couplingInUse_; }
  const std::array<bool, kMaxChannels>& couplingMap() const { return inCoupling_; }
  const Frame& frame() const { return f_; }
  // Where the mantissas of the block last read begin.
  std::size_t mantissaStart() const { return mantissaStart_; }
  // Over each mantissa code of the block last read whose bits meet [fromBit, toBit) of out,
  // writes a code that dequantises to zero, of the same length; a grouped code becomes a group
  // of zeros.
  void silenceMantissas(std::vector<std::uint8_t>& out, std::size_t fromBit, std::size_t toBit) const;

 private:
  bool readCoupling(bool first);
  bool readExponents(bool first);
  bool readAllocation(bool first);
  // The bit allocation of the block's channels in the order their mantissas are sent.
  void allocateChannels();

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

  // The block's mantissas: each channel's pointers from start to end, in the order sent.
  struct MantissaRun {
    std::array<std::uint8_t, kBins> bap{};
    int start = 0;
    int end = 0;
  };
  std::array<MantissaRun, kMaxChannels + 2> runs_{};
  unsigned runCount_ = 0;
  std::size_t mantissaStart_ = 0;
};

}  // namespace tolvek::ac3blocks
