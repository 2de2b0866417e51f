// The Matroska writer's one loop: the capture's packets read and copied in order, the repaired
// frames written among them up to each packet's time, from the picture's first key frame on.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "container.h"
#include "recording/matroskaio.h"
#include "recording/matroskatiming.h"
#include "recording/matroskatracks.h"
#include "recording/repairedframes.h"
#include "recording/repairedtrack.h"

namespace tolvek::mkv {

class PacketCopy {
 public:
  PacketCopy(AVFormatContext* ic, AVFormatContext* oc, const Container& c,
             const std::vector<RepairedTrack>& tracks, const TrackMap& map, const InputIo& inIo,
             const OutputIo& outIo);

  // Copies every packet of the programme and writes every repaired frame; the trailer is left.
  void copyAll();

 private:
  enum class Read { Got, Again, End };
  Read readPacket();
  bool isCopied(std::size_t i) const;
  // Puts pkt on the timeline; false when it is left out.
  bool placePacket(std::size_t i);
  // Whether pkt of the picture stream comes at or after the picture's start, starting the
  // recording at its first key frame.
  bool passesPictureStart();
  void hold();
  void startAt(std::int64_t t);
  std::int64_t repairedStartOf(std::size_t k, std::int64_t t) const;
  void writeRepairedUpTo(std::optional<std::int64_t> until);
  void emit(AVPacket* p);
  std::int64_t earliest() const;
  void release();
  void write(AVPacket* p, const char* what);

  AVFormatContext* ic_;
  AVFormatContext* oc_;
  const Container& c_;
  const std::vector<RepairedTrack>& tracks_;
  const TrackMap& map_;
  const InputIo& inIo_;
  const OutputIo& outIo_;

  // The recording starts where a player first shows a picture: at the picture's first key
  // frame. Pictures before it (a recording cut inside a group of pictures), and those after it
  // shown before it, refer to pictures that are not there and are left out, as is what the
  // other streams hold before it. Until the key frame comes, the other streams' packets wait.
  std::optional<std::int64_t> zero_;
  std::deque<Packet> waiting_;
  std::size_t waitingBytes_ = 0;
  std::optional<std::int64_t> pictureStart_;

  std::vector<std::int64_t> lastDts_;
  std::vector<std::optional<PictureOrder>> order_;
  SpliceFollower splices_;
  std::vector<RepairedFrames> frames_;
  Packet audio_;
  Packet pkt_;
  std::int64_t readUpTo_ = 0;
};

}  // namespace tolvek::mkv
