// What a PMT says about an elementary stream: whether it is video, whether it is AC-3 or
// E-AC-3, and for audio its language and purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "container.h"

namespace tolvek {

bool isVideoStreamType(unsigned type);

// An AC-3 or E-AC-3 stream as a PMT names it.
struct PmtAudio {
  unsigned pid = 0;
  bool eac3 = false;
};

// A whole PMT section: its version (current_next set), or nullopt for one not yet in force.
std::optional<unsigned> pmtVersion(const std::vector<std::uint8_t>& s);
// The audio streams of a whole PMT section, in its order.
std::vector<PmtAudio> pmtAudio(const std::vector<std::uint8_t>& s);

// AC-3 (false) or E-AC-3 (true) by stream type and descriptors; nullopt for other streams.
std::optional<bool> audioKind(unsigned type, const std::uint8_t* descriptors, std::size_t len);

// The language and purpose of an audio stream from its descriptors. DVB's supplementary audio
// descriptor says most, then the ISO 639 language descriptor's audio type, then the service
// type of an AC-3 descriptor.
void readAudioLabels(const std::uint8_t* d, std::size_t len, AudioStream& stream);

}  // namespace tolvek
