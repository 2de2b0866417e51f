#include "recording/matroska.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <utility>

#include "errors.h"
#include "frame.h"
#include "recording/repairedframes.h"

namespace tolvek {
namespace {

constexpr int kIoBufferBytes = 256 << 10;
constexpr AVRational kPesClock = {1, 90000};
// A jump of the picture's timestamps this long (a second) may be a splice.
constexpr std::int64_t kSpliceTicks = 90000;
// What the other streams may hold while the picture's first key frame is awaited.
constexpr std::size_t kMaxWaitingBytes = 8u << 20;

std::string avError(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

// libavformat reads the input through the tool's own reader: no file name goes to it, and a
// file that changes while it is read is the same error as elsewhere.
struct InputIo {
  RandomAccessInput* in;
  std::uint64_t pos = 0;
  std::exception_ptr failure;

  static int read(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<InputIo*>(opaque);
    try {
      const std::size_t n = self->in->readAt(self->pos, buf, static_cast<std::size_t>(size));
      self->pos += n;
      return n == 0 ? AVERROR_EOF : static_cast<int>(n);
    } catch (...) {
      self->failure = std::current_exception();
      return AVERROR(EIO);
    }
  }
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<InputIo*>(opaque);
    const auto size = static_cast<std::int64_t>(self->in->size());
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return size;
      case SEEK_SET:
        break;
      case SEEK_CUR:
        offset += static_cast<std::int64_t>(self->pos);
        break;
      case SEEK_END:
        offset += size;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    self->pos = static_cast<std::uint64_t>(offset);
    return offset;
  }
};

// Where the Matroska writer's bytes go. It goes back only to fill in the header (sizes, the
// index's place, the duration) once all else is written. So a first pass (Measure) writes
// nothing but keeps the header, filled in; the second (Stream) writes that header, then the
// rest as it comes, straight to OUTPUT, and leaves out the going back. A writer that goes back
// further than the header (Scratch, as a last resort) writes into a scratch file instead.
struct OutputIo {
  enum class Mode { Measure, Stream, Scratch };
  explicit OutputIo(Mode m) : mode(m) {}
  Mode mode;
  ScratchFile* scratch = nullptr;
  FrameOutput* stream = nullptr;
  std::uint64_t pos = 0;
  std::uint64_t end = 0;
  std::optional<std::uint64_t> headEnd;                  // set once the header is written
  std::vector<std::uint8_t> head;                        // Measure: the header as it ends up
  const std::vector<std::uint8_t>* finalHead = nullptr;  // Stream
  bool wentBack = false;                                 // into what was written past the header
  std::exception_ptr failure;

  void take(const std::uint8_t* buf, std::size_t size) {
    switch (mode) {
      case Mode::Scratch:
        scratch->writeAt(buf, size, pos);
        break;
      case Mode::Measure:
        if (!headEnd || pos < *headEnd) {
          const std::size_t upTo = headEnd
                                       ? static_cast<std::size_t>(std::min<std::uint64_t>(pos + size, *headEnd))
                                       : static_cast<std::size_t>(pos + size);
          if (head.size() < upTo) head.resize(upTo);
          std::memcpy(head.data() + pos, buf, upTo - static_cast<std::size_t>(pos));
          if (pos + size > upTo) wentBack = wentBack || upTo < end;
        } else if (pos < end) {
          wentBack = true;
        }
        break;
      case Mode::Stream:
        if (headEnd && pos >= *headEnd) {
          if (pos != end) throw IoError("the Matroska writer went back where it had written");
          stream->write(buf, size);
        }
        break;
    }
    pos += size;
    end = std::max(end, pos);
  }
  static int write(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<OutputIo*>(opaque);
    try {
      self->take(buf, static_cast<std::size_t>(size));
      return size;
    } catch (...) {
      self->failure = std::current_exception();
      return AVERROR(EIO);
    }
  }
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<OutputIo*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return -1;
      case SEEK_SET:
        break;
      case SEEK_CUR:
        offset += static_cast<std::int64_t>(self->pos);
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    self->pos = static_cast<std::uint64_t>(offset);
    return offset;
  }
};

struct IoContextFree {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
using IoContext = std::unique_ptr<AVIOContext, IoContextFree>;

IoContext makeIo(void* opaque, bool writing, int (*read)(void*, std::uint8_t*, int),
                 int (*write)(void*, std::uint8_t*, int), std::int64_t (*seek)(void*, std::int64_t, int)) {
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) throw std::bad_alloc();
  AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, writing ? 1 : 0, opaque, read, write, seek);
  if (!io) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  return IoContext(io);
}

struct InputFree {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputFree {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

Packet makePacket() {
  Packet p(av_packet_alloc());
  if (!p) throw std::bad_alloc();
  return p;
}

// Whether a libavformat stream is the audio stream a: the same PID, or the same DVD substream.
bool isStream(const AVStream* st, const AudioStream& a, Packing packing) {
  if (packing == Packing::Transport) return static_cast<unsigned>(st->id) == a.id;
  return static_cast<unsigned>(st->id) == a.id || static_cast<unsigned>(st->id & 0xFF) == a.id;
}

int dispositionOf(AudioPurpose purpose) {
  switch (purpose) {
    case AudioPurpose::AudioDescription:
    case AudioPurpose::SpokenSubtitles:
      return AV_DISPOSITION_VISUAL_IMPAIRED;
    case AudioPurpose::HearingImpaired:
      return AV_DISPOSITION_HEARING_IMPAIRED;
    case AudioPurpose::Commentary:
      return AV_DISPOSITION_COMMENT;
    case AudioPurpose::CleanEffects:
      return AV_DISPOSITION_CLEAN_EFFECTS;
    default:
      return 0;
  }
}

// The flags a viewer's player picks a track by; the rest (attached pictures and the like)
// mean nothing in a recording.
constexpr int kKeptDispositions = AV_DISPOSITION_VISUAL_IMPAIRED | AV_DISPOSITION_HEARING_IMPAIRED |
                                  AV_DISPOSITION_COMMENT | AV_DISPOSITION_CLEAN_EFFECTS | AV_DISPOSITION_ORIGINAL;

std::string streamName(const AVStream* st, Packing packing) {
  char text[64];
  if (packing == Packing::Transport)
    std::snprintf(text, sizeof text, "PID 0x%04X", static_cast<unsigned>(st->id));
  else
    std::snprintf(text, sizeof text, "stream 0x%02X", static_cast<unsigned>(st->id & 0xFF));
  return text;
}

// A track as the report lists it: where it came from, what it is, its language and flags.
std::string trackLine(const AVStream* source, const AVStream* track, const char* what, Packing packing) {
  const AVDictionaryEntry* lang = av_dict_get(track->metadata, "language", nullptr, 0);
  std::string line = (source ? streamName(source, packing) + ": " : std::string()) + what + " (" +
                     avcodec_get_name(track->codecpar->codec_id) + "), " +
                     (lang ? lang->value : "language not given");
  if (track->disposition & AV_DISPOSITION_DEFAULT) line += ", default";
  if (track->disposition & AV_DISPOSITION_VISUAL_IMPAIRED) line += ", audio description";
  if (track->disposition & AV_DISPOSITION_HEARING_IMPAIRED) line += ", hearing impaired";
  if (track->disposition & AV_DISPOSITION_COMMENT) line += ", commentary";
  return line;
}

// MPEG-1 and MPEG-2 pictures that a program stream sent without a PTS are timed by their
// temporal reference, their place in display order within the group of pictures, against a
// picture of the same group that had one. Counting frames instead would move every picture
// after a lost one.
class PictureOrder {
 public:
  explicit PictureOrder(std::int64_t frameTicks) : frameTicks_(frameTicks) {}

  // The PTS of the picture in data; pts when it has one, or nullopt when nothing tells.
  std::optional<std::int64_t> ptsOf(const std::uint8_t* data, int size, std::int64_t pts) {
    bool groupStarts = false;
    const auto reference = temporalReference(data, size, groupStarts);
    if (groupStarts) {
      // A group's first picture in display order follows the last one of the group before.
      if (last_)
        anchor_ = std::make_pair(-1, *last_);
      else
        anchor_.reset();
      last_.reset();
    }
    if (!reference) return pts == AV_NOPTS_VALUE ? std::nullopt : std::optional<std::int64_t>(pts);
    if (pts != AV_NOPTS_VALUE) {
      anchor_ = std::make_pair(*reference, pts);
    } else if (anchor_) {
      pts = anchor_->second + (*reference - anchor_->first) * frameTicks_;
    } else {
      return std::nullopt;
    }
    last_ = last_ ? std::max(*last_, pts) : pts;
    return pts;
  }

 private:
  static std::optional<int> temporalReference(const std::uint8_t* p, int size, bool& groupStarts) {
    for (int i = 0; i + 5 < size; ++i) {
      if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
      if (p[i + 3] == 0xB8) groupStarts = true;
      if (p[i + 3] == 0x00) return (p[i + 4] << 2) | (p[i + 5] >> 6);
    }
    return std::nullopt;
  }

  std::int64_t frameTicks_;
  std::optional<std::pair<int, std::int64_t>> anchor_;  // a temporal reference and its PTS
  std::optional<std::int64_t> last_;                    // the latest PTS of the group so far
};

// Matroska names languages by ISO 639-2's bibliographic codes, where the PMT may give the
// terminology code.
std::string bibliographic(const std::string& code) {
  static const char* const kPairs[][2] = {{"sqi", "alb"}, {"hye", "arm"}, {"eus", "baq"}, {"mya", "bur"},
                                          {"zho", "chi"}, {"ces", "cze"}, {"nld", "dut"}, {"fra", "fre"},
                                          {"kat", "geo"}, {"deu", "ger"}, {"ell", "gre"}, {"isl", "ice"},
                                          {"mkd", "mac"}, {"mri", "mao"}, {"msa", "may"}, {"fas", "per"},
                                          {"ron", "rum"}, {"slk", "slo"}, {"bod", "tib"}, {"cym", "wel"}};
  for (const auto& pair : kPairs)
    if (code == pair[0]) return pair[1];
  return code;
}

void setLanguage(AVStream* os, const std::string& code) {
  if (!code.empty()) av_dict_set(&os->metadata, "language", bibliographic(code).c_str(), 0);
}

// Sets a repaired track's parameters from its first frame, and its language and flags from
// what the programme's tables say of it.
void describeRepaired(const RepairedTrack& track, AVStream* os) {
  AVCodecParameters* par = os->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = track.stream.eac3 ? AV_CODEC_ID_EAC3 : AV_CODEC_ID_AC3;
  par->codec_tag = 0;
  std::uint8_t head[kHeaderBytes];
  if (track.feed->audio().readAt(head, sizeof head, 0) == sizeof head) {
    if (const auto h = parseHeader(head, sizeof head)) {
      par->sample_rate = static_cast<int>(h->sampleRate);
      par->frame_size = static_cast<int>(h->samples);
      if (par->ch_layout.nb_channels == 0) {
        static constexpr int kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
        av_channel_layout_default(&par->ch_layout, kChannels[h->acmod & 7] + h->lfeon);
      }
    }
  }
  setLanguage(os, track.stream.language);
  os->disposition = dispositionOf(track.stream.purpose) | (track.isDefault ? AV_DISPOSITION_DEFAULT : 0);
}

// t, a 33-bit timestamp, on libavformat's timeline, which goes on past the wrap: the value
// nearest near.
std::int64_t unwrapNear(std::uint64_t t, std::int64_t near) {
  std::int64_t v = static_cast<std::int64_t>(t);
  while (v + kPesWrap / 2 < near) v += kPesWrap;
  while (v - kPesWrap / 2 > near) v -= kPesWrap;
  return v;
}

std::int64_t to90k(std::int64_t t, AVRational base) {
  return t == AV_NOPTS_VALUE ? t : av_rescale_q(t, base, kPesClock);
}

}  // namespace

namespace {

// One pass of the writer over the capture, its bytes to outIo.
MatroskaResult muxOnce(RandomAccessInput& in, const Container& c, const std::vector<RepairedTrack>& tracks,
                       OutputIo& outIo) {
  MatroskaResult result;
  InputIo inIo{&in, 0, nullptr};
  IoContext inPb = makeIo(&inIo, false, &InputIo::read, nullptr, &InputIo::seek);
  AVFormatContext* rawIn = avformat_alloc_context();
  if (!rawIn) throw std::bad_alloc();
  rawIn->pb = inPb.get();
  rawIn->flags |= AVFMT_FLAG_CUSTOM_IO;
  const AVInputFormat* format = av_find_input_format(c.packing == Packing::Transport ? "mpegts" : "mpeg");
  if (int err = avformat_open_input(&rawIn, nullptr, format, nullptr); err < 0) {
    if (inIo.failure) std::rethrow_exception(inIo.failure);
    throw IoError("cannot read the capture's streams: " + avError(err));
  }
  std::unique_ptr<AVFormatContext, InputFree> ic(rawIn);
  if (int err = avformat_find_stream_info(ic.get(), nullptr); err < 0) {
    if (inIo.failure) std::rethrow_exception(inIo.failure);
    throw IoError("cannot read the capture's streams: " + avError(err));
  }

  // The programme's streams; a program stream, or a capture found without a PMT, has one.
  const unsigned programme = c.streams[c.chosen].program;
  std::vector<bool> inProgramme(ic->nb_streams, programme == 0 || ic->nb_programs == 0);
  for (unsigned p = 0; p < ic->nb_programs; ++p) {
    const AVProgram* prog = ic->programs[p];
    if (static_cast<unsigned>(prog->id) != programme) continue;
    for (unsigned i = 0; i < prog->nb_stream_indexes; ++i) inProgramme[prog->stream_index[i]] = true;
  }

  const AVOutputFormat* mkv = av_guess_format("matroska", nullptr, nullptr);
  AVFormatContext* rawOut = nullptr;
  if (int err = avformat_alloc_output_context2(&rawOut, mkv, nullptr, nullptr); err < 0)
    throw IoError("cannot start the Matroska writer: " + avError(err));
  std::unique_ptr<AVFormatContext, OutputFree> oc(rawOut);

  // Each input stream of the programme becomes a track in its place, copied or repaired.
  std::vector<int> outIndex(ic->nb_streams, -1);
  std::vector<int> repairedOf(ic->nb_streams, -1);  // the repaired track that replaces it
  std::vector<int> trackOut(tracks.size(), -1);
  std::vector<int> trackIn(tracks.size(), -1);
  int picture = -1;  // the input stream of the picture that starts the recording
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    if (!inProgramme[i]) continue;
    const AVCodecParameters* par = st->codecpar;
    const auto repaired = std::find_if(tracks.begin(), tracks.end(),
                                       [&](const RepairedTrack& t) { return isStream(st, t.stream, c.packing); });
    if (repaired == tracks.end() && (par->codec_id == AV_CODEC_ID_NONE ||
                                     avformat_query_codec(mkv, par->codec_id, FF_COMPLIANCE_NORMAL) != 1)) {
      result.notes.push_back(streamName(st, c.packing) + " (" + avcodec_get_name(par->codec_id) +
                             ") left out: Matroska has no place for it");
      continue;
    }
    AVStream* os = avformat_new_stream(oc.get(), nullptr);
    if (!os || avcodec_parameters_copy(os->codecpar, par) < 0) throw std::bad_alloc();
    os->codecpar->codec_tag = 0;
    os->time_base = kPesClock;
    av_dict_copy(&os->metadata, st->metadata, 0);
    if (const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0))
      setLanguage(os, lang->value);
    outIndex[i] = os->index;
    if (repaired != tracks.end()) {
      const auto t = static_cast<std::size_t>(repaired - tracks.begin());
      describeRepaired(*repaired, os);
      repairedOf[i] = static_cast<int>(t);
      trackOut[t] = os->index;
      trackIn[t] = static_cast<int>(i);
      continue;
    }
    os->disposition = st->disposition & kKeptDispositions;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && picture < 0) {
      picture = static_cast<int>(i);
      os->disposition |= AV_DISPOSITION_DEFAULT;
    }
  }
  // A repaired stream that libavformat did not find goes after the rest.
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    if (trackOut[t] >= 0) continue;
    AVStream* os = avformat_new_stream(oc.get(), nullptr);
    if (!os) throw std::bad_alloc();
    os->time_base = kPesClock;
    describeRepaired(tracks[t], os);
    trackOut[t] = os->index;
  }
  if (oc->nb_streams == 0) throw IoError("the capture's programme holds nothing Matroska can carry");

  IoContext outPb = makeIo(&outIo, true, nullptr, &OutputIo::write, &OutputIo::seek);
  oc->pb = outPb.get();
  oc->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Dropouts leave the picture silent for a while: its packets may be far apart.
  oc->max_interleave_delta = 0;
  AVDictionary* options = nullptr;
  // The default track is the one chosen here, not one that libavformat infers.
  av_dict_set(&options, "default_mode", "passthrough", 0);
  // No CRC-32 element in every cluster, as mkvmerge writes none: a third of the time spent,
  // for a check that no player makes.
  av_dict_set(&options, "write_crc32", "0", 0);
  // A cluster is held whole until it is written: a smaller one keeps memory down.
  av_dict_set(&options, "cluster_size_limit", "1048576", 0);
  int err = avformat_write_header(oc.get(), &options);
  av_dict_free(&options);
  const auto check = [&](int e, const char* what) {
    if (e >= 0) return;
    if (outIo.failure) std::rethrow_exception(outIo.failure);
    if (inIo.failure) std::rethrow_exception(inIo.failure);
    throw IoError(std::string(what) + ": " + avError(e));
  };
  check(err, "cannot write the Matroska header");
  avio_flush(oc->pb);
  if (outIo.failure) std::rethrow_exception(outIo.failure);
  if (outIo.mode == OutputIo::Mode::Stream) {
    if (outIo.pos != outIo.finalHead->size()) throw IoError("the Matroska header came out another size");
    outIo.stream->write(outIo.finalHead->data(), outIo.finalHead->size());
  }
  outIo.headEnd = outIo.pos;

  // The recording starts where a player first shows a picture: at the picture's first key
  // frame. Pictures before it (a recording cut inside a group of pictures), and those after it
  // shown before it, refer to pictures that are not there and are left out, as is what the
  // other streams hold before it. Until the key frame comes, the other streams' packets wait.
  std::optional<std::int64_t> zero;
  std::deque<Packet> waiting;
  std::size_t waitingBytes = 0;
  std::vector<std::int64_t> lastDts(ic->nb_streams, AV_NOPTS_VALUE);
  std::vector<RepairedFrames> frames;
  frames.reserve(tracks.size());
  Packet audio = makePacket();
  std::int64_t readUpTo = 0;

  const auto startAt = [&](std::int64_t t) {
    zero = t;
    for (std::size_t k = 0; k < tracks.size(); ++k) {
      const AVStream* st = trackIn[k] >= 0 ? ic->streams[trackIn[k]] : nullptr;
      std::int64_t start = t;
      const auto against = tracks[k].feed->againstVideo();
      if (against && c.firstVideoPts) {
        const AVStream* v = picture >= 0 ? ic->streams[picture] : nullptr;
        const std::int64_t near = v && v->start_time != AV_NOPTS_VALUE ? to90k(v->start_time, v->time_base) : t;
        start = unwrapNear(*c.firstVideoPts, near) + ticksTo90k(*against);
      } else if (st && st->start_time != AV_NOPTS_VALUE) {
        start = to90k(st->start_time, st->time_base);
      }
      // Frames before the recording's start are left out.
      frames.emplace_back(tracks[k].feed->audio(), start - t, 0);
    }
  };
  // Repaired frames go out up to the time of the packet read, so that the writer's
  // interleaving holds little.
  const auto writeRepairedUpTo = [&](std::optional<std::int64_t> until) {
    for (std::size_t k = 0; k < frames.size(); ++k) {
      while (const auto pts = frames[k].nextPts()) {
        if (until && *pts > *until) break;
        const std::vector<std::uint8_t>& unit = frames[k].unit();
        if (av_new_packet(audio.get(), static_cast<int>(unit.size())) < 0) throw std::bad_alloc();
        std::memcpy(audio->data, unit.data(), unit.size());
        audio->pts = audio->dts = *pts;
        audio->duration = frames[k].duration();
        audio->flags = AV_PKT_FLAG_KEY;
        audio->stream_index = trackOut[k];
        frames[k].pop();
        av_packet_rescale_ts(audio.get(), kPesClock, oc->streams[trackOut[k]]->time_base);
        check(av_interleaved_write_frame(oc.get(), audio.get()), "cannot write the recording");
      }
    }
  };
  // Writes a packet read, its timestamps already at 90 kHz on libavformat's timeline.
  const auto emit = [&](AVPacket* p) {
    const auto i = static_cast<std::size_t>(p->stream_index);
    if (p->pts < *zero && static_cast<int>(i) != picture) return;
    p->pts -= *zero;
    p->dts -= *zero;
    p->pos = -1;
    p->stream_index = outIndex[i];
    readUpTo = std::max(readUpTo, p->dts);
    writeRepairedUpTo(readUpTo);
    av_packet_rescale_ts(p, kPesClock, oc->streams[outIndex[i]]->time_base);
    check(av_interleaved_write_frame(oc.get(), p), "cannot write the recording");
  };
  // Without a picture to start with, the earliest of what waits and of the repaired streams'
  // own starts.
  const auto earliest = [&]() {
    std::optional<std::int64_t> first;
    const auto note = [&first](std::int64_t t) { first = first ? std::min(*first, t) : t; };
    for (const Packet& p : waiting) note(p->pts);
    for (std::size_t k = 0; k < tracks.size(); ++k) {
      const AVStream* a = trackIn[k] >= 0 ? ic->streams[trackIn[k]] : nullptr;
      if (a && a->start_time != AV_NOPTS_VALUE) note(to90k(a->start_time, a->time_base));
    }
    return first.value_or(0);
  };
  const auto release = [&]() {
    for (Packet& p : waiting) emit(p.get());
    waiting.clear();
    waitingBytes = 0;
  };

  std::vector<std::optional<PictureOrder>> order(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    const AVCodecID id = st->codecpar->codec_id;
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if ((id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MPEG1VIDEO) && rate.num > 0)
      order[i].emplace(av_rescale(90000, rate.den, rate.num));
  }
  Packet pkt = makePacket();
  std::optional<std::int64_t> pictureStart;
  const RepairedTrack* splices = nullptr;  // the track whose splices the others follow
  std::size_t spliceTrack = 0;
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    if (splices && !tracks[k].isDefault) continue;
    splices = &tracks[k];
    spliceTrack = k;
  }
  std::size_t nextSplice = 0;
  std::int64_t shift = 0;
  std::optional<std::int64_t> lastPictureDts;
  while (true) {
    err = av_read_frame(ic.get(), pkt.get());
    if (inIo.failure) std::rethrow_exception(inIo.failure);
    if (err == AVERROR_EOF) break;
    if (err == AVERROR(EAGAIN)) continue;
    if (err < 0) throw IoError("cannot read the capture's streams: " + avError(err));
    const auto i = static_cast<std::size_t>(pkt->stream_index);
    if (i >= outIndex.size() || outIndex[i] < 0 || repairedOf[i] >= 0) {
      av_packet_unref(pkt.get());
      continue;
    }
    const AVStream* st = ic->streams[i];
    std::int64_t pts = to90k(pkt->pts, st->time_base);
    std::int64_t dts = to90k(pkt->dts, st->time_base);
    if (order[i]) pts = order[i]->ptsOf(pkt->data, pkt->size, pts).value_or(AV_NOPTS_VALUE);
    // Where the picture's timestamps jump at a splice of the repaired sound's, every stream
    // copied moves by the sound's jump, to run on with it.
    if (static_cast<int>(i) == picture && dts != AV_NOPTS_VALUE) {
      if (lastPictureDts && std::abs(dts - *lastPictureDts) > kSpliceTicks && splices &&
          nextSplice < splices->feed->splices().size() && spliceTrack < frames.size()) {
        // Only at the sound's splice: a jump elsewhere is time lost, which the sound filled.
        const std::uint64_t at = frames[spliceTrack].elapsedTicks();
        const OutputSplice& splice = splices->feed->splices()[nextSplice];
        const std::uint64_t apart = at > splice.outputTicks ? at - splice.outputTicks : splice.outputTicks - at;
        if (apart < 5 * kTicksPerSecond) {
          shift -= ticksTo90k(splice.jumpTicks);
          ++nextSplice;
        }
      }
      lastPictureDts = dts;
    }
    if (pts != AV_NOPTS_VALUE) pts += shift;
    if (dts != AV_NOPTS_VALUE) dts += shift;
    // A packet without timestamps (a program stream stamps only some pictures) follows the
    // one before it.
    if (dts == AV_NOPTS_VALUE) dts = pts;
    if (dts == AV_NOPTS_VALUE && lastDts[i] != AV_NOPTS_VALUE)
      dts = lastDts[i] + std::max<std::int64_t>(to90k(pkt->duration, st->time_base), 1);
    if (dts == AV_NOPTS_VALUE || (lastDts[i] != AV_NOPTS_VALUE && dts <= lastDts[i])) {
      if (dts == AV_NOPTS_VALUE || lastDts[i] == AV_NOPTS_VALUE) {
        av_packet_unref(pkt.get());
        continue;
      }
      dts = lastDts[i] + 1;
    }
    if (pts == AV_NOPTS_VALUE || pts < dts) pts = dts;
    pkt->pts = pts;
    pkt->dts = dts;
    pkt->duration = to90k(pkt->duration, st->time_base);
    if (static_cast<int>(i) == picture) {
      if (!pictureStart) {
        if (!(pkt->flags & AV_PKT_FLAG_KEY)) {
          av_packet_unref(pkt.get());
          continue;
        }
        pictureStart = pts;
        startAt(pts);
        release();
      } else if (pts < *pictureStart) {
        av_packet_unref(pkt.get());
        continue;
      }
    }
    lastDts[i] = dts;
    if (!zero) {
      // No picture, or one whose key frame is long in coming: the earliest packet starts it.
      waitingBytes += static_cast<std::size_t>(pkt->size);
      waiting.push_back(makePacket());
      av_packet_move_ref(waiting.back().get(), pkt.get());
      if (picture < 0 || waitingBytes > kMaxWaitingBytes) {
        startAt(earliest());
        release();
      }
      continue;
    }
    emit(pkt.get());
    av_packet_unref(pkt.get());
  }
  if (!zero) {
    startAt(earliest());
    release();
  }
  writeRepairedUpTo(std::nullopt);
  check(av_write_trailer(oc.get()), "cannot finish the recording");
  avio_flush(oc->pb);
  if (outIo.failure) std::rethrow_exception(outIo.failure);

  for (unsigned i = 0; i < oc->nb_streams; ++i) {
    const AVStream* os = oc->streams[i];
    const auto repaired = std::find(trackOut.begin(), trackOut.end(), static_cast<int>(i));
    const char* what = repaired != trackOut.end()                          ? "repaired audio"
                       : os->codecpar->codec_type == AVMEDIA_TYPE_VIDEO    ? "picture, copied"
                       : os->codecpar->codec_type == AVMEDIA_TYPE_AUDIO    ? "audio, copied"
                       : os->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE ? "subtitles, copied"
                                                                           : "data, copied";
    const auto from = std::find(outIndex.begin(), outIndex.end(), static_cast<int>(i));
    const AVStream* src = from != outIndex.end() ? ic->streams[from - outIndex.begin()] : nullptr;
    result.tracks.push_back("track " + std::to_string(i + 1) + ": " + trackLine(src, os, what, c.packing));
  }
  return result;
}

}  // namespace

MatroskaResult writeMatroska(RandomAccessInput& in, const Container& c, const std::vector<RepairedTrack>& all,
                             const std::string& scratchFolder, FrameOutput& out) {
  av_log_set_level(AV_LOG_QUIET);
  // A stream in which the repair found no frame is copied as it is.
  std::vector<RepairedTrack> tracks;
  for (const RepairedTrack& t : all)
    if (t.feed->hasFrames()) tracks.push_back(t);
  OutputIo measure(OutputIo::Mode::Measure);
  muxOnce(in, c, tracks, measure);
  if (!measure.wentBack) {
    OutputIo stream(OutputIo::Mode::Stream);
    stream.stream = &out;
    stream.finalHead = &measure.head;
    MatroskaResult result = muxOnce(in, c, tracks, stream);
    if (stream.end != measure.end) throw IoError("the Matroska writer's second pass came out another size");
    return result;
  }
  ScratchFile file(scratchFolder);
  OutputIo scratch(OutputIo::Mode::Scratch);
  scratch.scratch = &file;
  MatroskaResult result = muxOnce(in, c, tracks, scratch);
  std::vector<std::uint8_t> chunk(kIoBufferBytes);
  for (std::uint64_t at = 0;;) {
    const std::size_t n = file.readAt(chunk.data(), chunk.size(), at);
    if (n == 0) break;
    out.write(chunk.data(), n);
    at += n;
  }
  return result;
}

}  // namespace tolvek

extern "C" __attribute__((visibility("default"))) bool tolvek_write_matroska(
    tolvek::RandomAccessInput* in, const tolvek::Container* c, const std::vector<tolvek::RepairedTrack>* tracks,
    const std::string* scratchFolder, tolvek::FrameOutput* out, tolvek::MatroskaResult* result,
    std::string* error) {
  try {
    *result = tolvek::writeMatroska(*in, *c, *tracks, *scratchFolder, *out);
    return true;
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
  } catch (const std::exception& e) {
    *error = e.what();
  }
  return false;
}
