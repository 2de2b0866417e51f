// Turns the scanner's frames into the repaired stream: good frames pass through unchanged, the
// bytes between good frames become as many concealment frames as can have been lost there.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "audioblocks.h"
#include "gapclassifier.h"
#include "report.h"
#include "scanner.h"
#include "silentframe.h"
#include "unitpattern.h"

namespace tolvek {

enum class Conceal { Silence, Repeat, Drop };

class FrameOutput {
 public:
  virtual ~FrameOutput() = default;
  virtual void write(const std::uint8_t* data, std::size_t len) = 0;
};

struct RepairStats {
  std::uint64_t goodFrames = 0;
  std::uint64_t damagedFrames = 0;   // concealed, by whatever kind
  std::uint64_t concealedTicks = 0;  // the time of the damaged frames, less the blocks kept of them
  std::uint64_t partialFrames = 0;   // damaged frames written with the blocks before the damage kept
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
};

class Repairer final : public FrameSink {
 public:
  // output may be null: the stream is analysed and reported only.
  Repairer(Conceal mode, FrameOutput* output, Report& report);

  void onFrame(const ScannedFrame& frame) override;
  void onHeader(std::uint64_t pos, const FrameHeader& header) override;
  void onEnd(std::uint64_t streamEnd) override;

  // Reads the container's marks (lost packets, timestamp faults) and timestamps from source,
  // until the stream has been read through.
  void follow(StreamSource& source) { source_ = &source; }
  void unfollow() {
    timestamps_ = source_->timestamps();
    source_ = nullptr;
  }
  // Keeps the audio's own span, where a capture with a picture otherwise starts and ends with it.
  void keepAudioSpan(bool on) { keepAudioSpan_ = on; }

  bool foundFrames() const { return haveGood_; }
  const RepairStats& stats() const { return stats_; }
  // The capture's timestamps, once the stream has been read through; none for a bare stream.
  const std::optional<TimestampSummary>& timestamps() const { return timestamps_; }
  // Prints the summary lines.
  void summarize();

 private:
  // The last good frame of one substream kind.
  struct Kept {
    bool seen = false;
    FrameHeader header;
    std::vector<std::uint8_t> bytes;  // kept when repeating, and for E-AC-3 (its silent frame reads them)
  };
  struct Neighbour {
    const FrameHeader* header;
    const std::uint8_t* data;  // null when the bytes were not kept
  };

  // Reports the container's marks up to a stream position.
  void reportMarks(std::uint64_t pos);
  // Where the audio starts against the video, and whether it is to meet the picture.
  void placeAgainstVideo(const ScannedFrame& f);
  // Whether f starts before the picture, by half a frame or more, and is left out.
  bool beforePicture(const ScannedFrame& f);
  // Puts count frames of silence in to meet the picture, reported with line.
  void padForPicture(const std::string& line, std::uint64_t count, Neighbour like);
  // Pads the end to the picture's, given the time concealed after the last good frame.
  void padToPictureEnd(std::uint64_t concealedAtEnd);
  void acceptFirstGood(const ScannedFrame& f);
  void countLostToPackets(std::uint64_t slots, const FrameHeader& h);
  void acceptGood(const ScannedFrame& f);
  // Writes a good frame and makes it the neighbour of what follows.
  void take(const ScannedFrame& f);
  // Counts the frames of the bytes from the gap's cursor up to the frame f.
  void closeStretch(const ScannedFrame& f);
  // Writes count concealment frames, following the unit from the slot at start; each takes
  // the parameters of the nearer good neighbour of its own kind. Returns what was done.
  // Conceals as conceal() does, and reports line with what was done and how long it lasts.
  void concealProblem(const std::string& line, std::uint64_t count, std::size_t start,
                      std::optional<Neighbour> after, bool inUnit);
  std::string conceal(std::uint64_t count, std::size_t start, std::optional<Neighbour> after, bool inUnit);
  // What was done with the frames concealed whole, for the report.
  std::string concealedWhole(std::uint64_t count, bool repeatedBefore, bool fellBack) const;
  void write(const std::uint8_t* data, const FrameHeader& h);
  std::string where(std::uint64_t fileOffset) const;
  const std::vector<std::uint8_t>& silentFrame(const FrameHeader& h);
  // The silent frame for an E-AC-3 frame h, whose bytes like are, when not null; empty when
  // the frame is too small to hold one.
  const std::vector<std::uint8_t>& silentEac3Frame(const FrameHeader& h, const std::uint8_t* like);

  Conceal mode_;
  FrameOutput* output_;
  Report& report_;
  RepairStats stats_;
  StreamSource* source_ = nullptr;
  std::optional<TimestampSummary> timestamps_;
  bool keepAudioSpan_ = false;
  bool placed_ = false;
  bool aligning_ = false;  // the start and the end meet the picture's
  bool trimming_ = false;  // frames before the picture are still being left out
  std::uint64_t frameTicks_ = 0;
  std::uint64_t padForPicture_ = 0;  // frames of silence that put the audio's start at the picture's
  std::uint64_t leftOutEnd_ = 0;     // where the frames before the picture left out end
  bool gapLostPackets_ = false;

  bool haveGood_ = false;
  std::vector<Kept> kept_;
  unsigned lastKind_ = 0;
  std::uint64_t lastEnd_ = 0;
  std::uint64_t lastEndFile_ = 0;
  std::uint64_t timelineFrames_ = 0;
  UnitPattern units_;

  // Damaged frames before the first good one; they count only when they run up to it.
  std::uint64_t leadStart_ = 0;
  std::uint64_t leadEnd_ = 0;
  std::uint64_t leadCount_ = 0;
  std::uint64_t leadFile_ = 0;

  Gap gap_;
  // Where the container marked data lost since the last good frame; the damaged AC-3 frames of
  // the gap, by their slot in it, as they came (lost bytes zero); and those of them rebuilt
  // from the blocks before the damage, once the gap's marks are all in.
  struct Damaged {
    std::uint64_t slot;
    std::uint64_t pos;
    FrameHeader header;
    std::vector<std::uint8_t> bytes;
    bool whole;  // as many bytes as its size came before the next frame
  };
  struct Partial {
    std::uint64_t slot;
    FrameHeader header;
    PartialFrame frame;
  };
  std::vector<std::uint64_t> losses_;
  std::vector<Damaged> damaged_;
  bool sawUnplacedDamage_ = false;
  std::vector<Partial> partials_;
  // Keeps the damaged frame at stream position pos, avail bytes of it at data, as the gap's slot.
  void noteDamaged(std::uint64_t slot, const std::uint8_t* data, std::size_t avail, std::uint64_t pos,
                   const FrameHeader& h);
  // Rebuilds each damaged frame from its blocks that end before the first byte lost in it, or,
  // with no loss marked there, before its 5/8 point when crc1 checks.
  void keepIntactParts();
  const Partial* partialAt(std::uint64_t slot) const;

  SilentFrameParams silentParams_;
  std::vector<std::uint8_t> silent_;
  std::vector<std::pair<SilentEac3Params, std::vector<std::uint8_t>>> silentEac3_;
  bool eac3Fallback_ = false;
};

}  // namespace tolvek
