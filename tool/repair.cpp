#include "repair.h"

#include <algorithm>
#include <string>

#include "gapclassifier.h"
#include "words.h"

namespace tolvek {
namespace {

// Where in the file the stream stood back bytes before frame f. Bytes filled in for a loss
// have no place in the file; where they reach back past its start, the frame's own place is
// the one known.
std::uint64_t placeBefore(const ScannedFrame& f, std::uint64_t back) {
  return back <= f.fileOffset ? f.fileOffset - back : f.fileOffset;
}

}  // namespace

Repairer::Repairer(const RepairSettings& settings, FrameOutput* output, Report& report, const StreamTiming* timing)
    : mode_(settings.conceal),
      output_(output),
      report_(report),
      // Dropping frames puts the audio out of step anyway: nothing is put in for the picture.
      picture_(timing, !settings.keepAudioSpan && settings.conceal != Conceal::Drop),
      timing_(timing),
      kept_(kSubstreamKinds) {}

std::string Repairer::where(std::uint64_t fileOffset) const {
  return problemAt(timelineFrames_, stats_.inputTicks, fileOffset);
}

void Repairer::onMark(const StreamMark& m) {
  if (m.kind == StreamMark::Kind::PacketsLost) {
    gapLostPackets_ = true;
    gap_.lostAt = m.streamPos;
    // Packets counted lost put the first missing byte exactly where the mark is, and so does
    // a program stream's loss between whole PES packets; another loss the timestamps alone
    // show is somewhere before it.
    if (m.packets > 0 || m.placed) losses_.push_back({m.streamPos, m.zeros, !m.atLeast});
  }
  if (m.kind == StreamMark::Kind::Splice) splices_.push_back(OutputSplice{stats_.outputTicks, m.ticks});
  if (m.kind == StreamMark::Kind::Ended) streamEnded_ = true;
  if (m.kind == StreamMark::Kind::Moved) moves_.push_back(StreamMove{m.fileOffset, m.packets});
  if (m.kind == StreamMark::Kind::Ended) moves_.push_back(StreamMove{m.fileOffset, std::nullopt});
  report_.problem([this, &m] { return where(m.fileOffset) + markText(m); });
}

void Repairer::placeAgainstVideo(const ScannedFrame& f) {
  if (const auto a = picture_.place(f.header.durationTicks())) report_.note(alignmentText(*a));
}

void Repairer::padForPicture(const std::string& at, const std::string& what, std::uint64_t count, Neighbour like) {
  // Not damage: counted apart from the concealment.
  const Concealment done = conceal(count, 0, like, false);
  stats_.pictureFrames += count;
  stats_.pictureTicks += done.ticks;
  report_.problem(paddedLine(at, what, done));
}

void Repairer::onFrame(const ScannedFrame& f) {
  if (!picture_.placed()) placeAgainstVideo(f);
  if (!haveGood_ && picture_.leavesOut(f.pos, f.pos + f.header.size)) {
    ++stats_.leftOutFrames;
    stats_.leftOutTicks += f.header.durationTicks();
    return;
  }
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
  noteFramesInside(f, slot, cursor);
}

void Repairer::noteFramesInside(const ScannedFrame& f, std::uint64_t firstSlot, std::uint64_t cursor) {
  std::vector<StretchHeader> inside;
  inside.swap(stretchHeaders_);
  // Only AC-3 streams of one kind of frame: the slot is the frame's place in the stretch.
  if (units_.unit().size() != 1) return;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const StretchHeader& s = inside[i];
    if (s.pos >= f.pos || f.pos - s.pos > std::min<std::uint64_t>(f.behind, kScanBehind)) continue;
    // Where the frames before it, each of the stream's size (at 44.1 kHz with or without the
    // padding word), put a frame's start, which the timeline's zeros for a loss keep.
    const std::uint64_t lo = ac3FrameBytes(s.header.fscod, s.header.frmsizecod & ~1u);
    const std::uint64_t hi = ac3FrameBytes(s.header.fscod, s.header.frmsizecod | 1u);
    const std::uint64_t into = s.pos - cursor;
    const std::uint64_t slot = into / lo;
    if (slot == 0 || into > slot * hi || firstSlot + slot >= gap_.slots) continue;
    const std::uint64_t end = i + 1 < inside.size() ? std::min(inside[i + 1].pos, f.pos) : f.pos;
    noteDamaged(firstSlot + slot, f.data - (f.pos - s.pos), static_cast<std::size_t>(end - s.pos), s.pos,
                s.header);
  }
}

void Repairer::noteDamaged(std::uint64_t slot, const std::uint8_t* data, std::size_t avail, std::uint64_t pos,
                           const FrameHeader& h) {
  if (h.eac3) return;
  Damaged d{slot, pos, h, std::vector<std::uint8_t>(h.size, 0), avail >= h.size, avail == h.size};
  std::copy(data, data + std::min<std::size_t>(avail, h.size), d.bytes.begin());
  damaged_.push_back(std::move(d));
}

void Repairer::keepIntactParts() {
  for (const Damaged& d : damaged_) {
    if (auto p = keepOf(d)) partials_.push_back({d.slot, d.header, std::move(*p)});
  }
  damaged_.clear();
}

std::optional<PartialFrame> Repairer::keepOf(const Damaged& d) {
  const std::size_t size = d.header.size;
  const std::size_t vouched = bytesVouchedByCrc1(d.bytes.data(), size);
  const auto lost =
      std::find_if(losses_.begin(), losses_.end(), [&](const PlacedLoss& l) { return l.pos >= d.pos; });
  if (lost == losses_.end() || lost->pos >= d.pos + size) {
    if (!d.whole) return std::nullopt;
    sawUnplacedDamage_ = true;
    return keepIntactBlocks(d.bytes.data(), size, vouched);
  }
  // Reception delivers a packet whole or loses it: the bytes before the first one lost came
  // as sent, while the capture has shown no damage but lost packets. A frame hit where nothing
  // was lost shows bit errors that reception passed on unflagged: from then on only crc1
  // vouches for anything.
  const auto beforeLoss = static_cast<std::size_t>(lost->pos - d.pos);
  if (sawUnplacedDamage_) return keepIntactBlocks(d.bytes.data(), size, std::min(beforeLoss, vouched));
  // Past the 5/8 point crc1 covers only bytes that came: it must check.
  if (beforeLoss >= crc1Boundary(size) && vouched == 0) return std::nullopt;
  return keepAroundLoss(d.bytes.data(), size, beforeLoss, lostEnd(d, lost, beforeLoss));
}

std::size_t Repairer::lostEnd(const Damaged& d, std::vector<PlacedLoss>::const_iterator lost,
                              std::size_t beforeLoss) const {
  const std::size_t size = d.header.size;
  const auto next = std::next(lost);
  const bool alone = next == losses_.end() || next->pos >= d.pos + size;
  const std::uint64_t end = beforeLoss + lost->zeros;
  if (!lost->exact || !alone || !d.followed || lost->zeros == 0 || end >= size) return size;
  // crc2 covers only bytes after the loss when it ends before the 5/8 point.
  if (end <= crc1Boundary(size) && !crc2Checks(d.bytes.data(), size)) return size;
  return static_cast<std::size_t>(end);
}

const Repairer::Partial* Repairer::partialAt(std::uint64_t slot) const {
  for (const Partial& p : partials_) {
    if (p.slot == slot) return &p;
  }
  return nullptr;
}

void Repairer::onHeader(std::uint64_t pos, const FrameHeader& header) {
  if (!haveGood_ || pos < gap_.cursor) return;
  if (pos == gap_.cursor) {
    if (!gap_.header) gap_.header = header;
    return;
  }
  const Kept& kept = kept_[substreamKind(header)];
  if (header.eac3 || !kept.seen || !kept.header.sameStream(header)) return;
  const auto stale = std::find_if(stretchHeaders_.begin(), stretchHeaders_.end(),
                                  [pos](const StretchHeader& s) { return s.pos + kScanBehind >= pos; });
  stretchHeaders_.erase(stretchHeaders_.begin(), stale);
  stretchHeaders_.push_back({pos, header});
}

void Repairer::acceptFirstGood(const ScannedFrame& f) {
  report_.note("stream: " + f.header.describe());
  const bool leadRunsUp = leadCount_ > 0 && leadEnd_ == f.pos;
  // From where the stream starts, or the frames before the picture left out end.
  const std::uint64_t first = leadRunsUp ? leadStart_ : f.pos;
  const std::uint64_t from = std::min(picture_.leftOutEnd(), first);
  const std::uint64_t junk = first - from;
  // A capture starts where its recording did, inside a frame: the end of it is no junk.
  if (junk > 0 && timing_ && from == 0 && !leadRunsUp && junk < f.header.size) {
    report_.problem(cutByStartLine(where(placeBefore(f, f.pos)), junk));
  } else if (junk > 0) {
    // Where the stream starts in the file: the data chunk of a WAV file, for one.
    report_.problem(junkBeforeLine(where(placeBefore(f, f.pos - from)), junk));
    stats_.junkBytes += junk;
  }
  concealAtStart(f, leadRunsUp);
  take(f);
}

void Repairer::concealAtStart(const ScannedFrame& f, bool leadRunsUp) {
  const Neighbour next{&f.header, f.data};
  const std::uint64_t first = leadRunsUp ? leadStart_ : f.pos;
  const PictureAlignment::StartPad pad = picture_.startPad(first);
  if (const auto against = timing_ ? timing_->againstVideo(first) : std::nullopt)
    startAgainstVideo_ = *against - static_cast<std::int64_t>((pad.picture + pad.lost) * f.header.durationTicks());
  if (pad.picture > 0) padForPicture(where(f.fileOffset), kStartPadded, pad.picture, next);
  // The rest were frames of the audio, damaged beyond finding or lost, after the picture's start.
  if (pad.lost > 0) concealProblem(where(f.fileOffset), lostAtStartText(pad.lost), pad.lost, 0, next, false);
  if (leadRunsUp) concealProblem(where(leadFile_), damagedAtStartText(leadCount_), leadCount_, 0, next, false);
}

void Repairer::acceptGood(const ScannedFrame& f) {
  const FrameHeader& h = f.header;
  closeStretch(f);
  keepIntactParts();
  if (gap_.slots > 0 || gap_.junkBytes > 0) {
    stats_.junkBytes += gap_.junkInside;
    if (gap_.slots == 0) {
      report_.problem(droppedLine(where(lastEndFile_), gapText(gap_)));
    } else {
      if (gapLostPackets_) countLostToPackets(gap_.slots, h);
      concealProblem(where(lastEndFile_), gapText(gap_), gap_.slots, units_.slotAfter(lastKind_),
                     Neighbour{&h, f.data}, true);
    }
    stats_.junkBytes += gap_.junkBytes;
  }
  const Kept& before = kept_[substreamKind(h)];
  if (before.seen && !h.sameStream(before.header))
    report_.problem(streamChangeLine(where(f.fileOffset), before.header, h));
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
  stretchHeaders_.clear();
  partials_.clear();
  gap_.cursor = lastEnd_;
  gap_.next = units_.slotAfter(lastKind_);
}

Concealment Repairer::conceal(std::uint64_t count, std::size_t start, std::optional<Neighbour> after,
                              bool inUnit) {
  Concealment done{count, 0, Concealment::Fill::Silence, {}};
  // A copy: noting the concealed frames moves the unit on.
  const std::vector<Slot> u = inUnit ? units_.unit() : std::vector<Slot>{};
  const unsigned afterKind = after ? substreamKind(*after->header) : 0;
  bool fellBack = false;
  bool repeatedBefore = false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const Slot slot = inUnit ? u[(start + i) % u.size()] : Slot{afterKind, *after->header};
    if (const Partial* p = inUnit ? partialAt(i) : nullptr) {
      // Whatever the mode, a frame with intact blocks keeps them; only its other blocks are silenced.
      const std::uint64_t ticks = p->header.durationTicks();
      done.keptParts.push_back(
          {timelineFrames_, stats_.inputTicks, p->frame.keptBlocks, p->frame.silencedMantissas});
      done.ticks += ticks * (kAc3Blocks - p->frame.keptBlocks) / kAc3Blocks;
      stats_.inputTicks += ticks;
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
    done.ticks += h.durationTicks();
    ++timelineFrames_;
    if (inUnit) units_.note(slot.kind, h);
    repeatedBefore = concealFrame(h, data, kept, fellBack) || repeatedBefore;
  }
  stats_.eac3RepeatedForSilence = stats_.eac3RepeatedForSilence || fellBack;
  switch (mode_) {
    case Conceal::Drop:
      done.fill = Concealment::Fill::LeftOut;
      break;
    case Conceal::Repeat:
      done.fill = repeatedBefore ? Concealment::Fill::RepeatLast : Concealment::Fill::RepeatNext;
      break;
    case Conceal::Silence:
      if (fellBack) done.fill = Concealment::Fill::RepeatForSmallEac3;
      break;
  }
  return done;
}

bool Repairer::concealFrame(const FrameHeader& h, const std::uint8_t* data, const Kept& kept, bool& fellBack) {
  if (mode_ == Conceal::Drop) {
    ++stats_.droppedFrames;
    return false;
  }
  if (mode_ == Conceal::Silence) {
    const std::vector<std::uint8_t>& silent = h.eac3 ? silent_.eac3(h, data) : silent_.ac3(h);
    if (!silent.empty()) {
      write(silent.data(), h);
      ++stats_.silentFrames;
      return false;
    }
  }
  // Repeat the last good frame of the kind (the next one for damage at the start); an E-AC-3
  // frame too small to hold a silent one repeats its nearest good neighbour.
  const bool repeatBefore = mode_ == Conceal::Repeat && kept.seen && !kept.bytes.empty();
  fellBack = fellBack || mode_ == Conceal::Silence;
  write(repeatBefore ? kept.bytes.data() : data, repeatBefore ? kept.header : h);
  ++stats_.repeatedFrames;
  return repeatBefore;
}

void Repairer::concealProblem(const std::string& at, const std::string& what, std::uint64_t count,
                              std::size_t start, std::optional<Neighbour> after, bool inUnit) {
  const Concealment done = conceal(count, start, after, inUnit);
  stats_.damagedFrames += done.frames;
  stats_.concealedTicks += done.ticks;
  report_.problem(concealedLine(at, what, done), done.ticks);
}

void Repairer::countLostToPackets(std::uint64_t slots, const FrameHeader& h) {
  stats_.framesLostToPackets += slots;
  stats_.ticksLostToPackets += slots * h.durationTicks();
  // Counted by the blocks lost, as the time concealed is.
  for (const Partial& p : partials_)
    stats_.ticksLostToPackets -= p.header.durationTicks() * p.frame.keptBlocks / kAc3Blocks;
}

void Repairer::onEnd(std::uint64_t streamEnd) {
  if (!haveGood_) return;
  const std::uint64_t ticksBefore = stats_.inputTicks;
  const std::uint64_t len = streamEnd - gap_.cursor;
  std::uint64_t after = len;
  std::string truncated;
  // Nothing wrong since the last good frame but the file's end inside the next one.
  const bool cutOff = timing_ && !gapLostPackets_ && gap_.slots == 0 && gap_.junkBytes == 0 &&
                      gap_.junkInside == 0 && gap_.header && len > 0 && len < gap_.header->size;
  if (len > 0 && gap_.header) {
    // Every frame whose start is in the file counts, cut short or not.
    const FrameHeader& h = *gap_.header;
    const std::uint64_t slots = units_.stepsTo(gap_.next, substreamKind(h)) + 1;
    gap_.slots += slots;
    gap_.next = (gap_.next + slots) % units_.unit().size();
    if (len < h.size) {
      truncated = truncatedText(len, h.size);
      after = 0;
    } else {
      gap_.lostBytes += h.size;
      after = len - h.size;
    }
  }
  // A unit of time is concealed whole.
  if (gap_.next != 0) gap_.slots += units_.unit().size() - gap_.next;
  keepIntactParts();
  if (cutOff) {
    const std::string at = where(lastEndFile_);
    const Concealment done = conceal(gap_.slots, units_.slotAfter(lastKind_), std::nullopt, true);
    stats_.cutOffFrames += done.frames;
    stats_.cutOffTicks += done.ticks;
    report_.problem(concealedLine(at, cutByEndText(len, gap_.header->size), done));
  } else if (gap_.slots > 0) {
    if (gapLostPackets_) countLostToPackets(gap_.slots, kept_[lastKind_].header);
    concealProblem(where(lastEndFile_), gapText(gap_, truncated) + " at the end", gap_.slots,
                   units_.slotAfter(lastKind_), std::nullopt, true);
    stats_.junkBytes += gap_.junkBytes + gap_.junkInside;
  }
  if (after > 0) {
    stats_.junkBytes += after;
    report_.problem(junkAfterLine(where(lastEndFile_ + (streamEnd - after - lastEnd_)), after));
  }
  padToPictureEnd(stats_.inputTicks - ticksBefore);
}

void Repairer::padToPictureEnd(std::uint64_t concealedAtEnd) {
  const PictureAlignment::EndPad pad = picture_.endPad(lastEnd_, concealedAtEnd);
  if (pad.frames == 0) return;
  const Kept& last = kept_[lastKind_];
  const std::uint64_t ticksBefore = stats_.pictureTicks;
  padForPicture(where(lastEndFile_), endPaddedText(pad.ticks), pad.frames,
                Neighbour{&last.header, last.bytes.empty() ? nullptr : last.bytes.data()});
  if (!streamEnded_) return;
  stats_.endedFrames = pad.frames;
  stats_.endedTicks = stats_.pictureTicks - ticksBefore;
}

void Repairer::write(const std::uint8_t* data, const FrameHeader& h) {
  // Counted even without an output, so the totals come out the same when nothing is to be written.
  ++stats_.outputFrames;
  stats_.outputTicks += h.durationTicks();
  if (output_) output_->write(data, h.size);
}

}  // namespace tolvek
