/*
 * Lets libavformat read and write through the tool's own input and output. Its callbacks are
 * called from C code, which no exception may cross, so InputIo and OutputIo catch whatever is
 * thrown, keep it in failure and answer AVERROR(EIO); checkAv later rethrows what was kept.
 * OutputIo::take sends each write where the mode says and keeps two marks: pos, where the next
 * byte goes, and end, the furthest point reached.
 */
#include "recording/matroskaio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "errors.h"

namespace tolvek::mkv {

std::string avError(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

namespace {

// libavformat's seek on a stream at pos of size bytes; an output's size is not known
// (negative), so it answers neither AVSEEK_SIZE nor SEEK_END.
std::int64_t seekWithin(std::uint64_t& pos, std::int64_t size, std::int64_t offset, int whence) {
  // AVSEEK_FORCE is a flag added to whence, so it is masked off before the cases are compared.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return size < 0 ? -1 : size;
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += static_cast<std::int64_t>(pos);
      break;
    case SEEK_END:
      if (size < 0) return AVERROR(EINVAL);
      offset += size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // Refused before pos is touched, so a failed seek leaves the position as it was.
  if (offset < 0) return AVERROR(EINVAL);
  pos = static_cast<std::uint64_t>(offset);
  return offset;
}

}  // namespace

int InputIo::read(void* opaque, std::uint8_t* buf, int size) {
  auto* self = static_cast<InputIo*>(opaque);
  try {
    const std::size_t n = self->in->readAt(self->pos, buf, static_cast<std::size_t>(size));
    self->pos += n;
    // A read callback tells the end by AVERROR_EOF; libavformat does not take 0 for it.
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
  } catch (...) {
    self->failure = std::current_exception();
    return AVERROR(EIO);
  }
}

std::int64_t InputIo::seek(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<InputIo*>(opaque);
  return seekWithin(self->pos, static_cast<std::int64_t>(self->in->size()), offset, whence);
}

void OutputIo::take(const std::uint8_t* buf, std::size_t size) {
  switch (mode) {
    case Mode::Scratch:
      scratch->writeAt(buf, size, pos);
      break;
    case Mode::Measure:
      measure(buf, size);
      break;
    case Mode::Stream:
      streamOut(buf, size);
      break;
  }
  // Moved only after the write is handled: measure and streamOut compare pos with end as they
  // stood before it.
  pos += size;
  end = std::max(end, pos);
}

// Keeps what falls in the header; notes a write into what lies past it.
void OutputIo::measure(const std::uint8_t* buf, std::size_t size) {
  // Until headEnd is set, all bytes count as header. With headEnd 500, a write of 50 at 480 has
  // upTo 500: 20 bytes are kept, and the other 30 set wentBack only if end was already past 500.
  if (!headEnd || pos < *headEnd) {
    const std::size_t upTo = headEnd ? static_cast<std::size_t>(std::min<std::uint64_t>(pos + size, *headEnd))
                                     : static_cast<std::size_t>(pos + size);
    if (head.size() < upTo) head.resize(upTo);
    std::memcpy(head.data() + pos, buf, upTo - static_cast<std::size_t>(pos));
    if (pos + size > upTo) wentBack = wentBack || upTo < end;
  } else if (pos < end) {
    wentBack = true;
  }
}

// Past the header, only ever forward; the header itself was written from the first pass.
void OutputIo::streamOut(const std::uint8_t* buf, std::size_t size) {
  if (headEnd && pos >= *headEnd) {
    // The stream takes bytes without a position, so they must come in order and without gaps.
    if (pos != end) throw IoError("the Matroska writer went back where it had written");
    stream->write(buf, size);
  }
}

int OutputIo::write(void* opaque, std::uint8_t* buf, int size) {
  auto* self = static_cast<OutputIo*>(opaque);
  try {
    self->take(buf, static_cast<std::size_t>(size));
    return size;
  } catch (...) {
    self->failure = std::current_exception();
    return AVERROR(EIO);
  }
}

std::int64_t OutputIo::seek(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<OutputIo*>(opaque);
  return seekWithin(self->pos, -1, offset, whence);
}

void IoContextFree::operator()(AVIOContext* io) const {
  // Freed through io, as libavformat may have replaced the buffer it was given; avio_context_free
  // leaves the buffer alone.
  av_freep(&io->buffer);
  avio_context_free(&io);
}

IoContext makeIo(void* opaque, bool writing, int (*read)(void*, std::uint8_t*, int),
                 int (*write)(void*, std::uint8_t*, int), std::int64_t (*seek)(void*, std::int64_t, int)) {
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) throw std::bad_alloc();
  AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, writing ? 1 : 0, opaque, read, write, seek);
  if (!io) {
    // Without a context nothing else owns the buffer yet.
    av_free(buffer);
    throw std::bad_alloc();
  }
  return IoContext(io);
}

Packet makePacket() {
  Packet p(av_packet_alloc());
  if (!p) throw std::bad_alloc();
  return p;
}

void checkAv(int err, const char* what, const InputIo& in, const OutputIo& out) {
  if (err >= 0) return;
  // The kept exception comes first, since err would only say EIO.
  if (out.failure) std::rethrow_exception(out.failure);
  if (in.failure) std::rethrow_exception(in.failure);
  throw IoError(std::string(what) + ": " + avError(err));
}

}  // namespace tolvek::mkv
