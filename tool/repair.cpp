#include "repair.h"

#include <string>

namespace tolvek {
namespace {

std::string frames(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " frame" : " frames");
}

}  // namespace

void repairInput(RandomAccessInput& in, Repairer& repairer, Report& report,
                 const std::function<void(std::uint64_t)>& progress, std::size_t scanBuffer,
                 const StreamChoice& choice) {
  const Container container = probeContainer(in, choice);
  report.note("input: " + container.describe());
  for (std::size_t i = 0; i < container.streams.size(); ++i) {
    report.note("audio stream " + std::to_string(i + 1) + ": " + container.streams[i].describe(container.packing) +
                (i == container.chosen ? " (repaired)" : ""));
  }
  const auto stream = openStream(in, container);
  scanStream(*stream, repairer, progress, scanBuffer);
}

Repairer::Repairer(Conceal mode, FrameOutput* output, Report& report)
    : mode_(mode), output_(output), report_(report) {}

std::string Repairer::where(std::uint64_t fileOffset) const {
  return "frame " + std::to_string(timelineFrames_) + " at " + formatTime(stats_.inputTicks) +
         ", byte " + std::to_string(fileOffset) + ": ";
}

void Repairer::onFrame(const ScannedFrame& f) {
  if (f.good) {
    acceptGood(f);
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
  ++gapDamaged_;
  gapDamagedBytes_ += f.header.size;
  if (f.pos == chainEnd_) {
    chainEnd_ += f.header.size;
    ++chainCount_;
    cutHeader_.reset();
  }
}

void Repairer::onHeader(std::uint64_t pos, const FrameHeader& header) {
  if (haveGood_ && pos == chainEnd_ && !cutHeader_) cutHeader_ = header;
}

void Repairer::acceptGood(const ScannedFrame& f) {
  const FrameHeader& h = f.header;
  if (!haveGood_) {
    report_.note("stream: " + h.describe());
    const bool leadRunsUp = leadCount_ > 0 && leadEnd_ == f.pos;
    const std::uint64_t junk = leadRunsUp ? leadStart_ : f.pos;
    if (junk > 0) {
      // Where the stream starts in the file: the data chunk of a WAV file, for one.
      report_.problem(where(f.fileOffset - f.pos) + std::to_string(junk) +
                      " bytes before the first frame (partial frame or junk); dropped");
      stats_.junkBytes += junk;
    }
    if (leadRunsUp) {
      const std::string line = where(leadFile_) + "CRC mismatch in " + frames(leadCount_) +
                               " at the start; ";
      report_.problem(line + conceal(leadCount_, std::nullopt, Neighbour{&h, f.data}));
    }
  } else {
    const std::uint64_t span = f.pos - lastEnd_;
    if (span > 0) concealGap(span, f);
    if (!h.sameStream(last_)) {
      report_.problem(where(f.fileOffset) + "stream changes from " + last_.describe() + " to " +
                      h.describe() + "; kept");
    }
  }
  write(f.data, h);
  ++stats_.goodFrames;
  ++timelineFrames_;
  stats_.inputTicks += h.durationTicks();
  haveGood_ = true;
  last_ = h;
  if (mode_ == Conceal::Repeat || h.eac3) lastBytes_.assign(f.data, f.data + h.size);
  lastEnd_ = f.pos + h.size;
  lastEndFile_ = f.endFileOffset;
  gapDamaged_ = gapDamagedBytes_ = 0;
  chainEnd_ = lastEnd_;
  chainCount_ = 0;
  cutHeader_.reset();
}

void Repairer::concealGap(std::uint64_t span, const ScannedFrame& next) {
  // Frames with intact headers that fill the gap exactly count one each, whatever their size.
  // Otherwise span / frame size, to the nearest whole number, exactly half rounding down so
  // that a frame counts only when more than half of it is there; with a change of parameters
  // in the gap, the mean of the two sizes stands for the frame size.
  const bool wholeFrames = gapDamaged_ > 0 && gapDamagedBytes_ == span;
  const std::uint64_t sizes = last_.size + next.header.size;
  const std::uint64_t count = wholeFrames ? gapDamaged_ : (4 * span + sizes - 1) / (2 * sizes);
  std::string what;
  if (wholeFrames) {
    what = "CRC mismatch" + (gapDamaged_ > 1 ? " in " + frames(gapDamaged_) : std::string());
  } else if (cutHeader_ && span < cutHeader_->size) {
    what = "frame cut short (" + std::to_string(span) + " of " + std::to_string(cutHeader_->size) +
           " bytes)";
  } else if (count == 0) {
    what = std::to_string(span) + " bytes of junk";
  } else {
    what = std::to_string(span) + " bytes of damaged or missing data";
  }
  const std::string line = where(lastEndFile_) + what + "; ";
  if (count == 0) {
    stats_.junkBytes += span;
    report_.problem(line + "dropped");
    return;
  }
  const std::uint8_t* lastData = lastBytes_.empty() ? nullptr : lastBytes_.data();
  report_.problem(line + conceal(count, Neighbour{&last_, lastData},
                                 Neighbour{&next.header, next.data}));
}

std::string Repairer::conceal(std::uint64_t count, std::optional<Neighbour> before,
                              std::optional<Neighbour> after) {
  stats_.damagedFrames += count;
  bool fellBack = false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const bool useBefore = before && (!after || i + 1 <= count - i);
    const Neighbour& n = useBefore ? *before : *after;
    stats_.inputTicks += n.header->durationTicks();
    ++timelineFrames_;
    if (mode_ == Conceal::Drop) {
      ++stats_.droppedFrames;
      continue;
    }
    if (mode_ == Conceal::Silence && !n.header->eac3) {
      write(silentFrame(*n.header).data(), *n.header);
      ++stats_.silentFrames;
      continue;
    }
    // Repeat the last good frame (the next one for damage at the start); an E-AC-3 frame
    // that cannot be silenced repeats its nearest good neighbour.
    const Neighbour& source = mode_ == Conceal::Repeat && before ? *before : n;
    fellBack = fellBack || mode_ == Conceal::Silence;
    write(source.data, *source.header);
    ++stats_.repeatedFrames;
  }
  eac3Fallback_ = eac3Fallback_ || fellBack;
  const std::string n = frames(count);
  switch (mode_) {
    case Conceal::Drop: return n + " left out (the output is shorter than the input)";
    case Conceal::Repeat:
      return "replaced by " + n + (before ? " repeating the last good one" : " repeating the next good one");
    case Conceal::Silence: break;
  }
  if (fellBack) return "replaced by " + n + " repeating a good one (no silent E-AC-3 frame is built)";
  return "replaced by " + std::string(count == 1 ? "1 silent frame" : n + " of silence");
}

void Repairer::onEnd(std::uint64_t streamEnd) {
  if (!haveGood_) return;
  if (chainCount_ > 0) {
    const std::uint64_t chainFile = lastEndFile_;
    const std::string line = where(chainFile) + "CRC mismatch in " + frames(chainCount_) + " at the end; ";
    const std::uint8_t* lastData = lastBytes_.empty() ? nullptr : lastBytes_.data();
    report_.problem(line + conceal(chainCount_, Neighbour{&last_, lastData}, std::nullopt));
  }
  const std::uint64_t rest = streamEnd - chainEnd_;
  if (rest == 0) return;
  stats_.junkBytes += rest;
  const std::uint64_t restFile = lastEndFile_ + (chainEnd_ - lastEnd_);
  if (cutHeader_ && rest < cutHeader_->size) {
    report_.problem(where(restFile) + "last frame truncated (" + std::to_string(rest) + " of " +
                    std::to_string(cutHeader_->size) + " bytes); dropped");
  } else {
    report_.problem(where(restFile) + std::to_string(rest) + " bytes after the last frame; dropped");
  }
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

void Repairer::summarize() {
  report_.finish();
  const RepairStats& s = stats_;
  report_.note("frames read: " + std::to_string(s.goodFrames + s.damagedFrames) + " (" +
               std::to_string(s.goodFrames) + " good, " + std::to_string(s.damagedFrames) +
               " damaged or missing)");
  report_.note("concealed: " + std::to_string(s.silentFrames) + " silent, " +
               std::to_string(s.repeatedFrames) + " repeated, " + std::to_string(s.droppedFrames) +
               " dropped" + (eac3Fallback_ ? " (E-AC-3: repeated instead of silent)" : ""));
  report_.note("junk bytes dropped: " + std::to_string(s.junkBytes));
  report_.note("output: " + frames(s.outputFrames) + ", " + formatTime(s.outputTicks));
  if (s.droppedFrames > 0) {
    report_.note("warning: dropping frames shortened the audio by " +
                 formatTime(s.inputTicks - s.outputTicks) + "; it no longer keeps sync with its video");
  }
}

}  // namespace tolvek
