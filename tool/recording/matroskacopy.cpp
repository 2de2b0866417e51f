#include "recording/matroskacopy.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "errors.h"

namespace tolvek::mkv {
namespace {

// What the other streams may hold while the picture's first key frame is awaited.
constexpr std::size_t kMaxWaitingBytes = 8u << 20;

}  // namespace

PacketCopy::PacketCopy(AVFormatContext* ic, AVFormatContext* oc, const Container& c,
                       const std::vector<RepairedTrack>& tracks, const TrackMap& map, const InputIo& inIo,
                       const OutputIo& outIo)
    : ic_(ic),
      oc_(oc),
      c_(c),
      tracks_(tracks),
      map_(map),
      inIo_(inIo),
      outIo_(outIo),
      lastDts_(ic->nb_streams, AV_NOPTS_VALUE),
      splices_(tracks),
      audio_(makePacket()) {
  frames_.reserve(tracks.size());
  order_ = pictureOrders(ic);
  pkt_ = makePacket();
}

void PacketCopy::copyAll() {
  while (true) {
    const Read read = readPacket();
    if (read == Read::End) break;
    if (read == Read::Again) continue;
    const auto i = static_cast<std::size_t>(pkt_->stream_index);
    if (!isCopied(i) || !placePacket(i) || (static_cast<int>(i) == map_.picture && !passesPictureStart())) {
      av_packet_unref(pkt_.get());
      continue;
    }
    lastDts_[i] = pkt_->dts;
    if (!zero_) {
      hold();
      continue;
    }
    emit(pkt_.get());
    av_packet_unref(pkt_.get());
  }
  if (!zero_) {
    startAt(earliest());
    release();
  }
  writeRepairedUpTo(std::nullopt);
}

PacketCopy::Read PacketCopy::readPacket() {
  const int err = av_read_frame(ic_, pkt_.get());
  if (inIo_.failure) std::rethrow_exception(inIo_.failure);
  if (err == AVERROR_EOF) return Read::End;
  if (err == AVERROR(EAGAIN)) return Read::Again;
  if (err < 0) throw IoError("cannot read the capture's streams: " + avError(err));
  return Read::Got;
}

// A stream of the programme, copied as it is: not one left out, nor one a repaired track replaces.
bool PacketCopy::isCopied(std::size_t i) const {
  return i < map_.outIndex.size() && map_.outIndex[i] >= 0 && map_.repairedOf[i] < 0;
}

bool PacketCopy::placePacket(std::size_t i) {
  const AVStream* st = ic_->streams[i];
  std::int64_t pts = to90k(pkt_->pts, st->time_base);
  std::int64_t dts = to90k(pkt_->dts, st->time_base);
  if (order_[i]) pts = order_[i]->ptsOf(pkt_->data, pkt_->size, pts).value_or(AV_NOPTS_VALUE);
  if (static_cast<int>(i) == map_.picture && dts != AV_NOPTS_VALUE) splices_.notePicture(dts, frames_);
  if (pts != AV_NOPTS_VALUE) pts += splices_.shift();
  if (dts != AV_NOPTS_VALUE) dts += splices_.shift();
  const auto placed = placeAfter(pts, dts, lastDts_[i], to90k(pkt_->duration, st->time_base));
  if (!placed) return false;
  pkt_->pts = placed->pts;
  pkt_->dts = placed->dts;
  pkt_->duration = to90k(pkt_->duration, st->time_base);
  return true;
}

bool PacketCopy::passesPictureStart() {
  if (pictureStart_) return pkt_->pts >= *pictureStart_;
  if (!(pkt_->flags & AV_PKT_FLAG_KEY)) return false;
  pictureStart_ = pkt_->pts;
  startAt(pkt_->pts);
  release();
  return true;
}

// No picture, or one whose key frame is long in coming: the earliest packet starts it.
void PacketCopy::hold() {
  waitingBytes_ += static_cast<std::size_t>(pkt_->size);
  waiting_.push_back(makePacket());
  av_packet_move_ref(waiting_.back().get(), pkt_.get());
  if (map_.picture < 0 || waitingBytes_ > kMaxWaitingBytes) {
    startAt(earliest());
    release();
  }
}

void PacketCopy::startAt(std::int64_t t) {
  zero_ = t;
  for (std::size_t k = 0; k < tracks_.size(); ++k) {
    // Frames before the recording's start are left out.
    frames_.emplace_back(tracks_[k].feed->audio(), repairedStartOf(k, t) - t, 0);
  }
}

// Where repaired track k starts: against the picture's first timestamp where the repair put
// it there, else at its original's own start, else at t.
std::int64_t PacketCopy::repairedStartOf(std::size_t k, std::int64_t t) const {
  const AVStream* st = map_.trackIn[k] >= 0 ? ic_->streams[map_.trackIn[k]] : nullptr;
  const auto against = tracks_[k].feed->againstVideo();
  if (against && c_.firstVideoPts) {
    const AVStream* v = map_.picture >= 0 ? ic_->streams[map_.picture] : nullptr;
    const std::int64_t near = v && v->start_time != AV_NOPTS_VALUE ? to90k(v->start_time, v->time_base) : t;
    return unwrapNear(*c_.firstVideoPts, near) + ticksTo90k(*against);
  }
  if (st && st->start_time != AV_NOPTS_VALUE) return to90k(st->start_time, st->time_base);
  return t;
}

// Repaired frames go out up to the time of the packet read, so that the writer's interleaving
// holds little.
void PacketCopy::writeRepairedUpTo(std::optional<std::int64_t> until) {
  for (std::size_t k = 0; k < frames_.size(); ++k) {
    while (const auto pts = frames_[k].nextPts()) {
      if (until && *pts > *until) break;
      const std::vector<std::uint8_t>& unit = frames_[k].unit();
      if (av_new_packet(audio_.get(), static_cast<int>(unit.size())) < 0) throw std::bad_alloc();
      std::memcpy(audio_->data, unit.data(), unit.size());
      audio_->pts = audio_->dts = *pts;
      audio_->duration = frames_[k].duration();
      audio_->flags = AV_PKT_FLAG_KEY;
      audio_->stream_index = map_.trackOut[k];
      frames_[k].pop();
      av_packet_rescale_ts(audio_.get(), kPesClock, oc_->streams[map_.trackOut[k]]->time_base);
      write(audio_.get(), "cannot write the recording");
    }
  }
}

// Writes a packet read, its timestamps already at 90 kHz on libavformat's timeline.
void PacketCopy::emit(AVPacket* p) {
  const auto i = static_cast<std::size_t>(p->stream_index);
  if (p->pts < *zero_ && static_cast<int>(i) != map_.picture) return;
  p->pts -= *zero_;
  p->dts -= *zero_;
  p->pos = -1;
  p->stream_index = map_.outIndex[i];
  readUpTo_ = std::max(readUpTo_, p->dts);
  writeRepairedUpTo(readUpTo_);
  av_packet_rescale_ts(p, kPesClock, oc_->streams[map_.outIndex[i]]->time_base);
  write(p, "cannot write the recording");
}

// Without a picture to start with, the earliest of what waits and of the repaired streams' own
// starts.
std::int64_t PacketCopy::earliest() const {
  std::optional<std::int64_t> first;
  const auto note = [&first](std::int64_t t) { first = first ? std::min(*first, t) : t; };
  for (const Packet& p : waiting_) note(p->pts);
  for (std::size_t k = 0; k < tracks_.size(); ++k) {
    const AVStream* a = map_.trackIn[k] >= 0 ? ic_->streams[map_.trackIn[k]] : nullptr;
    if (a && a->start_time != AV_NOPTS_VALUE) note(to90k(a->start_time, a->time_base));
  }
  return first.value_or(0);
}

void PacketCopy::release() {
  for (Packet& p : waiting_) emit(p.get());
  waiting_.clear();
  waitingBytes_ = 0;
}

void PacketCopy::write(AVPacket* p, const char* what) {
  checkAv(av_interleaved_write_frame(oc_, p), what, inIo_, outIo_);
}

}  // namespace tolvek::mkv
