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
#include "streamsource.h"

namespace tolvek {

// How far the probes read. The transport and program probes look for where their data starts
// in the first kStartSearch bytes; from the data's start, each probe looks kDataSearch bytes on
// for a first frame or burst, the tables, the audio streams and the first picture.
inline constexpr std::size_t kStartSearch = 64 * 1024;
inline constexpr std::uint64_t kDataSearch = 16u << 20;

// raw.cpp: a frame at p that checks out, or whose successor follows where its size says.
bool confirmedFrame(const std::uint8_t* p, std::size_t avail);
std::unique_ptr<StreamSource> openRaw(RandomAccessInput& in, const Container& c);

// byteswapped.cpp
void swapPairs(std::uint8_t* p, std::size_t len);
bool startsByteSwappedStream(const std::uint8_t* p, std::size_t avail);
std::unique_ptr<StreamSource> openByteSwapped(RandomAccessInput& in, const Container& c);

// wav.cpp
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
std::optional<Container> probeTransport(RandomAccessInput& in);
std::unique_ptr<CaptureReader> openTransport(RandomAccessInput& in, const Container& c);
// Several of its audio streams in one pass, those of c.streams at chosen, of one programme.
std::unique_ptr<MultiCaptureReader> openTransportStreams(RandomAccessInput& in, const Container& c,
                                                         const std::vector<std::size_t>& chosen);

// program.cpp: MPEG program streams (DVD VOB, .mpg) and bare PES packets.
std::optional<Container> probeProgram(RandomAccessInput& in);
std::unique_ptr<CaptureReader> openProgram(RandomAccessInput& in, const Container& c);

}  // namespace tolvek
