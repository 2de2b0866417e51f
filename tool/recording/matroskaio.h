// The Matroska writer's ends: libavformat reads the capture through the tool's own reader and
// writes through OutputIo, and the handles it gives are owned here.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytesource.h"
#include "recording/scratch.h"

namespace tolvek::mkv {

inline constexpr int kIoBufferBytes = 256 << 10;
inline constexpr AVRational kPesClock = {1, 90000};

std::string avError(int err);

// libavformat reads the input through the tool's own reader: no file name goes to it, and a
// file that changes while it is read is the same error as elsewhere.
struct InputIo {
  RandomAccessInput* in;
  std::uint64_t pos = 0;
  std::exception_ptr failure;

  static int read(void* opaque, std::uint8_t* buf, int size);
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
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

  void take(const std::uint8_t* buf, std::size_t size);
  static int write(void* opaque, std::uint8_t* buf, int size);
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

 private:
  void measure(const std::uint8_t* buf, std::size_t size);
  void streamOut(const std::uint8_t* buf, std::size_t size);
};

struct IoContextFree {
  void operator()(AVIOContext* io) const;
};
using IoContext = std::unique_ptr<AVIOContext, IoContextFree>;

IoContext makeIo(void* opaque, bool writing, int (*read)(void*, std::uint8_t*, int),
                 int (*write)(void*, std::uint8_t*, int), std::int64_t (*seek)(void*, std::int64_t, int));

struct InputFree {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputFree {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
using InputContext = std::unique_ptr<AVFormatContext, InputFree>;
using OutputContext = std::unique_ptr<AVFormatContext, OutputFree>;

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

Packet makePacket();

// Rethrows what failed inside either end, else throws IoError for err: what was being done
// and libavformat's words for it. Returns when err is no error.
void checkAv(int err, const char* what, const InputIo& in, const OutputIo& out);

}  // namespace tolvek::mkv
