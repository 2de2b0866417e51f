// The registry of container readers: the one place that knows them all. It recognises what an
// input holds and opens the AC-3 stream in it.
#pragma once

#include <memory>

#include "bytesource.h"
#include "container.h"
#include "containers/readers.h"
#include "frame.h"
#include "streamsource.h"

namespace tolvek {

// How far the last window of the search for a first frame reads past the search: a whole frame
// and the header after it. More than a transport packet, by which a transport stream's data may
// start past kStartSearch.
inline constexpr std::size_t kProbeOverlap = kMaxFrameBytes + 2 * kHeaderBytes;

// How far probeContainer reads past where the data it finds starts; for data at the start of
// the input, the farthest into it.
inline constexpr std::uint64_t kProbeReach = kStartSearch + kDataSearch + kProbeOverlap;

// Reads the WAV header if there is one, then recognises a transport or program stream by its
// content, however far into the input it starts, or looks at the data for the first stream
// that checks out: plain, byte-swapped or in IEC 61937 bursts. Raw when nothing is
// recognised. Throws IoError when a transport or program stream holds no AC-3, or the choice
// names no stream in it.
Container probeContainer(RandomAccessInput& in, const StreamChoice& choice = {});

std::unique_ptr<StreamSource> openStream(RandomAccessInput& in, const Container& container);

}  // namespace tolvek
