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

// Reads the WAV header if there is one, then recognises a transport or program stream by its
// content, however far into the input it starts, or looks at the data for the first stream
// that checks out: plain, byte-swapped or in IEC 61937 bursts. Raw when nothing is
// recognised. Throws IoError when a transport or program stream holds no AC-3, or the choice
// names no stream in it.
Container probeContainer(RandomAccessInput& in, const StreamChoice& choice = {});

std::unique_ptr<StreamSource> openStream(RandomAccessInput& in, const Container& container);

}  // namespace tolvek
