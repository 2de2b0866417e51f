// The container readers. Each one recognises its container and opens the AC-3 stream in it:
// as a stream, or, for a capture, as a reader of its packets (capture.h) that the timeline
// puts the stream together from. probeContainer and openStream in probe.cpp choose between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bytesource.h"
#include "capture.h"
#include "container.h"
#include "frame.h"
#include "streamsource.h"

namespace tolvek {

// How far the probes read. A capture's data may start anywhere: findDataStart
// (capturestart.h) walks in to it, and takes a capture that starts within kStartSearch bytes
// after the first AC-3 frame for the container of that frame. From the data's start, each probe
// looks kDataSearch bytes on for a first frame or burst, the tables, the audio streams and the
// first picture.
inline constexpr std::size_t kStartSearch = 64 * 1024;
inline constexpr std::uint64_t kDataSearch = 16u << 20;
// How far the last window of the search for a first frame reads past the search: a whole frame
// and the header after it. More than a transport packet, by which a transport stream's data may
// start past kStartSearch.
inline constexpr std::size_t kProbeOverlap = kMaxFrameBytes + 2 * kHeaderBytes;
// How far probeContainer reads past where the data it finds starts; for data at the start of
// the input, the farthest into it.
inline constexpr std::uint64_t kProbeReach = kStartSearch + kDataSearch + kProbeOverlap;
// How far past a place transportStartsAt and programStartsAt look: three program stream units
// of the largest size.
inline constexpr std::size_t kCaptureStartLookahead = 3 * (6 + 65535);

// raw.cpp: a frame at p that checks out, or whose successor follows where its size says.
bool confirmedFrame(const std::uint8_t* p, std::size_t avail);
std::unique_ptr<StreamSource> openRaw(RandomAccessInput& in, const Container& c);

// byteswapped.cpp
void swapPairs(std::uint8_t* p, std::size_t len);
bool startsByteSwappedStream(const std::uint8_t* p, std::size_t avail);
std::unique_ptr<StreamSource> openByteSwapped(RandomAccessInput& in, const Container& c);

// wav.cpp
// The data chunk's header lies within this many bytes: real files put a few chunks of metadata
// before it, and a chunk length that damage made larger is not followed through the rest of
// the input, which a stream could not read again from its start.
inline constexpr std::uint64_t kWavHeaderSearch = 16u << 20;
struct WavLayout {
  std::uint16_t tag = 0;
  std::uint64_t dataStart = 0;
  std::uint64_t dataEnd = 0;
};
std::optional<WavLayout> readWavLayout(RandomAccessInput& in);

// iec61937.cpp
bool startsIecBurst(const std::uint8_t* p, std::size_t avail);
std::unique_ptr<StreamSource> openIec61937(RandomAccessInput& in, const Container& c);

// transport.cpp: MPEG transport streams, recognised by sync bytes at a steady stride.
// The packet size of a transport stream whose sync bytes start at p, if one does.
std::optional<unsigned> transportStartsAt(const std::uint8_t* p, std::size_t avail);
// The transport stream whose first sync byte is at syncAt: its tables and audio streams.
Container probeTransport(RandomAccessInput& in, std::uint64_t syncAt, unsigned packetSize);
std::unique_ptr<CaptureReader> openTransport(RandomAccessInput& in, const Container& c);
// Several of its audio streams in one pass, those of c.streams at chosen, of one programme.
std::unique_ptr<MultiCaptureReader> openTransportStreams(RandomAccessInput& in, const Container& c,
                                                         const std::vector<std::size_t>& chosen);

// program.cpp: MPEG program streams (DVD VOB, .mpg) and bare PES packets.
// Whether a program stream starts at p: units in a row, each where the last one ends.
bool programStartsAt(const std::uint8_t* p, std::size_t avail);
// The program stream whose first unit is at start: its audio streams.
Container probeProgram(RandomAccessInput& in, std::uint64_t start);
std::unique_ptr<CaptureReader> openProgram(RandomAccessInput& in, const Container& c);

}  // namespace tolvek
