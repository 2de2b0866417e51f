#include "repair.h"

#include <algorithm>
#include <string>

#include "gapclassifier.h"
#include "videoalign.h"

namespace tolvek {
namespace {

std::string signedTime(std::int64_t ticks) {
  return (ticks < 0 ? "-" : "+") + formatTime(static_cast<std::uint64_t>(ticks < 0 ? -ticks : ticks));
}

// What told a splice from lost time, for the report.
const char* spliceSign(StreamMark::Sign sign) {
  switch (sign) {
    case StreamMark::Sign::Flag:
      return " (flagged discontinuity)";
    case StreamMark::Sign::PictureRuns:
      return " (a splice: the picture does not jump alike)";
    case StreamMark::Sign::NoPicture:
      return " (taken for a splice: no picture to tell a dropout by)";
    case StreamMark::Sign::Jump:
      break;
  }
  return " (splice or new time base)";
}

// What a mark of the stream tells, for its problem line.
std::string markText(const StreamMark& m) {
  switch (m.kind) {
    case StreamMark::Kind::PacketsLost:
      return m.packets > 0 ? (m.atLeast ? "at least " : "") + std::to_string(m.packets) +
                                 (m.packets == 1 ? " packet" : " packets") + " lost (continuity counter)"
                           : "data lost (frames out of step)";
    case StreamMark::Kind::Splice:
      return "timestamps jump by " + signedTime(m.ticks) + spliceSign(m.sign) + "; kept going, nothing concealed";
    case StreamMark::Kind::Dropout:
      return "dropout of " + formatTime(static_cast<std::uint64_t>(m.ticks)) + ": every stream stops; filled";
    case StreamMark::Kind::BadTimestamp:
      return "timestamp off by " + signedTime(m.ticks) + " against an unbroken run of packets; ignored";
    case StreamMark::Kind::Repeated:
      return formatTime(static_cast<std::uint64_t>(m.ticks)) +
             " of data behind the timestamps (repeated); left out";
  }
  return {};
}

}  // namespace

Repairer::Repairer(Conceal mode, FrameOutput* output, Report& report)
    : mode_(mode), output_(output), report_(report), kept_(kSubstreamKinds) {}

std::string Repairer::where(std::uint64_t fileOffset) const {
  return "frame " + std::to_string(timelineFrames_) + " at " + formatTime(stats_.inputTicks) + ", byte " +
         std::to_string(fileOffset) + ": ";
}

void Repairer::reportMarks(std::uint64_t pos) {
  if (!source_) return;
  while (const auto m = source_->takeMark(pos)) {
    if (m->kind == StreamMark::Kind::PacketsLost) {
      gapLostPackets_ = true;
      gap_.lostAt = m->streamPos;
      // Packets counted lost put the first missing byte exactly where the mark is; a loss the
      // timestamps alone show is somewhere before it.
      if (m->packets > 0) losses_.push_back(m->streamPos);
    }
    report_.problem([this, &m] { return where(m->fileOffset) + markText(*m); });
  }
}

void Repairer::placeAgainstVideo(const ScannedFrame& f) {
  placed_ = true;
  // Where the audio starts, whatever became of the frames there.
  const auto against = source_ ? source_->againstVideo(0) : std::nullopt;
  if (!against) return;
  frameTicks_ = f.header.durationTicks();
  // Dropping frames puts the audio out of step anyway: nothing is put in for the picture.
  const VideoAlignment a = alignmentToVideo(*against, frameTicks_, !keepAudioSpan_ && mode_ != Conceal::Drop);
  aligning_ = a.align && frameTicks_ > 0;
  trimming_ = aligning_ && a.skip > 0;
  padForPicture_ = aligning_ ? a.pad : 0;
  report_.note(a.line);
}

bool Repairer::beforePicture(const ScannedFrame& f) {
  // Each frame is placed by the timestamps, damaged or not: frames lost or damaged at the
  // start do not move where the picture starts.
  const auto against = source_ ? source_->againstVideo(f.pos) : std::nullopt;
  if (!against || *against > -static_cast<std::int64_t>(frameTicks_ / 2)) {
    trimming_ = false;
    return false;
  }
  ++stats_.leftOutFrames;
  stats_.leftOutTicks += f.header.durationTicks();
  leftOutEnd_ = f.pos + f.header.size;
  return true;
}

void Repairer::padForPicture(const std::string& line, std::uint64_t count, Neighbour like) {
  // Not damage: the concealment counts are left as they were.
  const RepairStats before = stats_;
  const std::string done = conceal(count, 0, like, false);
  const std::uint64_t ticks = stats_.inputTicks - before.inputTicks;
  stats_.damagedFrames = before.damagedFrames;
  stats_.concealedTicks = before.concealedTicks;
  stats_.pictureFrames += count;
  stats_.pictureTicks += ticks;
  const std::string replaced = "replaced by ";
  report_.problem(line + " with " + (done.rfind(replaced, 0) == 0 ? done.substr(replaced.size()) : done));
}

void Repairer::onFrame(const ScannedFrame& f) {
  reportMarks(f.pos);
  if (!placed_) placeAgainstVideo(f);
  if (trimming_ && !haveGood_ && beforePicture(f)) return;
  if (f.good) {
    if (haveGood_)
      acceptGood(f);
    else
      acceptFirstGood(f);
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
  noteDamaged(gap_.slots, f.data, f.header.size, f.pos, f.header);
  ++gap_.slots;
  ++gap_.damaged;
  gap_.next = (gap_.next + 1) % units_.unit().size();
  gap_.cursor = f.pos + f.header.size;
  gap_.header.reset();
}

void Repairer::closeStretch(const ScannedFrame& f) {
  const Kept* kept = gap_.header ? &kept_[substreamKind(*gap_.header)] : nullptr;
  const std::uint64_t slot = gap_.slots;
  const std::uint64_t cursor = gap_.cursor;
  const std::optional<FrameHeader> header = gap_.header;
  gap_.closeStretch(f, units_, kept && kept->seen ? &kept->header : nullptr);
  // A frame cut short by lost data: its header at the stretch's start, its bytes up to the next frame.
  const std::uint64_t len = f.pos - cursor;
  if (header && gap_.slots > slot && len > 0 && len <= f.behind)
    noteDamaged(slot, f.data - len, static_cast<std::size_t>(len), cursor, *header);
}

void Repairer::noteDamaged(std::uint64_t slot, const std::uint8_t* data, std::size_t avail, std::uint64_t pos,
                           const FrameHeader& h) {
  if (h.eac3) return;
  Damaged d{slot, pos, h, std::vector<std::uint8_t>(h.size, 0), avail >= h.size};
  std::copy(data, data + std::min<std::size_t>(avail, h.size), d.bytes.begin());
  damaged_.push_back(std::move(d));
}

void Repairer::keepIntactParts() {
  for (const Damaged& d : damaged_) {
    const std::size_t size = d.header.size;
    const std::size_t vouched = bytesVouchedByCrc1(d.bytes.data(), size);
    std::size_t intact = vouched;
    const auto lost = std::find_if(losses_.begin(), losses_.end(), [&](std::uint64_t at) { return at >= d.pos; });
    if (lost != losses_.end() && *lost < d.pos + size) {
      // Reception delivers a packet whole or loses it: the bytes before the first one lost
      // came as sent, while the capture has shown no damage but lost packets. A frame hit
      // where nothing was lost shows bit errors that reception passed on unflagged: from
      // then on only crc1 vouches for anything.
      const auto beforeLoss = static_cast<std::size_t>(*lost - d.pos);
      if (sawUnplacedDamage_) {
        intact = std::min(beforeLoss, vouched);
      } else {
        // Past the 5/8 point crc1 covers only bytes that came: it must check.
        if (beforeLoss >= crc1Boundary(size) && vouched == 0) continue;
        intact = beforeLoss;
      }
    } else if (!d.whole) {
      continue;
    } else {
      sawUnplacedDamage_ = true;
    }
    if (auto p = keepIntactBlocks(d.bytes.data(), size, intact))
      partials_.push_back({d.slot, d.header, std::move(*p)});
  }
  damaged_.clear();
}

const Repairer::Partial* Repairer::partialAt(std::uint64_t slot) const {
  for (const Partial& p : partials_) {
    if (p.slot == slot) return &p;
  }
  return nullptr;
}

void Repairer::onHeader(std::uint64_t pos, const FrameHeader& header) {
  if (haveGood_ && pos == gap_.cursor && !gap_.header) gap_.header = header;
}

void Repairer::acceptFirstGood(const ScannedFrame& f) {
  const FrameHeader& h = f.header;
  report_.note("stream: " + h.describe());
  const bool leadRunsUp = leadCount_ > 0 && leadEnd_ == f.pos;
  // From where the stream starts, or the frames before the picture left out end.
  const std::uint64_t first = leadRunsUp ? leadStart_ : f.pos;
  const std::uint64_t from = std::min(leftOutEnd_, first);
  const std::uint64_t junk = first - from;
  if (junk > 0) {
    // Where the stream starts in the file: the data chunk of a WAV file, for one.
    report_.problem(where(f.fileOffset - (f.pos - from)) + std::to_string(junk) +
                    " bytes before the first frame (partial frame or junk); dropped");
    stats_.junkBytes += junk;
  }
  if (aligning_) {
    // Counted on the timestamps from the first frame in the file, so that frames lost or
    // damaged there are not taken for time before the audio.
    const auto against = source_->againstVideo(leadRunsUp ? leadStart_ : f.pos);
    const std::int64_t ticks = against ? *against : 0;
    const std::uint64_t pad = ticks > 0 ? (static_cast<std::uint64_t>(ticks) + frameTicks_ / 2) / frameTicks_ : 0;
    const std::uint64_t before = std::min(pad, padForPicture_);
    if (before > 0)
      padForPicture(where(f.fileOffset) + "start padded to the first video frame", before, Neighbour{&h, f.data});
    // The rest were frames of the audio, damaged beyond finding or lost, after the picture's start.
    if (pad > before) {
      const std::string line = where(f.fileOffset) + frameCount(pad - before) + " damaged or lost at the start; ";
      concealProblem(line, pad - before, 0, Neighbour{&h, f.data}, false);
    }
  }
  if (leadRunsUp) {
    const std::string line = where(leadFile_) + "CRC mismatch in " + frameCount(leadCount_) + " at the start; ";
    concealProblem(line, leadCount_, 0, Neighbour{&h, f.data}, false);
  }
  take(f);
}

void Repairer::acceptGood(const ScannedFrame& f) {
  const FrameHeader& h = f.header;
  closeStretch(f);
  keepIntactParts();
  if (gap_.slots > 0 || gap_.junkBytes > 0) {
    stats_.junkBytes += gap_.junkInside;
    const std::string line = where(lastEndFile_) + gap_.describe() + "; ";
    if (gap_.slots == 0) {
      report_.problem(line + "dropped");
    } else {
      if (gapLostPackets_) countLostToPackets(gap_.slots, h);
      concealProblem(line, gap_.slots, units_.slotAfter(lastKind_), Neighbour{&h, f.data}, true);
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
  units_.note(kind, h);
  Kept& kept = kept_[kind];
  kept.seen = true;
  kept.header = h;
  if (mode_ == Conceal::Repeat || h.eac3) kept.bytes.assign(f.data, f.data + h.size);
  lastKind_ = kind;
  lastEnd_ = f.pos + h.size;
  lastEndFile_ = f.endFileOffset;
  gapLostPackets_ = false;
  gap_ = Gap{};
  losses_.clear();
  damaged_.clear();
  partials_.clear();
  gap_.cursor = lastEnd_;
  gap_.next = units_.slotAfter(lastKind_);
}

std::string Repairer::conceal(std::uint64_t count, std::size_t start, std::optional<Neighbour> after,
                              bool inUnit) {
  stats_.damagedFrames += count;
  // A copy: noting the concealed frames moves the unit on.
  const std::vector<Slot> u = inUnit ? units_.unit() : std::vector<Slot>{};
  const unsigned afterKind = after ? substreamKind(*after->header) : 0;
  bool fellBack = false;
  bool repeatedBefore = false;
  std::string partly;
  std::uint64_t whole = count;
  for (std::uint64_t i = 0; i < count; ++i) {
    const Slot slot = inUnit ? u[(start + i) % u.size()] : Slot{afterKind, *after->header};
    if (const Partial* p = inUnit ? partialAt(i) : nullptr) {
      // Whatever the mode, a frame with intact blocks keeps them; only its other blocks are silenced.
      const std::uint64_t ticks = p->header.durationTicks();
      const unsigned kept = p->frame.keptBlocks;
      // A gap of this one frame says it in its own line; otherwise each such frame is named.
      const std::string frame = count == 1 ? ""
                                           : "; frame " + std::to_string(timelineFrames_) + " at " +
                                                 formatTime(stats_.inputTicks) + ": ";
      partly += frame + (kept == kAc3Blocks ? "all 6 blocks kept, the damage lies past them"
                                            : std::to_string(kept) + " of 6 blocks kept, the rest silenced");
      --whole;
      stats_.inputTicks += ticks;
      stats_.concealedTicks += ticks * (kAc3Blocks - kept) / kAc3Blocks;
      ++stats_.partialFrames;
      ++timelineFrames_;
      units_.note(slot.kind, p->header);
      write(p->frame.bytes.data(), p->header);
      continue;
    }
    const Kept& kept = kept_[slot.kind];
    const bool afterFits = after && afterKind == slot.kind;
    const bool useBefore = kept.seen && (!afterFits || i + 1 <= count - i);
    const FrameHeader& h = useBefore ? kept.header : afterFits ? *after->header : slot.header;
    const std::uint8_t* data = useBefore   ? (kept.bytes.empty() ? nullptr : kept.bytes.data())
                               : afterFits ? after->data
                                           : nullptr;
    stats_.inputTicks += h.durationTicks();
    stats_.concealedTicks += h.durationTicks();
    ++timelineFrames_;
    if (inUnit) units_.note(slot.kind, h);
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
  if (whole == 0 && count == 1) return partly;
  return concealedWhole(whole, repeatedBefore, fellBack) + partly;
}

std::string Repairer::concealedWhole(std::uint64_t count, bool repeatedBefore, bool fellBack) const {
  if (count == 0) return "no frame replaced whole";
  const std::string n = frameCount(count);
  switch (mode_) {
    case Conceal::Drop:
      return n + " left out (the output is shorter than the input)";
    case Conceal::Repeat:
      return "replaced by " + n +
             (repeatedBefore ? " repeating the last good one" : " repeating the next good one");
    case Conceal::Silence:
      break;
  }
  if (fellBack) return "replaced by " + n + " repeating a good one (E-AC-3 frames too small for a silent one)";
  return "replaced by " + std::string(count == 1 ? "1 silent frame" : n + " of silence");
}

void Repairer::concealProblem(const std::string& line, std::uint64_t count, std::size_t start,
                              std::optional<Neighbour> after, bool inUnit) {
  const std::uint64_t before = stats_.concealedTicks;
  const std::string done = conceal(count, start, after, inUnit);
  report_.problem(line + done, stats_.concealedTicks - before);
}

void Repairer::countLostToPackets(std::uint64_t slots, const FrameHeader& h) {
  stats_.framesLostToPackets += slots;
  stats_.ticksLostToPackets += slots * h.durationTicks();
  // Counted by the blocks lost, as the time concealed is.
  for (const Partial& p : partials_)
    stats_.ticksLostToPackets -= p.header.durationTicks() * p.frame.keptBlocks / kAc3Blocks;
}

void Repairer::onEnd(std::uint64_t streamEnd) {
  reportMarks(streamEnd);
  if (!haveGood_) return;
  const std::uint64_t ticksBefore = stats_.inputTicks;
  const std::uint64_t len = streamEnd - gap_.cursor;
  std::uint64_t after = len;
  std::string truncated;
  if (len > 0 && gap_.header) {
    // Every frame whose start is in the file counts, cut short or not.
    const FrameHeader& h = *gap_.header;
    const std::uint64_t slots = units_.stepsTo(gap_.next, substreamKind(h)) + 1;
    gap_.slots += slots;
    gap_.next = (gap_.next + slots) % units_.unit().size();
    if (len < h.size) {
      truncated = "last frame truncated (" + std::to_string(len) + " of " + std::to_string(h.size) + " bytes)";
      after = 0;
    } else {
      gap_.lostBytes += h.size;
      after = len - h.size;
    }
  }
  // A unit of time is concealed whole.
  if (gap_.next != 0) gap_.slots += units_.unit().size() - gap_.next;
  keepIntactParts();
  if (gap_.slots > 0) {
    if (gapLostPackets_) countLostToPackets(gap_.slots, kept_[lastKind_].header);
    const std::string line = where(lastEndFile_) + gap_.describe(truncated) + " at the end; ";
    concealProblem(line, gap_.slots, units_.slotAfter(lastKind_), std::nullopt, true);
    stats_.junkBytes += gap_.junkBytes + gap_.junkInside;
  }
  if (after > 0) {
    stats_.junkBytes += after;
    report_.problem(where(lastEndFile_ + (streamEnd - after - lastEnd_)) + std::to_string(after) +
                    " bytes after the last frame; dropped");
  }
  if (aligning_) padToPictureEnd(stats_.inputTicks - ticksBefore);
}

void Repairer::padToPictureEnd(std::uint64_t concealedAtEnd) {
  const auto after = source_ ? source_->pictureEndAfter(lastEnd_) : std::nullopt;
  if (!after) return;
  const std::int64_t ticks = *after - static_cast<std::int64_t>(concealedAtEnd);
  const std::uint64_t pad = framesToPictureEnd(ticks, frameTicks_);
  if (pad == 0) return;
  const Kept& last = kept_[lastKind_];
  const std::string line = where(lastEndFile_) + "audio ends " + formatTime(static_cast<std::uint64_t>(ticks)) +
                           " before the picture; padded to the picture's end";
  padForPicture(line, pad, Neighbour{&last.header, last.bytes.empty() ? nullptr : last.bytes.data()});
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
  report_.note("concealed: " + std::to_string(s.silentFrames) + " silent, " + std::to_string(s.repeatedFrames) +
               " repeated, " + std::to_string(s.droppedFrames) + " dropped" +
               (s.partialFrames > 0 ? ", " + std::to_string(s.partialFrames) + " kept in part" : "") +
               (eac3Fallback_ ? " (E-AC-3 frames too small for silence: repeated)" : ""));
  report_.note("junk bytes dropped: " + std::to_string(s.junkBytes));
  report_.note("output: " + frameCount(s.outputFrames) + ", " + formatTime(s.outputTicks));
  if (const auto& t = timestamps_) {
    const std::string lost = std::to_string(s.framesLostToPackets) + ", " + formatTime(s.ticksLostToPackets);
    // Program streams count no packets: only the timestamps show data missing.
    report_.note(t->lostPackets ? "lost packets: " + std::string(t->lostPacketsAtLeast ? "at least " : "") +
                                      std::to_string(*t->lostPackets) + "; frames lost to missing packets: " + lost
                                : "frames lost to missing data: " + lost);
    // With the silence put in and the audio left out to meet the picture's start and end.
    const std::uint64_t span = t->spanTicks + s.pictureTicks - std::min(s.leftOutTicks, t->spanTicks);
    const bool met = s.pictureFrames > 0 || s.leftOutFrames > 0;
    report_.note(
        "timestamps span " + formatTime(t->spanTicks) +
        (met ? ", " + formatTime(span) + " with the picture's start and end" : "") + "; output " +
        formatTime(s.outputTicks) +
        (s.outputTicks == span
             ? ""
             : " (" + signedTime(static_cast<std::int64_t>(s.outputTicks) - static_cast<std::int64_t>(span)) +
                   ")"));
  }
  if (s.droppedFrames > 0) {
    report_.note("warning: dropping frames shortened the audio by " + formatTime(s.inputTicks - s.outputTicks) +
                 "; it no longer keeps sync with its video");
  }
}

}  // namespace tolvek
