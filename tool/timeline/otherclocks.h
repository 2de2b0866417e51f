// The capture's other clocks: the picture's timestamps and the programme clock reference (PCR).
// Reception that stops for a while loses every stream, so both jump forward with the audio;
// a splice of the audio alone leaves them running. The picture's timestamps also tell where the
// picture ends.
#pragma once

#include <cstdint>
#include <optional>

namespace tolvek {

class OtherClocks {
 public:
  // A picture's PES timestamp, and the PCR's base (both 90 kHz), as read at fileOffset.
  void picture(std::uint64_t pts, std::uint64_t fileOffset);
  // A picture sent without a timestamp: encoders that stamp only some (the I-pictures, once a
  // second) leave the rest to be counted.
  void unstampedPicture() { ++unstamped_; }
  void pcr(std::uint64_t base, std::uint64_t fileOffset);

  enum class Verdict { Alike, NotAlike, NotYet };
  // Whether the picture, and the PCR where the capture has one, jumped forward by jump (90 kHz,
  // to within a second) after the file offset since; NotYet while one of them has not been
  // read since the offset upTo (where the audio went on after the jump).
  Verdict jumpedAlike(std::int64_t jump, std::uint64_t since, std::uint64_t upTo) const;
  // Where the picture ends: its latest timestamp in presentation order, plus one picture's
  // time for it and for each picture sent without a timestamp after it; nullopt without
  // pictures.
  std::optional<std::uint64_t> pictureEnd() const;

 private:
  struct Clock {
    std::optional<std::uint64_t> last;
    std::uint64_t lastAt = 0;
    bool jumped = false;
    std::int64_t jump = 0;
    std::uint64_t jumpAt = 0;
    // The step from the value before; records a forward jump.
    std::int64_t take(std::uint64_t value, std::uint64_t at);
    Verdict jumpedAlike(std::int64_t by, std::uint64_t since, std::uint64_t upTo) const;
  };
  Clock picture_;
  Clock pcr_;
  std::optional<std::uint64_t> latest_;  // the latest picture since the last jump back
  std::int64_t pictureTime_ = 0;         // the shortest step between pictures
  unsigned unstamped_ = 0;               // pictures without a timestamp since the last stamped one
  unsigned afterLatest_ = 0;             // of them, those sent since the latest
};

}  // namespace tolvek
