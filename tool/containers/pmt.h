// What a PMT says about an elementary stream: whether it is video, whether it is AC-3 or
// E-AC-3, and for audio its language and purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "container.h"

namespace tolvek {

bool isVideoStreamType(unsigned type);

// AC-3 (false) or E-AC-3 (true) by stream type and descriptors; nullopt for other streams.
std::optional<bool> audioKind(unsigned type, const std::uint8_t* descriptors, std::size_t len);

// The language and purpose of an audio stream from its descriptors. DVB's supplementary audio
// descriptor says most, then the ISO 639 language descriptor's audio type, then the service
// type of an AC-3 descriptor.
void readAudioLabels(const std::uint8_t* d, std::size_t len, AudioStream& stream);

}  // namespace tolvek
