#include "recording/recording.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "atomicfile.h"
#include "errors.h"
#include "linkpolicy.h"
#include "pipeline.h"
#include "probe.h"
#include "recording/matroskamodule.h"
#include "recording/repairfeed.h"
#include "recording/scratch.h"
#include "recording/transportrewrite.h"
#include "report.h"
#include "scanner.h"
#include "words.h"

namespace tolvek {
namespace {

std::string extensionOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Why this input cannot be written as the container OUTPUT names, in words; empty when it can.
std::string refusal(const Container& c, const RecordingRequest& r) {
  const std::string ext = extensionOf(r.output);
  const bool capture = c.packing == Packing::Transport || c.packing == Packing::Program;
  if (!capture) {
    const std::string what = c.wavFormatTag != 0 ? "a WAV file" : "a bare AC-3 stream";
    return r.inputName + " is " + what + ", not a recording: an OUTPUT named " + ext +
           " needs a transport or program stream as INPUT; name OUTPUT .ac3 for the repaired stream";
  }
  if (r.kind == OutputKind::ProgramStream) {
    return c.packing == Packing::Program
               ? "a program stream is not written back as " + ext +
                     ": name OUTPUT .mkv to keep the picture, the subtitles and the other streams with the "
                     "repaired "
                     "sound"
               : "a transport stream is not written as a program stream: name OUTPUT .ts or .mkv";
  }
  if (r.kind == OutputKind::Transport && c.packing == Packing::Program)
    return "a program stream cannot be written as a transport stream: name OUTPUT .mkv";
  if (r.kind == OutputKind::MatroskaAudio && c.firstVideoPts)
    return "the capture has a picture, which " + ext + " does not carry: name OUTPUT .mkv";
  if (r.inputIsStream)
    return r.inputName +
           " is a pipe, read once from start to end, and a recording has to be read again for each of its audio "
           "streams; save it to a file first";
  return {};
}

struct StreamRun {
  std::size_t index;  // among the container's streams
  std::unique_ptr<Report> report;
  std::unique_ptr<ScratchFile> audio;
  std::unique_ptr<StreamSource> source;
  std::unique_ptr<Repairer> repairer;
  std::unique_ptr<RepairFeed> feed;
};

// The repairing threads, joined however the writing ends: they hold on to the runs.
struct Repairs {
  std::vector<std::thread> threads;
  ~Repairs() { join(); }
  void join() {
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
  }
};

std::optional<TimestampSummary> timestampsOf(const StreamRun& run) {
  const StreamTiming* timing = run.source->timing();
  return timing ? timing->timestamps() : std::nullopt;
}

// A stream the programme stopped naming was cut where it ended: its verdict says so too.
bool hadDamage(const RepairStats& s) { return s.damagedFrames > 0 || s.junkBytes > 0 || s.endedFrames > 0; }

// The streams of the chosen stream's programme, by their index among the container's.
std::vector<std::size_t> programmeMembers(const Container& probed) {
  const unsigned programme = probed.streams[probed.chosen].program;
  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < probed.streams.size(); ++i)
    if (probed.streams[i].program == programme) members.push_back(i);
  return members;
}

// The run for stream i, as repairInput sets up the one stream it repairs: its own report, its
// own reader and a scratch file in folder for its frames. The input and its streams are the
// recording's to name, once for all.
StreamRun prepareRun(RandomAccessInput& in, const Container& probed, std::size_t i, const RecordingRequest& r,
                     std::FILE* out, const std::string& folder, const std::function<void()>& beforeLine) {
  RepairSettings settings;
  settings.conceal = r.conceal;
  settings.keepAudioSpan = r.keepAudioSpan;
  StreamRun run{i, std::make_unique<Report>(out, r.all), std::make_unique<ScratchFile>(folder), {}, {}, {}};
  run.report->setBeforeLine(beforeLine);
  Container container = probed;
  container.chosen = i;
  run.source = openStream(in, container);
  run.repairer = std::make_unique<Repairer>(settings, run.audio.get(), *run.report, run.source->timing());
  run.feed = std::make_unique<RepairFeed>(*run.audio, *run.repairer);
  return run;
}

std::vector<RepairedTrack> repairedTracks(const std::vector<StreamRun>& runs, const Container& probed) {
  std::vector<RepairedTrack> tracks;
  for (const StreamRun& run : runs) {
    RepairedTrack track;
    track.stream = probed.streams[run.index];
    track.feed = run.feed.get();
    track.isDefault = run.index == probed.chosen;
    tracks.push_back(track);
  }
  return tracks;
}

// Each run's repair on a thread of its own; the first tells how far the run has come.
void startRepairs(std::vector<StreamRun>& runs, const std::function<void(std::uint64_t)>& progress,
                  Repairs& repairs) {
  for (StreamRun& run : runs) {
    repairs.threads.emplace_back([&run, first = &run == &runs.front(), &progress] {
      try {
        const std::function<void(std::uint64_t)> none;
        scanStream(*run.source, *run.repairer, first ? progress : none, kDefaultScanBuffer);
        run.audio->seal();
      } catch (...) {
        run.audio->seal(std::current_exception());
      }
    });
  }
}

MatroskaResult rewriteCapture(RandomAccessInput& in, const Container& probed,
                              const std::vector<RepairedTrack>& tracks, FrameOutput& output) {
  std::vector<RewrittenStream> rewritten;
  for (const RepairedTrack& t : tracks) rewritten.push_back(RewrittenStream{t.stream.id, t.stream.pmtPid, t.feed});
  const RewriteResult done = rewriteTransport(in, probed, rewritten, output);
  MatroskaResult written;
  written.tracks.push_back("transport stream rewritten: " + std::to_string(done.packetsIn) + " packets read, " +
                           std::to_string(done.packetsOut) + " written" +
                           (probed.packetSize == 204 ? " as 188-byte packets" : "") +
                           "; every packet of the other streams as it was");
  written.tracks.push_back("repaired streams packetised afresh: " + std::to_string(done.nullsTaken) +
                           " null packets taken, " + std::to_string(done.packetsPutIn) + " packets put in, " +
                           std::to_string(done.slotsEmptied) + " packets no longer needed now null");
  for (const EndedStream& e : done.ended) {
    if (e.framesLeftOut == 0) continue;
    const auto at = std::find_if(probed.streams.begin(), probed.streams.end(),
                                 [&e](const AudioStream& a) { return a.id == e.pid; });
    written.notes.push_back("audio stream " + std::to_string(at - probed.streams.begin() + 1) + ": the " +
                            frameCount(e.framesLeftOut) + " (" + spokenDuration(e.ticksLeftOut) +
                            ") after the programme's tables stopped naming it are not written: the programme "
                            "carries no such audio there");
  }
  return written;
}

// The line for the whole recording: how many streams had frames, how many were damaged, and
// whether every one met the picture.
std::string headlineOf(const std::vector<StreamRun>& runs, const Container& probed) {
  RecordingStreams counted;
  bool allInStep = true;
  for (const StreamRun& run : runs) {
    if (!run.repairer->foundFrames()) continue;
    ++(probed.streams[run.index].eac3 ? counted.eac3 : counted.ac3);
    counted.damaged += hadDamage(run.repairer->stats()) ? 1 : 0;
    allInStep = allInStep && run.repairer->metPicture();
  }
  allInStep = allInStep && counted.ac3 + counted.eac3 > 0;
  return recordingVerdict(counted, allInStep);
}

void printStreamVerdict(const StreamRun& run, const Container& probed, bool rewritten) {
  const AudioStream& a = probed.streams[run.index];
  const std::string name = "audio stream " + std::to_string(run.index + 1) + " (" + a.describe(probed.packing) +
                           a.labels() + (run.index == probed.chosen ? ", default" : "") + "): ";
  if (!run.repairer->foundFrames()) {
    run.report->print(name + "no AC-3 frame found; copied as it is.");
    return;
  }
  RepairOutcome done{true, run.repairer->stats(), timestampsOf(run), rewritten};
  // The rewrite writes no frame after the tables' end of a stream, where a bare stream pads.
  if (rewritten) {
    done.stats.outputFrames -= done.stats.endedFrames;
    done.stats.outputTicks -= done.stats.endedTicks;
  }
  noteUnlisted(*run.report);
  for (const std::string& line : summaryLines(done.stats, done.timestamps)) run.report->note(line);
  run.report->print(name + verdict(done));
}

// The recording's line, its tracks and its input first, then each stream's own verdict and
// details.
void printRecordingReport(std::FILE* out, const std::vector<StreamRun>& runs, const Container& probed,
                          const MatroskaResult& written, bool rewritten) {
  Report summary(out, true);
  for (const std::string& line : written.tracks) summary.note(line);
  for (const std::string& line : written.notes) summary.note(line);
  summary.note("input: " + probed.describeCapture());
  for (std::size_t k = 0; k < probed.streams.size(); ++k) {
    const bool repaired = std::any_of(runs.begin(), runs.end(), [k](const StreamRun& r) { return r.index == k; });
    summary.note("audio stream " + std::to_string(k + 1) + ": " + probed.streams[k].describe(probed.packing) +
                 probed.streams[k].labels() + (repaired ? " (repaired)" : ""));
  }
  summary.print(headlineOf(runs, probed));
  for (const StreamRun& run : runs) printStreamVerdict(run, probed, rewritten);
}

}  // namespace

void writeRecording(RandomAccessInput& in, const RecordingRequest& r,
                    const std::function<void(std::uint64_t)>& progress, const std::function<void()>& beforeLine) {
  const Container probed = probeContainer(in);
  if (const std::string why = refusal(probed, r); !why.empty()) throw IoError(why + "; nothing written");

  // Opened first, so that an OUTPUT that cannot be written is told before the long work. A
  // capture rewritten is written nearly as fast as the disk takes it.
  OutputFile output(r.output, r.kind == OutputKind::Transport ? OutputPace::DiskSpeed : OutputPace::Computed);
  std::FILE* out = r.quiet ? nullptr : stdout;
  const std::string folder = folderOf(r.output);

  // The streams are repaired side by side, each on a thread of its own reading the input on
  // its own, while the recording is written from the frames as they come.
  std::vector<StreamRun> runs;
  for (const std::size_t i : programmeMembers(probed))
    runs.push_back(prepareRun(in, probed, i, r, out, folder, beforeLine));
  const std::vector<RepairedTrack> tracks = repairedTracks(runs, probed);
  Repairs repairs;
  startRepairs(runs, progress, repairs);

  const MatroskaResult written = r.kind == OutputKind::Transport
                                     ? rewriteCapture(in, probed, tracks, output)
                                     : runMatroskaWriter(in, probed, tracks, folder, output);
  repairs.join();
  for (const StreamRun& run : runs) run.audio->waitFor(0);
  const std::vector<std::string> warnings = output.commit();
  if (beforeLine) beforeLine();
  for (const std::string& warning : warnings) std::fprintf(stderr, "tolvek.exe: warning: %s\n", warning.c_str());

  if (!out) return;
  if (beforeLine) beforeLine();
  printRecordingReport(out, runs, probed, written, r.kind == OutputKind::Transport);
}

}  // namespace tolvek
