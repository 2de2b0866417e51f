// What a repair did: its counts, and what each concealment put in.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvek {

struct RepairStats {
  std::uint64_t goodFrames = 0;
  std::uint64_t damagedFrames = 0;   // concealed, by whatever kind
  std::uint64_t concealedTicks = 0;  // the time of the damaged frames, less the blocks kept of them
  std::uint64_t partialFrames = 0;   // damaged frames written with the blocks the damage spared
  std::uint64_t silentFrames = 0;
  std::uint64_t repeatedFrames = 0;
  std::uint64_t droppedFrames = 0;
  std::uint64_t junkBytes = 0;
  std::uint64_t outputFrames = 0;
  std::uint64_t outputTicks = 0;
  std::uint64_t inputTicks = 0;
  std::uint64_t framesLostToPackets = 0;  // concealed where the container lost packets
  std::uint64_t ticksLostToPackets = 0;
  // Silence put before and after the audio to meet the picture's start and end (no damage),
  // and audio before the picture left out.
  std::uint64_t pictureFrames = 0;
  std::uint64_t pictureTicks = 0;
  std::uint64_t leftOutFrames = 0;
  std::uint64_t leftOutTicks = 0;
  // Of the silence after the audio: the picture's time after the programme's tables stopped
  // naming the audio, which is audio missing, not a recording that ends first.
  std::uint64_t endedFrames = 0;
  std::uint64_t endedTicks = 0;
  // The last frame of a capture cut off by the recording's end, concealed: no damage.
  std::uint64_t cutOffFrames = 0;
  std::uint64_t cutOffTicks = 0;
  bool eac3RepeatedForSilence = false;  // E-AC-3 frames too small for a silent one were repeated
};

// What one concealment did: how many frames it put in (or left out), how long they last, and
// what took their place.
struct Concealment {
  enum class Fill {
    Silence,
    RepeatLast,          // the last good frame of the kind, repeated
    RepeatNext,          // the next good one, where none came before
    RepeatForSmallEac3,  // silence asked for, but E-AC-3 frames too small to hold it
    LeftOut,
  };
  // A damaged frame among them that kept blocks the damage spared, the rest silenced, whatever
  // the fill.
  struct KeptPart {
    std::uint64_t frame;  // on the timeline
    std::uint64_t at;     // its time
    unsigned blocks;      // kept bit for bit
    // One more block kept, the one the loss began in, with its damaged mantissas silenced.
    bool silencedMantissas = false;
  };
  std::uint64_t frames = 0;
  std::uint64_t ticks = 0;  // of the audio concealed: a frame that kept blocks counts the others
  Fill fill = Fill::Silence;
  std::vector<KeptPart> keptParts;
};

}  // namespace tolvek
