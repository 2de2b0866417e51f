#include "repair.h"

#include <algorithm>
#include <string>

#include "crc16.h"

namespace tolvek {
namespace {

// E-AC-3 substream kinds: stream type (independent, dependent, converted) by substream id.
constexpr unsigned kSubstreamKinds = 3 * 8;
// A unit holds at most eight programs of up to nine frames each; a stream that never starts a
// unit must not make one grow without end.
constexpr std::size_t kMaxUnitFrames = 72;

unsigned substreamKind(const FrameHeader& h) { return h.eac3 ? h.strmtyp * 8u + h.substreamid : 0u; }

// Audio and video that start further apart than this belong to different recordings, or one
// timestamp is damaged: no start is padded or trimmed by that much.
constexpr std::uint64_t kMaxAlignTicks = 10 * kTicksPerSecond;

std::string signedTime(std::int64_t ticks) {
  return (ticks < 0 ? "-" : "+") + formatTime(static_cast<std::uint64_t>(ticks < 0 ? -ticks : ticks));
}

std::string frames(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " frame" : " frames");
}

struct SizeRange {
  std::uint64_t lo;
  std::uint64_t hi;
};

// At 44.1 kHz encoders alternate the odd codes, which carry a padding word, with the even ones.
SizeRange sizeRange(const FrameHeader& h) {
  if (h.eac3) return {h.size, h.size};
  return {ac3FrameBytes(h.fscod, h.frmsizecod & ~1u), ac3FrameBytes(h.fscod, h.frmsizecod | 1u)};
}

SizeRange widen(SizeRange a, SizeRange b) { return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; }

// Whether bytes could be whole frames like h. Junk as long as that inside a frame cannot be
// told from a frame more: frames of a steady sound repeat, so the head of one and the tail of
// the next, the frames between them cut out, pass every CRC.
bool wholeFramesLong(std::uint64_t bytes, const FrameHeader& h) {
  const SizeRange r = sizeRange(h);
  const std::uint64_t frames = bytes / r.lo;
  return frames > 0 && bytes <= frames * r.hi;
}

// Whether the len bytes at p are the AC-3 frame whose header they begin with, with junk put in
// somewhere after the header: taking the surplus out at some place makes every CRC check.
// E-AC-3 is not tried: its frames repeat their first bytes, so the head of one frame with the
// rest of the next, the bytes between them lost, would pass for a frame with junk in it.
bool holdsFrameWithJunkInside(const std::uint8_t* p, std::size_t len, const FrameHeader& h) {
  if (h.eac3) return false;
  const std::size_t size = h.size;
  const std::size_t extra = len - size;
  // A CRC run on from remainder c over n more bytes is c * x^(8n) plus the CRC of those bytes
  // alone, so every place can be tried from running remainders, front and back.
  std::vector<std::uint16_t> power(size + 1);
  power[0] = 1;
  for (std::size_t n = 1; n <= size; ++n) power[n] = crc16MulMod(power[n - 1], 0x0100);
  // back[q]: CRC of the frame's bytes from q on, read after the surplus.
  std::vector<std::uint16_t> back(size + 1, 0);
  for (std::size_t q = size; q-- > kHeaderBytes;) {
    back[q] = crc16MulMod(crc16(0, p + q + extra, 1), power[size - q - 1]) ^ back[q + 1];
  }
  // The first 5/8 and the rest check apart, so what is cut there always checks: the head of
  // one frame and the tail of the next, with the bytes between them lost.
  const std::size_t seam = crc1Boundary(size);
  std::uint16_t front = crc16(0, p + 2, kHeaderBytes - 2);
  for (std::size_t q = kHeaderBytes; q < size; front = crc16(front, p + q, 1), ++q) {
    if (q != seam && (crc16MulMod(front, power[size - q]) ^ back[q]) == 0) return true;
  }
  return false;
}

}  // namespace

void repairInput(RandomAccessInput& in, Repairer& repairer, Report& report,
                 const std::function<void(std::uint64_t)>& progress, std::size_t scanBuffer,
                 const StreamChoice& choice) {
  const Container container = probeContainer(in, choice);
  report.note("input: " + container.describe());
  for (std::size_t i = 0; i < container.streams.size(); ++i) {
    report.note("audio stream " + std::to_string(i + 1) + ": " + container.streams[i].describe(container.packing) + container.streams[i].labels() +
                (i == container.chosen ? " (repaired)" : ""));
  }
  const auto stream = openStream(in, container);
  repairer.follow(*stream);
  scanStream(*stream, repairer, progress, scanBuffer);
  repairer.unfollow();
}

Repairer::Repairer(Conceal mode, FrameOutput* output, Report& report)
    : mode_(mode), output_(output), report_(report), kept_(kSubstreamKinds) {}

std::string Repairer::where(std::uint64_t fileOffset) const {
  return "frame " + std::to_string(timelineFrames_) + " at " + formatTime(stats_.inputTicks) +
         ", byte " + std::to_string(fileOffset) + ": ";
}

void Repairer::reportMarks(std::uint64_t pos) {
  if (!source_) return;
  while (const auto m = source_->takeMark(pos)) {
    std::string what;
    switch (m->kind) {
      case StreamMark::Kind::PacketsLost:
        gapLostPackets_ = true;
        gap_.lostAt = m->streamPos;
        what = m->packets > 0 ? std::to_string(m->packets) + (m->packets == 1 ? " packet" : " packets") +
                                    " lost (continuity counter)"
                              : "data lost (frames out of step)";
        break;
      case StreamMark::Kind::Splice:
        what = "timestamps jump by " + signedTime(m->ticks) +
               (m->flagged ? " (flagged discontinuity)" : " (splice or new time base)") +
               "; kept going, nothing concealed";
        break;
      case StreamMark::Kind::BadTimestamp:
        what = "timestamp off by " + signedTime(m->ticks) + " against an unbroken run of packets; ignored";
        break;
      case StreamMark::Kind::Repeated:
        what = formatTime(static_cast<std::uint64_t>(m->ticks)) + " of data behind the timestamps (repeated); left out";
        break;
    }
    report_.problem(where(m->fileOffset) + what);
  }
}

void Repairer::placeAgainstVideo(const ScannedFrame& f) {
  placed_ = true;
  const bool leadRunsUp = leadCount_ > 0 && leadEnd_ == f.pos;
  const auto against = source_ ? source_->againstVideo(leadRunsUp ? leadStart_ : f.pos) : std::nullopt;
  if (!against) return;
  const std::uint64_t frame = f.header.durationTicks();
  const std::uint64_t apart = static_cast<std::uint64_t>(*against < 0 ? -*against : *against);
  std::string line = "audio starts " + formatTime(apart) + (*against < 0 ? " before" : " after") +
                     " the first video frame";
  const std::uint64_t frames = frame == 0 ? 0 : (apart + frame / 2) / frame;
  if (alignToVideo_ && apart > kMaxAlignTicks) {
    line += "; too far apart to align (more than " + formatTime(kMaxAlignTicks) + "), left as it is";
  } else if (alignToVideo_ && frames > 0) {
    if (*against > 0) {
      padForVideo_ = frames;
      line += "; padded with " + std::to_string(frames) + (frames == 1 ? " frame" : " frames");
    } else {
      skipForVideo_ = frames;
      line += "; " + std::to_string(frames) + (frames == 1 ? " leading frame" : " leading frames") + " left out";
      // Damaged frames at the start go first.
      const std::uint64_t lead = leadRunsUp ? std::min(leadCount_, skipForVideo_) : 0;
      leadCount_ -= lead;
      skipForVideo_ -= lead;
    }
  }
  report_.note(line);
}

void Repairer::onFrame(const ScannedFrame& f) {
  reportMarks(f.pos);
  if (f.good && !placed_) placeAgainstVideo(f);
  if (f.good && skipForVideo_ > 0) {
    --skipForVideo_;
    leadCount_ = 0;
    return;
  }
  if (f.good) {
    if (haveGood_) acceptGood(f);
    else acceptFirstGood(f);
    return;
  }
  if (!haveGood_) {
    if (leadCount_ > 0 && leadEnd_ == f.pos) {
      ++leadCount_;
    } else {
      leadStart_ = f.pos;
      leadFile_ = f.fileOffset;
      leadCount_ = 1;
    }
    leadEnd_ = f.pos + f.header.size;
    return;
  }
  // Overwritten in place: the header survived, so it is one frame of its own kind.
  closeStretch(f);
  ++gap_.slots;
  ++gap_.damaged;
  gap_.next = (gap_.next + 1) % unit().size();
  gap_.cursor = f.pos + f.header.size;
  gap_.header.reset();
}

void Repairer::onHeader(std::uint64_t pos, const FrameHeader& header) {
  if (haveGood_ && pos == gap_.cursor && !gap_.header) gap_.header = header;
}

void Repairer::acceptFirstGood(const ScannedFrame& f) {
  const FrameHeader& h = f.header;
  report_.note("stream: " + h.describe());
  const bool leadRunsUp = leadCount_ > 0 && leadEnd_ == f.pos;
  const std::uint64_t junk = leadRunsUp ? leadStart_ : f.pos;
  if (junk > 0) {
    // Where the stream starts in the file: the data chunk of a WAV file, for one.
    report_.problem(where(f.fileOffset - f.pos) + std::to_string(junk) +
                    " bytes before the first frame (partial frame or junk); dropped");
    stats_.junkBytes += junk;
  }
  if (padForVideo_ > 0) {
    const std::string line = where(f.fileOffset) + "start padded to the first video frame; ";
    report_.problem(line + conceal(padForVideo_, 0, Neighbour{&h, f.data}, false));
  }
  if (leadRunsUp) {
    const std::string line = where(leadFile_) + "CRC mismatch in " + frames(leadCount_) +
                             " at the start; ";
    report_.problem(line + conceal(leadCount_, 0, Neighbour{&h, f.data}, false));
  }
  take(f);
}

void Repairer::acceptGood(const ScannedFrame& f) {
  const FrameHeader& h = f.header;
  closeStretch(f);
  if (gap_.slots > 0 || gap_.junkBytes > 0) {
    stats_.junkBytes += gap_.junkInside;
    const std::string line = where(lastEndFile_) + describeGap() + "; ";
    if (gap_.slots == 0) {
      report_.problem(line + "dropped");
    } else {
      if (gapLostPackets_) countLostToPackets(gap_.slots, h);
      report_.problem(line + conceal(gap_.slots, slotAfterLast(), Neighbour{&h, f.data}, true));
    }
    stats_.junkBytes += gap_.junkBytes;
  }
  const Kept& before = kept_[substreamKind(h)];
  if (before.seen && !h.sameStream(before.header)) {
    report_.problem(where(f.fileOffset) + "stream changes from " + before.header.describe() + " to " +
                    h.describe() + "; kept");
  }
  take(f);
}

void Repairer::take(const ScannedFrame& f) {
  const FrameHeader& h = f.header;
  const unsigned kind = substreamKind(h);
  write(f.data, h);
  ++stats_.goodFrames;
  ++timelineFrames_;
  stats_.inputTicks += h.durationTicks();
  haveGood_ = true;
  noteSlot(kind, h);
  Kept& kept = kept_[kind];
  kept.seen = true;
  kept.header = h;
  if (mode_ == Conceal::Repeat || h.eac3) kept.bytes.assign(f.data, f.data + h.size);
  lastKind_ = kind;
  lastEnd_ = f.pos + h.size;
  lastEndFile_ = f.endFileOffset;
  gapLostPackets_ = false;
  gap_ = Gap{};
  gap_.cursor = lastEnd_;
  gap_.next = slotAfterLast();
}

void Repairer::noteSlot(unsigned kind, const FrameHeader& h) {
  if (building_.size() == kMaxUnitFrames) building_.clear();
  if (h.startsUnit()) {
    if (!building_.empty() && building_.front().header.startsUnit()) pattern_.swap(building_);
    building_.clear();
  }
  Slot& slot = building_.emplace_back();
  slot.kind = kind;
  slot.header = h;
}

std::size_t Repairer::slotAfterLast() const {
  const auto& u = unit();
  for (std::size_t i = u.size(); i-- > 0;) {
    if (u[i].kind == lastKind_) return (i + 1) % u.size();
  }
  return 0;
}

std::size_t Repairer::stepsTo(std::size_t from, unsigned kind) const {
  const auto& u = unit();
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (u[(from + i) % u.size()].kind == kind) return i;
  }
  return 0;
}

void Repairer::closeStretch(const ScannedFrame& f) {
  const std::uint64_t len = f.pos - gap_.cursor;
  std::uint64_t slots = 0;
  if (len == 0) {
    slots = stepsTo(gap_.next, substreamKind(f.header));
  } else if (gap_.header && len > gap_.header->size && len <= f.behind && !lostWithinStretch() &&
             !wholeFramesLong(len - gap_.header->size, *gap_.header) &&
             holdsFrameWithJunkInside(f.data - len, static_cast<std::size_t>(len), *gap_.header)) {
    // Junk put into a frame: that frame, then the kinds up to the target's.
    const std::size_t frame = stepsTo(gap_.next, substreamKind(*gap_.header));
    const std::size_t after = (gap_.next + frame + 1) % unit().size();
    slots = frame + 1 + stepsTo(after, substreamKind(f.header));
    gap_.junkInside += len - gap_.header->size;
  } else {
    // Lost packets only remove bytes: a stretch that begins with a frame header, ends with a
    // frame's intact tail or holds data the container marked lost is what is left of frames.
    // Otherwise it is junk put in between frames, unless it is exactly as long as whole
    // frames (overwritten, headers and all).
    const bool remnant = gap_.header.has_value() || lostWithinStretch() || endsWithFrameTail(f, len);
    slots = stretchSlots(len, f.header, remnant);
    if (slots == 0) {
      gap_.junkBytes += len;
    } else {
      gap_.lostBytes += len;
      // A header that claims another rate than the stream's was damaged, not cut short.
      const Kept& kept = gap_.header ? kept_[substreamKind(*gap_.header)] : kept_[0];
      if (gap_.header && len < gap_.header->size && slots == 1 && kept.seen && kept.header.sameStream(*gap_.header)) {
        gap_.cutShort = len;
        gap_.cutShortOf = gap_.header->size;
      }
    }
  }
  gap_.slots += slots;
  gap_.next = (gap_.next + slots) % unit().size();
}

bool Repairer::lostWithinStretch() const {
  // The container fills what it lost with zeros: those bytes stand for frames, never for junk.
  return gap_.lostAt && *gap_.lostAt >= gap_.cursor;
}

std::uint64_t Repairer::stretchSlots(std::uint64_t len, const FrameHeader& target, bool remnant) const {
  // The kinds that must come before target's, then whole units: as few as can hold len bytes.
  const auto& u = unit();
  const unsigned kind = substreamKind(target);
  const std::size_t lead = stepsTo(gap_.next, kind);
  SizeRange before{0, 0};
  SizeRange whole{0, 0};
  // A stretch that begins with a header of the size of the frame after it: the frame size
  // changed at its start, and its frames of that kind are all of the new size.
  const SizeRange after = sizeRange(target);
  const bool changedAtStart = gap_.header && substreamKind(*gap_.header) == kind &&
                              sizeRange(*gap_.header).lo == after.lo && sizeRange(*gap_.header).hi == after.hi;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const Slot& slot = u[(gap_.next + i) % u.size()];
    // The last good frame of the kind has the size the stream has now: the unit learnt
    // before it may be of the size before a change.
    const Kept& kept = kept_[slot.kind];
    SizeRange r = sizeRange(kept.seen ? kept.header : slot.header);
    if (slot.kind == kind) r = changedAtStart ? after : widen(r, after);
    if (i < lead) before = {before.lo + r.lo, before.hi + r.hi};
    whole = {whole.lo + r.lo, whole.hi + r.hi};
  }
  const std::uint64_t units = len > before.hi ? (len - before.hi + whole.hi - 1) / whole.hi : 0;
  const bool wholeFrames = len >= before.lo + units * whole.lo;
  return remnant || wholeFrames ? lead + units * u.size() : lead;
}

bool Repairer::endsWithFrameTail(const ScannedFrame& f, std::uint64_t len) const {
  // An AC-3 frame's last 3/8 carry a CRC of their own: intact, they end a frame for certain.
  const auto& u = unit();
  const std::size_t at = gap_.next + stepsTo(gap_.next, substreamKind(f.header));
  const FrameHeader& previous = u[(at + u.size() - 1) % u.size()].header;
  for (const FrameHeader* h : {&previous, &f.header}) {
    if (h->eac3) continue;
    const SizeRange r = sizeRange(*h);
    for (const std::uint64_t size : {r.lo, r.hi}) {
      const std::size_t tail = static_cast<std::size_t>(size - crc1Boundary(static_cast<std::size_t>(size)));
      if (tail > len || tail > f.behind) continue;
      const std::uint8_t* p = f.data - tail;
      // Zeros pass any CRC; zero padding is junk.
      if (std::all_of(p, p + tail, [](std::uint8_t b) { return b == 0; })) continue;
      if (crc16(0, p, tail) == 0) return true;
    }
  }
  return false;
}

std::string Repairer::describeGap(const std::string& last) const {
  std::vector<std::string> parts;
  if (gap_.damaged > 0) {
    parts.push_back("CRC mismatch" + (gap_.damaged > 1 ? " in " + frames(gap_.damaged) : std::string()));
  }
  if (gap_.cutShort > 0 && gap_.lostBytes == gap_.cutShort) {
    parts.push_back("frame cut short (" + std::to_string(gap_.cutShort) + " of " +
                    std::to_string(gap_.cutShortOf) + " bytes)");
  } else if (gap_.lostBytes > 0) {
    parts.push_back(std::to_string(gap_.lostBytes) + " bytes of damaged or missing data");
  }
  if (gap_.junkInside > 0) parts.push_back(std::to_string(gap_.junkInside) + " bytes of junk inside a frame");
  if (gap_.junkBytes > 0) parts.push_back(std::to_string(gap_.junkBytes) + " bytes of junk");
  if (!last.empty()) parts.push_back(last);
  // Nothing in the bytes: the unit of time shows what is missing.
  if (parts.empty()) return frames(gap_.slots) + " missing from a unit";
  std::string text = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) text += ", " + parts[i];
  return text;
}

std::string Repairer::conceal(std::uint64_t count, std::size_t start, std::optional<Neighbour> after,
                              bool inUnit) {
  stats_.damagedFrames += count;
  // A copy: noting the concealed frames moves the unit on.
  const std::vector<Slot> u = inUnit ? unit() : std::vector<Slot>{};
  const unsigned afterKind = after ? substreamKind(*after->header) : 0;
  bool fellBack = false;
  bool repeatedBefore = false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const Slot slot = inUnit ? u[(start + i) % u.size()] : Slot{afterKind, *after->header};
    const Kept& kept = kept_[slot.kind];
    const bool afterFits = after && afterKind == slot.kind;
    const bool useBefore = kept.seen && (!afterFits || i + 1 <= count - i);
    const FrameHeader& h = useBefore ? kept.header : afterFits ? *after->header : slot.header;
    const std::uint8_t* data = useBefore ? (kept.bytes.empty() ? nullptr : kept.bytes.data())
                                         : afterFits ? after->data : nullptr;
    stats_.inputTicks += h.durationTicks();
    ++timelineFrames_;
    if (inUnit) noteSlot(slot.kind, h);
    if (mode_ == Conceal::Drop) {
      ++stats_.droppedFrames;
      continue;
    }
    if (mode_ == Conceal::Silence) {
      const std::vector<std::uint8_t>& silent = h.eac3 ? silentEac3Frame(h, data) : silentFrame(h);
      if (!silent.empty()) {
        write(silent.data(), h);
        ++stats_.silentFrames;
        continue;
      }
    }
    // Repeat the last good frame of the kind (the next one for damage at the start); an E-AC-3
    // frame too small to hold a silent one repeats its nearest good neighbour.
    const bool repeatBefore = mode_ == Conceal::Repeat && kept.seen && !kept.bytes.empty();
    repeatedBefore = repeatedBefore || repeatBefore;
    fellBack = fellBack || mode_ == Conceal::Silence;
    write(repeatBefore ? kept.bytes.data() : data, repeatBefore ? kept.header : h);
    ++stats_.repeatedFrames;
  }
  eac3Fallback_ = eac3Fallback_ || fellBack;
  const std::string n = frames(count);
  switch (mode_) {
    case Conceal::Drop: return n + " left out (the output is shorter than the input)";
    case Conceal::Repeat:
      return "replaced by " + n + (repeatedBefore ? " repeating the last good one" : " repeating the next good one");
    case Conceal::Silence: break;
  }
  if (fellBack) return "replaced by " + n + " repeating a good one (E-AC-3 frames too small for a silent one)";
  return "replaced by " + std::string(count == 1 ? "1 silent frame" : n + " of silence");
}

void Repairer::countLostToPackets(std::uint64_t slots, const FrameHeader& h) {
  stats_.framesLostToPackets += slots;
  stats_.ticksLostToPackets += slots * h.durationTicks();
}

void Repairer::onEnd(std::uint64_t streamEnd) {
  reportMarks(streamEnd);
  if (!haveGood_) return;
  const std::uint64_t len = streamEnd - gap_.cursor;
  std::uint64_t after = len;
  std::string truncated;
  if (len > 0 && gap_.header) {
    // Every frame whose start is in the file counts, cut short or not.
    const FrameHeader& h = *gap_.header;
    const std::uint64_t slots = stepsTo(gap_.next, substreamKind(h)) + 1;
    gap_.slots += slots;
    gap_.next = (gap_.next + slots) % unit().size();
    if (len < h.size) {
      truncated = "last frame truncated (" + std::to_string(len) + " of " + std::to_string(h.size) + " bytes)";
      after = 0;
    } else {
      gap_.lostBytes += h.size;
      after = len - h.size;
    }
  }
  // A unit of time is concealed whole.
  if (gap_.next != 0) gap_.slots += unit().size() - gap_.next;
  if (gap_.slots > 0) {
    if (gapLostPackets_) countLostToPackets(gap_.slots, kept_[lastKind_].header);
    const std::string line = where(lastEndFile_) + describeGap(truncated) + " at the end; ";
    report_.problem(line + conceal(gap_.slots, slotAfterLast(), std::nullopt, true));
    stats_.junkBytes += gap_.junkBytes + gap_.junkInside;
  }
  if (after == 0) return;
  stats_.junkBytes += after;
  report_.problem(where(lastEndFile_ + (streamEnd - after - lastEnd_)) + std::to_string(after) +
                  " bytes after the last frame; dropped");
}

void Repairer::write(const std::uint8_t* data, const FrameHeader& h) {
  ++stats_.outputFrames;
  stats_.outputTicks += h.durationTicks();
  if (output_) output_->write(data, h.size);
}

const std::vector<std::uint8_t>& Repairer::silentFrame(const FrameHeader& h) {
  const SilentFrameParams p{h.fscod, h.frmsizecod, h.bsid, h.bsmod, h.acmod, h.lfeon};
  if (silent_.empty() || !(p == silentParams_)) {
    silentParams_ = p;
    silent_ = buildSilentFrame(p);
  }
  return silent_;
}

const std::vector<std::uint8_t>& Repairer::silentEac3Frame(const FrameHeader& h, const std::uint8_t* like) {
  SilentEac3Params p;
  if (like) {
    p = eac3ParamsOf(like, h.size);
  } else {
    // No bytes to read a channel map from: the header says the rest.
    static constexpr unsigned kBlockCodes[7] = {0, 0, 1, 2, 0, 0, 3};
    p.strmtyp = h.strmtyp;
    p.substreamid = h.substreamid;
    p.size = h.size;
    p.fscod = h.fscod;
    p.fscod2 = h.sampleRate == 24000 ? 0 : h.sampleRate == 22050 ? 1 : 2;
    p.numblkscod = kBlockCodes[std::min(h.samples / 256, 6u)];
    p.acmod = h.acmod;
    p.lfeon = h.lfeon;
    p.bsid = h.bsid;
  }
  for (const auto& [params, frame] : silentEac3_) {
    if (params == p) return frame;
  }
  // Independent and dependent substreams each have their own; a stream that keeps changing
  // must not make the list grow without end.
  if (silentEac3_.size() == kSubstreamKinds) silentEac3_.clear();
  silentEac3_.emplace_back(p, buildSilentEac3Frame(p));
  return silentEac3_.back().second;
}

void Repairer::summarize() {
  report_.finish();
  const RepairStats& s = stats_;
  report_.note("frames read: " + std::to_string(s.goodFrames + s.damagedFrames) + " (" +
               std::to_string(s.goodFrames) + " good, " + std::to_string(s.damagedFrames) +
               " damaged or missing)");
  report_.note("concealed: " + std::to_string(s.silentFrames) + " silent, " +
               std::to_string(s.repeatedFrames) + " repeated, " + std::to_string(s.droppedFrames) +
               " dropped" + (eac3Fallback_ ? " (E-AC-3 frames too small for silence: repeated)" : ""));
  report_.note("junk bytes dropped: " + std::to_string(s.junkBytes));
  report_.note("output: " + frames(s.outputFrames) + ", " + formatTime(s.outputTicks));
  if (const auto& t = timestamps_) {
    const std::string lost = std::to_string(s.framesLostToPackets) + ", " + formatTime(s.ticksLostToPackets);
    // Program streams count no packets: only the timestamps show data missing.
    report_.note(t->lostPackets ? "lost packets: " + std::to_string(*t->lostPackets) + "; frames lost to missing packets: " + lost
                                : "frames lost to missing data: " + lost);
    report_.note("timestamps span " + formatTime(t->spanTicks) + "; output " + formatTime(s.outputTicks) +
                 (s.outputTicks == t->spanTicks ? "" : " (" + signedTime(static_cast<std::int64_t>(s.outputTicks) -
                                                                        static_cast<std::int64_t>(t->spanTicks)) + ")"));
  }
  if (s.droppedFrames > 0) {
    report_.note("warning: dropping frames shortened the audio by " +
                 formatTime(s.inputTicks - s.outputTicks) + "; it no longer keeps sync with its video");
  }
}

}  // namespace tolvek
