"""What the oracle's checks of a flash-and-beep recording share: a picture white on one frame
each second, and a 1 kHz beep of one AC-3 frame's length on the same instants. Running the
tools that judge it, ffmpeg's encodes kept for the checks to share, and reading its flashes and
its beeps as ffmpeg decodes them."""
import hashlib
import json
import os
import shutil
import subprocess

RATE = 48000
FRAME = 1536 / RATE  # 32 ms: one AC-3 frame
PICTURE_RATE = 25


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def encoded(folder, name, args):
    """The output of `ffmpeg ARGS`, made once into folder and kept there under name with the
    arguments' hash in it (name's extension last), so that runs and checks share it."""
    stem, ext = os.path.splitext(name)
    key = hashlib.sha1(json.dumps(args).encode()).hexdigest()[:16]
    out = os.path.join(folder, f"{stem}-{key}{ext}")
    if not os.path.exists(out):
        part = out + f".{os.getpid()}.part"
        run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + args + [part])
        os.replace(part, out)
    return out


def missing_tools(check, tools):
    """None when every tool is there; else the exit status for the check: 77 (skipped), or 1
    when TOLVEK_REQUIRE_FFMPEG asks for them, with the reason printed."""
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if not missing:
        return None
    message = f"the {check} needs {' and '.join(missing)} (scripts/setup.sh installs them)"
    if os.environ.get("TOLVEK_REQUIRE_FFMPEG"):
        print("FAILED: " + message)
        return 1
    print("SKIPPED: " + message)
    return 77


def flashes(path):
    """The times of the white pictures, where the picture starts and where it ends."""
    out = run(["ffprobe", "-v", "error", "-f", "lavfi", "-i", f"movie={path},signalstats",
               "-show_entries", "frame=best_effort_timestamp_time:frame_tags=lavfi.signalstats.YAVG",
               "-of", "json"]).stdout
    frames = json.loads(out)["frames"]
    times = [float(f["best_effort_timestamp_time"]) for f in frames]
    white = [t for f, t in zip(frames, times) if float(f["tags"]["lavfi.signalstats.YAVG"]) > 128]
    return white, times[0], times[-1] + 1 / PICTURE_RATE


def beep_onsets(pcm, start):
    """Where the beeps of mono 16-bit samples at RATE begin, the first sample at start."""
    samples = memoryview(pcm).cast("h")
    onsets = []
    quiet = RATE  # samples since the last loud one
    for i, s in enumerate(samples):
        if abs(s) > 3000:
            if quiet > RATE // 2:
                onsets.append(start + i / RATE)
            quiet = 0
        else:
            quiet += 1
    return onsets
