/*
 * Works out how an input is packed and opens the matching reader. probeContainer first settles
 * where the data lies, from a WAV header or by searching; a transport or program stream then goes
 * to choose, which picks one audio stream or throws, while other data is scanned with matchStart
 * for its packing and byte phase. openStream relies on the Container that results, above all on
 * its packing.
 */
#include "probe.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "containers/capturestart.h"
#include "containers/readers.h"
#include "errors.h"
#include "formats.h"
#include "frame.h"
#include "timeline/timeline.h"

namespace tolvek {
namespace {

// Reads data in overlapping windows and reports the first position where fn says yes.
template <typename Match>
std::optional<std::pair<std::uint64_t, Packing>> scanWindows(RandomAccessInput& in, std::uint64_t start,
                                                             std::uint64_t end, Match match) {
  constexpr std::size_t kWindow = 256 * 1024;
  // So that the last window ends kProbeOverlap past the search, within kProbeReach.
  static_assert(kDataSearch % kWindow == 0);
  // The extra kProbeOverlap bytes let a match near the window's end see what follows it; only
  // starts within the first kWindow bytes are tried. Short data gets a buffer of just its own
  // size.
  std::vector<std::uint8_t> buf(
      static_cast<std::size_t>(std::min<std::uint64_t>(kWindow + kProbeOverlap, end - start)));
  const std::uint64_t limit = std::min(end, start + kDataSearch);
  for (std::uint64_t pos = start; pos < limit; pos += kWindow) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), end - pos));
    const std::size_t got = in.readAt(pos, buf.data(), want);
    const std::size_t scanEnd = std::min<std::size_t>(got, kWindow);
    for (std::size_t i = 0; i + 1 < scanEnd; ++i) {
      if (auto packing = match(buf.data() + i, got - i)) return std::make_pair(pos + i, *packing);
    }
    // A short read means that the input stops before end, so further windows are pointless.
    if (got < want) break;
  }
  return std::nullopt;
}

// Needs at least two readable bytes at p, since the syncword test is given no length; both callers
// see to that.
std::optional<Packing> matchStart(const std::uint8_t* p, std::size_t avail) {
  if (startsWithSyncword(p)) {
    // Two bytes can look like a syncword by chance, so the frame must be confirmed; if it isn't,
    // the search moves on to the next position.
    if (confirmedFrame(p, avail)) return Packing::Raw;
  } else if (startsByteSwappedStream(p, avail)) {
    return Packing::ByteSwapped;
  } else if (startsIecBurst(p, avail)) {
    return Packing::Iec61937;
  }
  return std::nullopt;
}

// Encrypted audio holds no frame to find or repair: it has to be descrambled first.
void refuseScrambled(const Container& c) {
  // Call only once chosen is set and streams is known not to be empty.
  if (c.streams[c.chosen].scrambled)
    throw IoError("the audio is scrambled (encrypted pay-TV): descramble the recording first");
}

// An id takes precedence over an index; with neither, a default is picked. Each way of choosing
// ends in refuseScrambled, so a scrambled stream is refused even when asked for by name.
void choose(Container& c, const StreamChoice& choice) {
  if (c.streams.empty()) {
    throw IoError(c.packing == Packing::Transport
                      ? "a transport stream without AC-3 or E-AC-3 audio; nothing to repair"
                      : "a program stream without AC-3 audio; nothing to repair");
  }
  const std::string count =
      std::to_string(c.streams.size()) + (c.streams.size() == 1 ? " audio stream" : " audio streams");
  if (choice.id) {
    for (std::size_t i = 0; i < c.streams.size(); ++i) {
      if (c.streams[i].id == *choice.id) {
        c.chosen = i;
        refuseScrambled(c);
        return;
      }
    }
    char id[16];
    std::snprintf(id, sizeof id, "0x%X", *choice.id);
    throw IoError(std::string("no audio stream with id ") + id + " (the input has " + count + ")");
  }
  if (!choice.index) {
    // What a viewer hears: audio description, commentary and the like are passed over, and so
    // are scrambled streams, which cannot be repaired.
    const auto first = [&c](auto fits) {
      const auto it = std::find_if(c.streams.begin(), c.streams.end(), fits);
      return it == c.streams.end() ? std::nullopt
                                   : std::optional<std::size_t>(static_cast<std::size_t>(it - c.streams.begin()));
    };
    const auto chosen =
        first([](const AudioStream& s) { return s.purpose == AudioPurpose::Main && !s.scrambled; });
    // Without a clear main stream, any unscrambled one will do. If all are scrambled, 0 stands in
    // so that refuseScrambled has a stream to throw for.
    c.chosen = chosen ? *chosen : first([](const AudioStream& s) { return !s.scrambled; }).value_or(0);
    refuseScrambled(c);
    return;
  }
  // The index counts from 1, as the report numbers the streams: 2 gives chosen = 1, and 0 is
  // refused before the subtraction.
  if (*choice.index < 1 || *choice.index > c.streams.size())
    throw IoError("no audio stream " + std::to_string(*choice.index) + " (the input has " + count + ")");
  c.chosen = *choice.index - 1;
  refuseScrambled(c);
}

}  // namespace

Container probeContainer(RandomAccessInput& in, const StreamChoice& choice) {
  // What the probe reads of a stream, the readers read again.
  struct Probing {
    explicit Probing(RandomAccessInput& input) : in(input) { in.beginProbe(); }
    // Being a destructor, this ends the probe on every way out, including when choose throws.
    ~Probing() { in.endProbe(); }
    RandomAccessInput& in;
  } probing(in);
  Container c;
  c.dataEnd = in.size();
  std::uint64_t searchFrom = 0;
  if (const auto wav = readWavLayout(in)) {
    c.wavFormatTag = wav->tag;
    c.dataStart = wav->dataStart;
    c.dataEnd = wav->dataEnd;
    searchFrom = c.dataStart;
  } else {
    // A frame's syncword, a byte-swapped one, or the first byte of an IEC 61937 preamble.
    const auto start = findDataStart(
        in, in.probeLimit(),
        [](const std::uint8_t* p, std::size_t avail) { return avail >= 2 && matchStart(p, avail).has_value(); },
        {kSyncwordFirst, kSyncwordSecond, static_cast<std::uint8_t>(kIecPa & 0xFF)});
    if (!start) return c;
    // Raw here only says that matchStart accepted the position, as the lambda drops which packing
    // it found. The scan below starts there and determines it.
    if (start->packing != Packing::Raw) {
      Container capture = start->packing == Packing::Transport ? probeTransport(in, start->at, start->packetSize)
                                                               : probeProgram(in, start->at);
      choose(capture, choice);
      return capture;
    }
    searchFrom = start->at;
  }
  if (const auto first = scanWindows(in, searchFrom, c.dataEnd, matchStart)) {
    c.packing = first->second;
    // Whether the match lies an odd number of bytes into the data: with dataStart 44 and a match
    // at 51, 7 & 1 gives 1.
    c.swapPhase = static_cast<unsigned>((first->first - c.dataStart) & 1);
  } else if (c.wavFormatTag == kWavTagPcm || c.wavFormatTag == kWavTagIec61937) {
    // Nothing matched within the search, but the WAV's tag allows for bursts, so the data is read
    // as such rather than as a plain stream.
    c.packing = Packing::Iec61937;
  }
  return c;
}

std::unique_ptr<StreamSource> openStream(RandomAccessInput& in, const Container& container) {
  switch (container.packing) {
    case Packing::Raw:
      break;
    case Packing::ByteSwapped:
      return openByteSwapped(in, container);
    case Packing::Iec61937:
      return openIec61937(in, container);
    case Packing::Transport:
      // Captures alone have their reader wrapped in a Timeline; the other packings are returned as
      // their readers open them.
      return std::make_unique<Timeline>(openTransport(in, container));
    case Packing::Program:
      return std::make_unique<Timeline>(openProgram(in, container));
  }
  return openRaw(in, container);
}

}  // namespace tolvek
