/*
 * Lays out the output's tracks from the input's streams and the repaired audio, and describes them
 * for the report. makeTracks goes through the chosen programme's streams: each is replaced by its
 * repaired track, joined to a repaired track it was moved from, copied, or left out with a note.
 * Repaired tracks that met no input stream are added after these. The TrackMap it fills ties input
 * streams, repaired tracks and output tracks together by index, and trackLines reads it to tell
 * where each output track came from.
 */
#include "recording/matroskatracks.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cstdio>
#include <new>

#include "errors.h"
#include "frame.h"
#include "recording/matroskaio.h"

namespace tolvek::mkv {
namespace {

// Whether a libavformat stream is the audio stream a: the same PID, or the same DVD substream.
bool isStream(const AVStream* st, const AudioStream& a, Packing packing) {
  // A PID must match whole. In other packings the low byte is enough, so an id of 0x180 also
  // matches substream 0x80.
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
    // Any other purpose sets no flag, and the track is then told apart by its language and default
    // flag alone.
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
  // Read from the output track, so the report shows the code as written to the file, after
  // bibliographic has changed it.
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

// Matroska names languages by ISO 639-2's bibliographic codes, where the PMT may give the
// terminology code.
std::string bibliographic(const std::string& code) {
  static const char* const kPairs[][2] = {{"sqi", "alb"}, {"hye", "arm"}, {"eus", "baq"}, {"mya", "bur"},
                                          {"zho", "chi"}, {"ces", "cze"}, {"nld", "dut"}, {"fra", "fre"},
                                          {"kat", "geo"}, {"deu", "ger"}, {"ell", "gre"}, {"isl", "ice"},
                                          {"mkd", "mac"}, {"mri", "mao"}, {"msa", "may"}, {"fas", "per"},
                                          {"ron", "rum"}, {"slk", "slo"}, {"bod", "tib"}, {"cym", "wel"}};
  // Only codes with two forms are listed: deu becomes ger, while eng is not found and goes through
  // unchanged.
  for (const auto& pair : kPairs)
    if (code == pair[0]) return pair[1];
  return code;
}

void setLanguage(AVStream* os, const std::string& code) {
  // An empty code leaves the entry alone, so a language copied from the input stream stays when
  // the tables give none.
  if (!code.empty()) av_dict_set(&os->metadata, "language", bibliographic(code).c_str(), 0);
}

// Sets a repaired track's parameters from its first frame, and its language and flags from
// what the programme's tables say of it.
void describeRepaired(const RepairedTrack& track, AVStream* os) {
  // os may be a fresh stream or one that copiedTrack has filled. What is set here replaces the
  // copied values; what cannot be learnt from the first frame is left as it was.
  AVCodecParameters* par = os->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = track.stream.eac3 ? AV_CODEC_ID_EAC3 : AV_CODEC_ID_AC3;
  par->codec_tag = 0;
  std::uint8_t head[kHeaderBytes];
  if (track.feed->audio().readAt(head, sizeof head, 0) == sizeof head) {
    if (const auto h = parseHeader(head, sizeof head)) {
      par->sample_rate = static_cast<int>(h->sampleRate);
      par->frame_size = static_cast<int>(h->samples);
      // A layout copied from the input is kept. Otherwise the count comes from the frame header:
      // acmod 7 has 5 channels, and with lfeon 1 the default layout for 6 is taken.
      if (par->ch_layout.nb_channels == 0) {
        static constexpr int kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
        av_channel_layout_default(&par->ch_layout, kChannels[h->acmod & 7] + h->lfeon);
      }
    }
  }
  setLanguage(os, track.stream.language);
  // Assigned whole, so no flag from the input stream remains on a repaired track.
  os->disposition = dispositionOf(track.stream.purpose) | (track.isDefault ? AV_DISPOSITION_DEFAULT : 0);
}

// The programme's streams; a program stream, or a capture found without a PMT, has one.
std::vector<bool> programmeStreams(const AVFormatContext* ic, const Container& c) {
  const unsigned programme = c.streams[c.chosen].program;
  // Programme 0, or an input without programmes, takes in every stream. Otherwise all start as
  // false and only those that the chosen programme lists are set.
  std::vector<bool> inProgramme(ic->nb_streams, programme == 0 || ic->nb_programs == 0);
  for (unsigned p = 0; p < ic->nb_programs; ++p) {
    const AVProgram* prog = ic->programs[p];
    if (static_cast<unsigned>(prog->id) != programme) continue;
    for (unsigned i = 0; i < prog->nb_stream_indexes; ++i) inProgramme[prog->stream_index[i]] = true;
  }
  return inProgramme;
}

// A track copied from st, with st's parameters, metadata and language.
AVStream* copiedTrack(AVFormatContext* oc, const AVStream* st) {
  AVStream* os = avformat_new_stream(oc, nullptr);
  // The new stream belongs to oc, which frees it, so nothing needs undoing when this throws.
  if (!os || avcodec_parameters_copy(os->codecpar, st->codecpar) < 0) throw std::bad_alloc();
  // The tag belongs to the container the stream came from; 0 lets the muxer choose its own.
  os->codecpar->codec_tag = 0;
  // This is a request: avformat_write_header may set another time base, and packets must be
  // written in the one it leaves.
  os->time_base = kPesClock;
  av_dict_copy(&os->metadata, st->metadata, 0);
  if (const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0))
    setLanguage(os, lang->value);
  return os;
}

void addMissingRepaired(AVFormatContext* oc, const std::vector<RepairedTrack>& tracks, TrackMap& map) {
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    // makeTracks has already given this one a track. The rest are added only after its loop, so
    // they follow the copied tracks, and their trackIn stays -1.
    if (map.trackOut[t] >= 0) continue;
    AVStream* os = avformat_new_stream(oc, nullptr);
    if (!os) throw std::bad_alloc();
    os->time_base = kPesClock;
    describeRepaired(tracks[t], os);
    map.trackOut[t] = os->index;
  }
}

// The repaired stream that the programme's tables moved to st, a stream that only a later PMT
// names: it goes on in the repaired stream's track. Asked only of such AC-3 streams, as it
// waits for the repairs' end.
std::vector<RepairedTrack>::const_iterator movedInto(const AVStream* st, const Container& c,
                                                     const std::vector<RepairedTrack>& tracks) {
  const AVCodecID codec = st->codecpar->codec_id;
  // The packing, the codec and the list of known streams are checked first, so that moves(), which
  // waits, is reached only when its answer matters.
  if (c.packing != Packing::Transport || (codec != AV_CODEC_ID_AC3 && codec != AV_CODEC_ID_EAC3))
    return tracks.end();
  const auto pid = static_cast<unsigned>(st->id);
  // A stream already listed in the container was not brought in by a later PMT, so it keeps a
  // track of its own.
  if (std::any_of(c.streams.begin(), c.streams.end(), [pid](const AudioStream& a) { return a.id == pid; }))
    return tracks.end();
  return std::find_if(tracks.begin(), tracks.end(), [pid](const RepairedTrack& t) {
    const std::vector<StreamMove>& moves = t.feed->moves();
    return std::any_of(moves.begin(), moves.end(), [pid](const StreamMove& m) { return m.toPid == pid; });
  });
}

// Matroska needs a picture's size, which libavformat reads from the picture's own headers.
void checkPictureSize(const AVStream* st, const Container& c) {
  const AVCodecParameters* par = st->codecpar;
  // Streams other than video have no size to check. Both sides must be above 0, as libavformat
  // leaves them at 0 when it found no size.
  if (par->codec_type != AVMEDIA_TYPE_VIDEO || (par->width > 0 && par->height > 0)) return;
  throw IoError("the picture (" + streamName(st, c.packing) + ", " + avcodec_get_name(par->codec_id) +
                ") tells no size in the capture, and Matroska cannot carry a picture without one" +
                (c.packing == Packing::Transport ? ": name OUTPUT .ts to write the capture itself" : "") +
                "; nothing written");
}

const char* trackKind(const AVStream* os, bool repaired) {
  // Asked first, because a repaired track is of audio type too and would otherwise be listed as
  // copied.
  if (repaired) return "repaired audio";
  switch (os->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      return "picture, copied";
    case AVMEDIA_TYPE_AUDIO:
      return "audio, copied";
    case AVMEDIA_TYPE_SUBTITLE:
      return "subtitles, copied";
    default:
      return "data, copied";
  }
}

}  // namespace

TrackMap makeTracks(const AVFormatContext* ic, AVFormatContext* oc, const Container& c,
                    const std::vector<RepairedTrack>& tracks, std::vector<std::string>& notes) {
  const std::vector<bool> inProgramme = programmeStreams(ic, c);
  // Throughout the map -1 means none. Two lists are indexed by input stream and two by repaired
  // track; the last value is the picture's input stream.
  TrackMap map{std::vector<int>(ic->nb_streams, -1), std::vector<int>(ic->nb_streams, -1),
               std::vector<int>(tracks.size(), -1), std::vector<int>(tracks.size(), -1), -1};
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    if (!inProgramme[i]) continue;
    const AVCodecParameters* par = st->codecpar;
    const auto repaired = std::find_if(tracks.begin(), tracks.end(),
                                       [&](const RepairedTrack& t) { return isStream(st, t.stream, c.packing); });
    // Looked for only when the stream is not itself a repaired one, as the search may wait for the
    // repairs.
    if (const auto moved = repaired == tracks.end() ? movedInto(st, c, tracks) : tracks.end();
        moved != tracks.end()) {
      // No output track is made for this stream: outIndex stays -1, and repairedOf alone ties it
      // to the track that carries it on.
      map.repairedOf[i] = static_cast<int>(moved - tracks.begin());
      continue;
    }
    // avformat_query_codec answers 1 for a codec the format can hold, 0 for one it cannot and a
    // negative value when it does not know; anything but 1 is left out. Repaired streams skip the
    // test, since their codec is set to AC-3 or E-AC-3.
    if (repaired == tracks.end() &&
        (par->codec_id == AV_CODEC_ID_NONE ||
         avformat_query_codec(oc->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) != 1)) {
      notes.push_back(streamName(st, c.packing) + " (" + avcodec_get_name(par->codec_id) +
                      ") left out: Matroska has no place for it");
      continue;
    }
    if (repaired == tracks.end()) checkPictureSize(st, c);
    AVStream* os = copiedTrack(oc, st);
    map.outIndex[i] = os->index;
    if (repaired != tracks.end()) {
      const auto t = static_cast<std::size_t>(repaired - tracks.begin());
      // Must come after copiedTrack, whose parameters, language and flags it overrides.
      describeRepaired(*repaired, os);
      map.repairedOf[i] = static_cast<int>(t);
      map.trackOut[t] = os->index;
      map.trackIn[t] = static_cast<int>(i);
      continue;
    }
    // The mask also drops the input's own default flag, so among copied tracks only the first
    // picture is marked default, just below.
    os->disposition = st->disposition & kKeptDispositions;
    // Only the first video stream becomes the picture; a second one is still copied, but without
    // the default flag.
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && map.picture < 0) {
      map.picture = static_cast<int>(i);
      os->disposition |= AV_DISPOSITION_DEFAULT;
    }
  }
  addMissingRepaired(oc, tracks, map);
  // Checked after the repaired tracks are added, since they alone are enough for a recording.
  if (oc->nb_streams == 0) throw IoError("the capture's programme holds nothing Matroska can carry");
  return map;
}

std::vector<std::string> trackLines(const AVFormatContext* ic, const AVFormatContext* oc, const TrackMap& map,
                                    Packing packing) {
  std::vector<std::string> lines;
  for (unsigned i = 0; i < oc->nb_streams; ++i) {
    const AVStream* os = oc->streams[i];
    const bool repaired =
        std::find(map.trackOut.begin(), map.trackOut.end(), static_cast<int>(i)) != map.trackOut.end();
    const auto from = std::find(map.outIndex.begin(), map.outIndex.end(), static_cast<int>(i));
    // The position found in outIndex is the input stream's index. A track added for repaired audio
    // alone is not in it and gets no source name.
    const AVStream* src = from != map.outIndex.end() ? ic->streams[from - map.outIndex.begin()] : nullptr;
    // Tracks are counted from 1 in the report, while libavformat's indexes start at 0.
    lines.push_back("track " + std::to_string(i + 1) + ": " +
                    trackLine(src, os, trackKind(os, repaired), packing));
  }
  return lines;
}

}  // namespace tolvek::mkv
