#include "framegrid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "crc16.h"
#include "formats.h"

namespace tolvek {
namespace {

// E-AC-3 at 44.1 kHz keeps to its bit rate as AC-3 does there: some frames are a word
// shorter or longer than the rest.
bool wordApart(const FrameHeader& h) { return h.eac3 && h.sampleRate == 44100; }
constexpr std::uint32_t kWord = 2;

// What such frames take on average: a frame's size tells the bit rate to within a word, under
// half a kb/s for frames of six blocks, and encoders run at whole kb/s.
double meanOfWordApart(std::uint32_t bytes, const FrameHeader& h) {
  const double perKbps = 1000.0 * h.samples / (8.0 * h.sampleRate);
  return std::round(bytes / perKbps) * perKbps;
}

// The header of the stream at p, n bytes there, when one starts there.
std::optional<FrameHeader> headerAt(const std::uint8_t* p, std::size_t n) {
  if (n < kHeaderBytes || !startsWithSyncword(p)) return std::nullopt;
  return parseHeader(p, kHeaderBytes);
}

}  // namespace

bool FrameGrid::learn(const std::uint8_t* p, std::size_t n) {
  const auto h = parseHeader(p, n);
  if (!h || h->durationTicks() == 0) return false;
  // A bit error in a header can claim another rate or size: the stream changes only where the
  // frame's own CRC, or the next frame's header where the size puts it, bears the new one out.
  if (learned_ && !fits(*h) && !(h->size <= n && frameCrcOk(p, *h))) {
    const bool crc1Ok = !h->eac3 && crc1Boundary(h->size) <= n && crc16(0, p + 2, crc1Boundary(h->size) - 2) == 0;
    const auto next = h->size + kHeaderBytes <= n ? parseHeader(p + h->size, n - h->size) : std::nullopt;
    if (!crc1Ok && !(next && next->sameStream(*h))) return true;
  }
  std::uint32_t bytes = h->size;
  // Dependent substreams belong to the same stretch of time.
  for (auto next = parseHeader(p + std::min<std::size_t>(bytes, n), n - std::min<std::size_t>(bytes, n));
       next && next->eac3 && next->strmtyp == 1 && bytes + next->size <= n;
       next = parseHeader(p + bytes, n - bytes)) {
    bytes += next->size;
  }
  learned_ = h;
  frameBytes_ = bytes;
  frameTicks_ = h->durationTicks();
  // At 44.1 kHz AC-3 frames alternate between two sizes, averaging 640 x kb/s / 147 bytes
  // (the size at 48 kHz is 4 x kb/s).
  evenFrames_ = h->eac3 ? !wordApart(*h) : h->fscod != 1;
  meanFrameBytes_ = evenFrames_ ? bytes
                    : h->eac3   ? meanOfWordApart(bytes, *h)
                                : 640.0 * (ac3FrameBytes(0, h->frmsizecod) / 4) / 147.0;
  return true;
}

bool FrameGrid::fits(const FrameHeader& h) const {
  if (h.eac3 != learned_->eac3 || h.sampleRate != learned_->sampleRate) return false;
  if (h.eac3) {
    const std::uint32_t apart = h.size > learned_->size ? h.size - learned_->size : learned_->size - h.size;
    return h.strmtyp == 1 || apart == 0 || (wordApart(h) && apart == kWord);
  }
  return (h.frmsizecod >> 1) == (learned_->frmsizecod >> 1);
}

std::optional<std::size_t> FrameGrid::nextFrameStart(const JoinedBytes& data, std::size_t i) const {
  std::array<std::uint8_t, kHeaderBytes> header{};
  if (i > data.size() || data.size() - i < header.size()) return std::nullopt;
  for (std::size_t k = 0; k < header.size(); ++k) header[k] = data[i + k];
  const bool sync = isSyncword(header[0], header[1]);
  const auto h = sync ? parseHeader(header.data(), header.size()) : std::nullopt;
  if (h && fits(*h)) return i + h->size;
  // A damaged header claims any size: where the next frame starts decides, once it is here.
  const std::size_t claimed = h ? h->size : 0;
  if (i + std::max<std::size_t>(claimed, frameBytes_ + 2) + 2 > data.size()) return std::nullopt;
  const auto syncAt = [&data](std::size_t k) { return k + 1 < data.size() && isSyncword(data[k], data[k + 1]); };
  if (h && syncAt(i + claimed)) return i + claimed;
  for (const std::size_t size : frameSizes()) {
    if (syncAt(i + size)) return i + size;
  }
  if (!sync) return kNoFrame;
  return i + (h ? claimed : frameBytes_);
}

std::array<std::size_t, 3> FrameGrid::frameSizes() const {
  // At 44.1 kHz a frame may be a padding word longer or shorter than the last one learned.
  const std::size_t other = evenFrames_      ? frameBytes_
                            : learned_->eac3 ? frameBytes_ + kWord
                                             : ac3FrameBytes(learned_->fscod, learned_->frmsizecod ^ 1u);
  const std::size_t shorter = !evenFrames_ && learned_->eac3 ? frameBytes_ - kWord : frameBytes_;
  return {frameBytes_, other, shorter};
}

bool FrameGrid::wholeFrames(Ticks ticks) const {
  const std::int64_t frame = frameDuration().count();
  const std::int64_t beyond = ticks.count() % frame;
  return std::min(beyond, frame - beyond) < frame / 8;
}

std::int64_t FrameGrid::framesToBytes(std::int64_t frames, double mean, bool even) {
  const double bytes = static_cast<double>(frames) * mean;
  return even ? std::llround(bytes) : static_cast<std::int64_t>(std::floor(bytes)) - 2;
}

Ticks FrameGrid::bytesToTicks(std::int64_t bytes) const {
  return Ticks(std::llround(static_cast<double>(bytes) * static_cast<double>(frameTicks_) / meanFrameBytes_));
}

std::size_t FrameGrid::zerosToGrid(std::size_t estimatedBytes, const std::uint8_t* after, std::size_t avail,
                                   std::uint64_t lossPos, std::uint64_t anchorPos) const {
  if (!evenFrames_) return estimatedBytes;
  // The first frame after the loss must land where a frame belongs: that fixes the bytes
  // missing up to whole frames; the estimate picks how many whole frames.
  // memchr passes over the bytes that cannot start a syncword many at a time: a loss can come
  // after every packet, and this looks through the data up to the next one.
  for (std::size_t k = 0; k + kHeaderBytes <= avail; ++k) {
    const void* first = std::memchr(after + k, kSyncwordFirst, avail - kHeaderBytes + 1 - k);
    if (!first) break;
    k = static_cast<std::size_t>(static_cast<const std::uint8_t*>(first) - after);
    const std::uint8_t* p = after + k;
    if (!startsWithSyncword(p)) continue;
    // The mantissas of the frame the loss cut hold a syncword now and then: a header of
    // another rate or size is not where the stream goes on.
    const auto h = parseHeader(p, kHeaderBytes);
    if (!h || h->durationTicks() == 0 || !fits(*h)) continue;
    const std::uint64_t landing = lossPos + k;
    const std::size_t residue =
        static_cast<std::size_t>((frameBytes_ - (landing - anchorPos) % frameBytes_) % frameBytes_);
    const std::size_t whole =
        estimatedBytes > residue ? (estimatedBytes - residue + frameBytes_ / 2) / frameBytes_ : 0;
    return residue + whole * frameBytes_;
  }
  return estimatedBytes;
}

std::size_t FrameGrid::zerosToFrameEnd(std::size_t estimatedBytes, const std::uint8_t* before,
                                       std::size_t beforeBytes, const std::uint8_t* after,
                                       std::size_t avail) const {
  // The frame the loss cut: the end of a chain of the stream's headers, each where the one
  // before it says, so that a syncword in a frame's mantissas starts no chain that holds. It
  // starts within the last two frames.
  const std::size_t window = 2 * (static_cast<std::size_t>(frameBytes_) + kWord);
  std::optional<std::size_t> cutEnd;
  for (std::size_t c = beforeBytes - std::min(beforeBytes, window); !cutEnd && c + kHeaderBytes <= beforeBytes;
       ++c) {
    for (std::size_t at = c;;) {
      const auto h = headerAt(before + at, beforeBytes - at);
      if (!h || !fits(*h)) break;
      if (at + h->size > beforeBytes) {
        cutEnd = at + h->size - beforeBytes;
        break;
      }
      at += h->size;
    }
  }
  if (!cutEnd) return estimatedBytes;
  for (std::size_t k = 0; k < avail && k <= *cutEnd; ++k) {
    const auto h = headerAt(after + k, avail - k);
    if (!h || !fits(*h)) continue;
    // No more than the packets lost can have held, and not a frame or more less.
    const std::size_t zeros = *cutEnd - k;
    const bool holds =
        zeros <= estimatedBytes && static_cast<double>(estimatedBytes - zeros) < meanFrameBytes_ / 2;
    return holds ? zeros : estimatedBytes;
  }
  return estimatedBytes;
}

}  // namespace tolvek
