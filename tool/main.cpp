// tolvek.exe: repairs damaged AC-3 and E-AC-3 files.
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "atomicfile.h"
#include "descriptors.h"
#include "errors.h"
#include "identify.h"
#include "pipeline.h"
#include "probe.h"
#include "quote.h"
#include "recording/outputkind.h"
#include "recording/recording.h"
#include "repair.h"
#include "scanner.h"
#include "signalcleanup.h"
#include "streaminput.h"
#include "words.h"

using namespace tolvek;

namespace {

const char kUsage[] =
    "usage: tolvek.exe [--conceal=silence|repeat|drop] [--stream=N|0xID] [--keep-audio-span] [--all|--quiet] INPUT"
    " OUTPUT | tolvek.exe --check [--stream=N|0xID] [--all|--quiet] INPUT";

const char kHelp[] =
    "Repairs a damaged AC-3 or E-AC-3 file: raw, byte-swapped, WAV (format 0x2000) or\n"
    "IEC 61937 bursts, or the audio of an MPEG transport stream (.ts, .m2ts) or program\n"
    "stream (DVD .vob, .mpg). Writes OUTPUT as a raw stream of the good frames, with damaged\n"
    "or missing frames concealed so that the duration is kept.\n"
    "\n"
    "From a capture, OUTPUT named .mkv (.mka without picture) gets the recording back in\n"
    "step: Matroska with every stream of the programme, each AC-3 stream repaired, the rest\n"
    "copied. Named .ts, .m2ts or .mts, from a transport stream, it gets the capture itself\n"
    "with only the AC-3 streams' packets rewritten.\n"
    "\n"
    "  --conceal=silence  conceal with silent frames of the same parameters (default)\n"
    "  --conceal=repeat   conceal by repeating the last good frame\n"
    "  --conceal=drop     leave damaged frames out (the audio gets shorter)\n"
    "  --stream=N         repair the N-th audio stream of a transport or program stream\n"
    "                     (from 1, as the report lists them; by default the first main\n"
    "                     one, passing over audio description and commentary)\n"
    "  --stream=0xID      repair the audio stream with this PID (or DVD substream id)\n"
    "  --keep-audio-span  keep the audio's own start and end; by default, in a capture\n"
    "                     with video, the output starts with the first video frame\n"
    "                     (silence put before the audio, or audio before it left out)\n"
    "                     and, in a transport stream, ends no earlier than the picture\n"
    "                     (silence put after it)\n"
    "  --align-to-video   accepted for older scripts: what is now the default\n"
    "  --check            report the problems only; write nothing\n"
    "  --all              list every problem (without it, the first 100 and those that\n"
    "                     conceal half a second or more)\n"
    "  --quiet            print nothing but errors\n"
    "  --help, --version\n"
    "\n"
    "INPUT '-' is standard input: a file redirected there, or a pipe. A pipe or FIFO is read once,\n"
    "from start to end (cat cap.ts | tolvek.exe - out.ac3).\n"
    "OUTPUT '-' is standard output (the report then goes to standard error). A FIFO or a device\n"
    "is written straight into; a file is replaced only once it is complete.\n"
    "\n"
    "Exit status: 0 when OUTPUT was written (or the check ran), 1 on failure, 2 on a usage error.\n";

// Only for inputs big enough to take a while.
constexpr std::uint64_t kProgressMinBytes = 32u << 20;

struct Options {
  Conceal conceal = Conceal::Silence;
  StreamChoice stream;
  bool keepAudioSpan = false;
  bool check = false;
  bool all = false;
  bool quiet = false;
  std::string input;
  std::string output;
};

[[noreturn]] void usageError(const std::string& fault) {
  std::fprintf(stderr, "tolvek.exe: %s\n%s\n", fault.c_str(), kUsage);
  std::exit(2);
}

// Standard output is the input: not even a verdict may go there.
class InputAsReport : public IoError {
 public:
  using IoError::IoError;
};

// A file without AC-3: its verdict says what the file seems to be instead.
class NoAudio : public IoError {
 public:
  NoAudio(const std::string& message, std::string verdict) : IoError(message), verdict_(std::move(verdict)) {}
  const std::string& verdict() const { return verdict_; }

 private:
  std::string verdict_;
};

// "N" counts from 1; "0x..." is a PID or substream id.
StreamChoice parseStreamChoice(const std::string& text) {
  const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
  const std::string digits = hex ? text.substr(2) : text;
  const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.empty() || digits.size() > 4 || digits.find_first_not_of(allowed) != std::string::npos)
    usageError("unknown stream " + quoteAlways(text) + " (use a number from 1, or a PID such as 0x1100)");
  const unsigned value = static_cast<unsigned>(std::stoul(digits, nullptr, hex ? 16 : 10));
  StreamChoice choice;
  if (hex) {
    choice.id = value;
  } else if (value == 0) {
    usageError("unknown stream '0' (streams count from 1)");
  } else {
    choice.index = value;
  }
  return choice;
}

Options parseArguments(int argc, char** argv) {
  Options o;
  std::vector<std::string> paths;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      paths.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help") {
      std::printf("%s\n\n%s", kUsage, kHelp);
      std::exit(0);
    } else if (arg == "--version") {
      std::printf("tolvek.exe %s\n", TOLVEK_VERSION);
      std::exit(0);
    } else if (arg == "--check") {
      o.check = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--all") {
      o.all = true;
    } else if (arg == "--keep-audio-span") {
      o.keepAudioSpan = true;
    } else if (arg == "--align-to-video") {
      // What older versions needed for what is now the default.
      o.keepAudioSpan = false;
    } else if (arg.rfind("--stream=", 0) == 0) {
      o.stream = parseStreamChoice(arg.substr(9));
    } else if (arg.rfind("--conceal=", 0) == 0) {
      const std::string kind = arg.substr(10);
      if (kind == "silence")
        o.conceal = Conceal::Silence;
      else if (kind == "repeat")
        o.conceal = Conceal::Repeat;
      else if (kind == "drop")
        o.conceal = Conceal::Drop;
      else
        usageError("unknown concealment " + quoteAlways(kind) + " (use silence, repeat or drop)");
    } else {
      usageError("unknown option " + quoteAlways(arg));
    }
  }
  const std::size_t wanted = o.check ? 1 : 2;
  if (paths.empty()) usageError(o.check ? "INPUT is missing" : "INPUT and OUTPUT are missing");
  if (paths.size() < wanted) usageError("OUTPUT is missing");
  if (paths.size() > wanted) usageError(o.check ? "--check takes no OUTPUT" : "too many arguments");
  o.input = paths[0];
  if (o.input.empty()) usageError("INPUT is empty");
  if (!o.check) o.output = paths[1];
  if (!o.check && o.output.empty()) usageError("OUTPUT is empty");
  return o;
}

std::string resolvedPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// True when writing to output would replace input: the same file through any name or link,
// or, when output does not exist yet, the same resolved path.
bool namesSameFile(const struct stat& input, const std::string& inputPath, const std::string& output) {
  struct stat st {};
  if (stat(output.c_str(), &st) == 0) return st.st_dev == input.st_dev && st.st_ino == input.st_ino;
  const auto slash = output.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : output.substr(0, slash + (slash == 0));
  const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
  const std::string folderResolved = resolvedPath(folder);
  if (folderResolved.empty()) return false;
  const std::string outResolved = (folderResolved == "/" ? "" : folderResolved) + "/" + name;
  return outResolved == resolvedPath(inputPath);
}

class Progress {
 public:
  // total 0: a stream, of a size not known until its end; how much has been read is shown
  // instead, once that is a lot.
  Progress(bool shown, std::uint64_t total) : shown_(shown), total_(total) {}
  ~Progress() { clear(); }

  void update(std::uint64_t done) {
    if (!shown_ || (total_ == 0 && done < kProgressMinBytes)) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    if (total_ == 0) {
      std::fprintf(stderr, "\rtolvek.exe: %llu MiB read\033[K", static_cast<unsigned long long>(done >> 20));
    } else {
      std::fprintf(stderr, "\rtolvek.exe: %3u%%\033[K", static_cast<unsigned>(done * 100 / total_));
    }
    std::fflush(stderr);
    dirty_ = true;
  }
  void clear() {
    if (!dirty_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    dirty_ = false;
  }

 private:
  bool shown_;
  std::uint64_t total_;
  std::chrono::steady_clock::time_point last_{};
  bool dirty_ = false;
};

// Files of /proc and /sys, which the kernel makes up as they are read: their size says nothing
// of what they hold (0 in /proc, a page in /sys). They are read to their end, as a stream, as
// is any file that says it has no bytes.
bool madeUpAsRead(int fd) {
  struct statfs fs {};
  return fstatfs(fd, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC);
}

// The null device: read, it ends at once, as an empty file does.
bool isNullDevice(const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3); }

// What INPUT is when it is not something to read from start to end, in words for a refusal.
const char* notReadable(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
  if (S_ISCHR(st.st_mode) && !isNullDevice(st))
    return "is a character device, not a file (it has no end to read to)";
  if (S_ISSOCK(st.st_mode)) return "is a socket, not a file";
  return nullptr;
}

// Refuses a report or an OUTPUT that would write onto INPUT, st, and an OUTPUT that is a folder.
void refuseWritingOntoInput(const Options& o, const struct stat& st) {
  const bool toStandardOutput = !o.check && o.output == "-";
  if ((toStandardOutput || !o.quiet) && isOpenOn(STDOUT_FILENO, st))
    throw InputAsReport("standard output is INPUT; redirect it elsewhere (the input is never changed)");
  if (o.check || o.output == "-") return;
  if (namesSameFile(st, o.input, o.output))
    throw IoError("OUTPUT is the same file as INPUT; choose another name (the input is never changed)");
  struct stat out {};
  if (stat(o.output.c_str(), &out) == 0 && S_ISDIR(out.st_mode))
    throw IoError(quoteName(o.output) + " is a folder; OUTPUT must name a file");
}

// INPUT opened and looked at: what it is decides how it is read.
struct OpenedInput {
  bool standardInput;  // "-"
  std::string name;    // as the report names it
  int fd;
  bool pipe;    // a pipe or FIFO
  bool stream;  // read once, start to end: a pipe, or a file that is made up as it is read
  std::unique_ptr<RandomAccessInput> reader;
};

OpenedInput openInput(const Options& o) {
  // "-" is standard input: a file redirected there (< cap.ts) is read like any other, a pipe
  // as a stream.
  const bool standardInput = o.input == "-";
  const std::string inputName = standardInput ? "standard input" : quoteName(o.input);
  // Not blocking: a FIFO without a writer would wait here before anything is said. The stream
  // waits for one when it first reads.
  const int fd =
      standardInput ? STDIN_FILENO : open(o.input.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw IoError("cannot open " + inputName + ": " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) throw IoError("cannot read " + inputName + ": " + std::strerror(errno));
  if (isOpenOn(STDERR_FILENO, st)) refuseStandardErrorOntoInput(st);
  if (const char* why = notReadable(st)) throw IoError(inputName + " " + why);
  if (!standardInput) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  refuseWritingOntoInput(o, st);
  const bool pipe = S_ISFIFO(st.st_mode);
  const bool stream = pipe || (S_ISREG(st.st_mode) && (st.st_size == 0 || madeUpAsRead(fd)));
  OpenedInput opened{standardInput, inputName, fd, pipe, stream, nullptr};
  if (stream) {
    opened.reader = std::make_unique<StreamInput>(fd, inputName);
  } else {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    opened.reader = std::make_unique<FileInput>(fd);
  }
  return opened;
}

// The chosen AC-3 stream repaired on its own, to OUTPUT or (with --check) nowhere.
void repairStream(const Options& o, const OpenedInput& in, Progress& progress) {
  RandomAccessInput& input = *in.reader;
  std::unique_ptr<OutputFile> output;
  if (!o.check) output = std::make_unique<OutputFile>(o.output);
  // The report must not mix with audio written to standard output.
  Report report(o.quiet ? nullptr : output && output->isStandardOutput() ? stderr : stdout, o.all);
  report.setBeforeLine([&progress] { progress.clear(); });
  PipelineSettings settings{{o.conceal, o.keepAudioSpan}, o.stream, kDefaultScanBuffer, {}};
  settings.progress = [&progress](std::uint64_t done) { progress.update(done); };
  const RepairRun result = repairInput(input, output.get(), report, settings);
  progress.clear();
  // What the report holds so far named the input before anything was known of it: it goes unsaid.
  if (!result.foundFrames) {
    std::string found = describeContent(input);
    if (in.pipe && found == kEmptyFile) found = kEmptyStream;
    throw NoAudio("no AC-3 or E-AC-3 frame found in " + in.name + (found.empty() ? "" : " (" + found + ")") +
                      "; nothing written",
                  notAc3Verdict(found));
  }
  if (output) {
    for (const std::string& warning : output->commit())
      std::fprintf(stderr, "tolvek.exe: warning: %s\n", warning.c_str());
  }
  finishReport(report, result, !o.check);
}

int run(const Options& o) {
  const OpenedInput in = openInput(o);
  RandomAccessInput& input = *in.reader;
  Progress progress(!o.quiet && isatty(STDERR_FILENO) && (in.stream || input.size() >= kProgressMinBytes),
                    in.stream ? 0 : input.size());
  // OUTPUT named as a container gets the whole recording back, every AC-3 stream repaired.
  if (const OutputKind kind = o.check ? OutputKind::Bare : outputKindOf(o.output); kind != OutputKind::Bare) {
    const RecordingRequest request{o.output, kind, in.name, in.stream, o.conceal, o.keepAudioSpan, o.all, o.quiet};
    writeRecording(
        input, request, [&progress](std::uint64_t done) { progress.update(done); },
        [&progress] { progress.clear(); });
  } else {
    repairStream(o, in, progress);
  }
  if (!in.standardInput) close(in.fd);
  return 0;
}

// Says that nothing was written, in a verdict where the report goes and in the message on
// standard error, and exits 1.
[[noreturn]] void failure(const std::optional<Options>& o, const std::string& headline,
                          const std::string& message) {
  if (o && !o->quiet) {
    std::FILE* report = !o->check && o->output == "-" ? stderr : stdout;
    std::fprintf(report, "%s\n", headline.c_str());
    std::fflush(report);
  }
  std::fprintf(stderr, "tolvek.exe: %s\n", message.c_str());
  std::exit(1);
}

// As coreutils do at exit: a report that could not be written all the way is a failure.
void closeStandardOutput() {
  const bool failedBefore = std::ferror(stdout) != 0;
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int err = errno;
  if (std::fclose(stdout) == 0 && flushed && !failedBefore) return;
  const int reason = err != 0 ? err : errno;
  std::fprintf(stderr, "tolvek.exe: cannot write the report%s%s\n", reason != 0 ? ": " : "",
               reason != 0 ? std::strerror(reason) : "");
  _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  occupyStandardDescriptors();
  std::atexit(closeStandardOutput);
  std::optional<Options> options;
  try {
    options = parseArguments(argc, argv);
    signal(SIGPIPE, SIG_IGN);  // a closed report pipe must not kill the run mid-write
    installSignalCleanup();
    return run(*options);
  } catch (const InputAsReport& e) {
    failure(std::nullopt, {}, e.what());
  } catch (const NoAudio& e) {
    failure(options, e.verdict(), e.what());
  } catch (const IoError& e) {
    failure(options, nothingWrittenVerdict(e.what()), e.what());
  } catch (const std::bad_alloc&) {
    failure(options, nothingWrittenVerdict("out of memory"), "out of memory");
  } catch (const std::exception& e) {
    failure(options, nothingWrittenVerdict(e.what()), e.what());
  }
}
