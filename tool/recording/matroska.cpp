#include "recording/matroska.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
}

#include <exception>
#include <new>
#include <utility>

#include "errors.h"
#include "recording/matroskacopy.h"
#include "recording/matroskaio.h"
#include "recording/matroskatracks.h"

namespace tolvek {
namespace {

using mkv::InputIo;
using mkv::OutputIo;

mkv::InputContext openCapture(const Container& c, InputIo& inIo, AVIOContext* pb) {
  AVFormatContext* rawIn = avformat_alloc_context();
  if (!rawIn) throw std::bad_alloc();
  rawIn->pb = pb;
  rawIn->flags |= AVFMT_FLAG_CUSTOM_IO;
  const AVInputFormat* format = av_find_input_format(c.packing == Packing::Transport ? "mpegts" : "mpeg");
  if (int err = avformat_open_input(&rawIn, nullptr, format, nullptr); err < 0) {
    if (inIo.failure) std::rethrow_exception(inIo.failure);
    throw IoError("cannot read the capture's streams: " + mkv::avError(err));
  }
  mkv::InputContext ic(rawIn);
  if (int err = avformat_find_stream_info(ic.get(), nullptr); err < 0) {
    if (inIo.failure) std::rethrow_exception(inIo.failure);
    throw IoError("cannot read the capture's streams: " + mkv::avError(err));
  }
  return ic;
}

mkv::OutputContext startMatroska() {
  const AVOutputFormat* format = av_guess_format("matroska", nullptr, nullptr);
  AVFormatContext* rawOut = nullptr;
  if (int err = avformat_alloc_output_context2(&rawOut, format, nullptr, nullptr); err < 0)
    throw IoError("cannot start the Matroska writer: " + mkv::avError(err));
  return mkv::OutputContext(rawOut);
}

// Writes the header through oc->pb; in the pass that streams, the first pass's header, filled
// in, goes out in its place.
void writeHeader(AVFormatContext* oc, const InputIo& inIo, OutputIo& outIo) {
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
  const int err = avformat_write_header(oc, &options);
  av_dict_free(&options);
  mkv::checkAv(err, "cannot write the Matroska header", inIo, outIo);
  avio_flush(oc->pb);
  if (outIo.failure) std::rethrow_exception(outIo.failure);
  if (outIo.mode == OutputIo::Mode::Stream) {
    if (outIo.pos != outIo.finalHead->size()) throw IoError("the Matroska header came out another size");
    outIo.stream->write(outIo.finalHead->data(), outIo.finalHead->size());
  }
  outIo.headEnd = outIo.pos;
}

// One pass of the writer over the capture, its bytes to outIo.
MatroskaResult muxOnce(RandomAccessInput& in, const Container& c, const std::vector<RepairedTrack>& tracks,
                       OutputIo& outIo) {
  MatroskaResult result;
  InputIo inIo{&in, 0, nullptr};
  mkv::IoContext inPb = mkv::makeIo(&inIo, false, &InputIo::read, nullptr, &InputIo::seek);
  const mkv::InputContext ic = openCapture(c, inIo, inPb.get());
  const mkv::OutputContext oc = startMatroska();
  // Each input stream of the programme becomes a track in its place, copied or repaired.
  const mkv::TrackMap map = mkv::makeTracks(ic.get(), oc.get(), c, tracks, result.notes);

  mkv::IoContext outPb = mkv::makeIo(&outIo, true, nullptr, &OutputIo::write, &OutputIo::seek);
  oc->pb = outPb.get();
  writeHeader(oc.get(), inIo, outIo);
  mkv::PacketCopy(ic.get(), oc.get(), c, tracks, map, inIo, outIo).copyAll();
  mkv::checkAv(av_write_trailer(oc.get()), "cannot finish the recording", inIo, outIo);
  avio_flush(oc->pb);
  if (outIo.failure) std::rethrow_exception(outIo.failure);
  result.tracks = mkv::trackLines(ic.get(), oc.get(), map, c.packing);
  return result;
}

// The last resort: the whole file written into a scratch file, then copied to out.
MatroskaResult muxThroughScratch(RandomAccessInput& in, const Container& c,
                                 const std::vector<RepairedTrack>& tracks, const std::string& scratchFolder,
                                 FrameOutput& out) {
  ScratchFile file(scratchFolder);
  OutputIo scratch(OutputIo::Mode::Scratch);
  scratch.scratch = &file;
  MatroskaResult result = muxOnce(in, c, tracks, scratch);
  std::vector<std::uint8_t> chunk(mkv::kIoBufferBytes);
  for (std::uint64_t at = 0;;) {
    const std::size_t n = file.readAt(chunk.data(), chunk.size(), at);
    if (n == 0) break;
    out.write(chunk.data(), n);
    at += n;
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
  if (measure.wentBack) return muxThroughScratch(in, c, tracks, scratchFolder, out);
  OutputIo stream(OutputIo::Mode::Stream);
  stream.stream = &out;
  stream.finalHead = &measure.head;
  MatroskaResult result = muxOnce(in, c, tracks, stream);
  if (stream.end != measure.end) throw IoError("the Matroska writer's second pass came out another size");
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
