#!/usr/bin/env python3
"""The repaired sound goes back beside its picture in step, with no option given.

Builds a flash-and-beep capture: a picture that is white on one frame each second and black
otherwise, and a 1 kHz beep of one AC-3 frame's length on the same instants, the audio
starting 0.475 s after the picture and ending 2 s before it. Repairs it with tolvek.exe,
remuxes the capture's picture with the repaired audio from zero (ffmpeg, and mkvmerge), and
checks in both files that every beep starts within one audio frame of its flash and that the
audio lasts as long as the picture, to within a frame.

Then the same with B-pictures (MPEG-2 and H.264, two B-pictures between references), the
capture cut at twelve tune-in points, one at each picture of a group of pictures, as a
recording that starts there: the first pictures sent then include references sent ahead of
B-pictures that show before them, and B-pictures whose references are not in the file. Each
is repaired and remuxed with ffmpeg, and every beep that has its picture must land on its
flash within a frame.

Usage: remux_check.py TOLVEK_EXE
Exits 77 (skipped) without ffmpeg or mkvmerge, unless TOLVEK_REQUIRE_FFMPEG is set.
"""
import json
import os
import sys
import tempfile

from flashbeep import FRAME, PICTURE_RATE, RATE, beep_onsets, flashes, missing_tools, run

SECONDS = 15
AUDIO_LATE = 0.475
AUDIO_ENDS_EARLY = 2.0
CUT_SECONDS = 12
VIDEO_PID = 0x100  # ffmpeg's mpegts muxer: the picture first


def make_capture(folder):
    """The capture, with its picture from 0 and its audio from AUDIO_LATE."""
    audio_seconds = SECONDS - AUDIO_LATE - AUDIO_ENDS_EARLY
    beeps = os.path.join(folder, "beeps.ac3")
    # The audio's own time t is the picture's t + AUDIO_LATE.
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         f"aevalsrc='if(lt(mod(t+{AUDIO_LATE},1),{FRAME}),0.5*sin(2*PI*1000*t),0)'"
         f":s={RATE}:d={audio_seconds}",
         "-ac", "2", "-c:a", "ac3", "-b:a", "192k", beeps])
    capture = os.path.join(folder, "capture.ts")
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         f"color=c=black:s=64x48:r={PICTURE_RATE}:d={SECONDS},"
         f"drawbox=c=white:t=fill:enable='eq(mod(n,{PICTURE_RATE}),0)'",
         "-itsoffset", str(AUDIO_LATE), "-i", beeps,
         "-c:v", "mpeg2video", "-q:v", "5", "-c:a", "copy", "-f", "mpegts", capture])
    return capture


def make_bframes_capture(folder, codec):
    """A capture of CUT_SECONDS with B-pictures, its audio beside its picture from the start."""
    beeps = os.path.join(folder, f"beeps-{codec}.ac3")
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         f"aevalsrc='if(lt(mod(t,1),{FRAME}),0.5*sin(2*PI*1000*t),0)':s={RATE}:d={CUT_SECONDS}",
         "-ac", "2", "-c:a", "ac3", "-b:a", "192k", beeps])
    capture = os.path.join(folder, f"{codec}.ts")
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         f"color=c=black:s=64x48:r={PICTURE_RATE}:d={CUT_SECONDS},"
         f"drawbox=c=white:t=fill:enable='eq(mod(n,{PICTURE_RATE}),0)'", "-i", beeps,
         "-c:v", codec, "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "copy", "-f", "mpegts", capture])
    return capture


def tune_in_points(data):
    """Byte offsets of twelve cuts, one at each of twelve pictures in a row from 2 s in: at the
    packet that starts the picture's PES, or, every other one, at the packet before it."""
    starts = [i for i in range(len(data) // 188)
              if data[188 * i + 1] & 0x40 and ((data[188 * i + 1] & 0x1F) << 8 | data[188 * i + 2]) == VIDEO_PID]
    first = 2 * PICTURE_RATE
    cuts = []
    for k in range(12):
        packet = starts[first + k]
        if k % 2 and packet - 1 not in starts:
            packet -= 1
        cuts.append(188 * packet)
    return cuts


def start_time(path, stream):
    out = run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "stream=start_time",
               "-of", "json", path]).stdout
    value = json.loads(out)["streams"][0].get("start_time", "0")
    return float(value) if value != "N/A" else 0.0


def beeps(path):
    """The times the beeps start, where the audio starts, and where it ends."""
    start = start_time(path, "a:0")
    pcm = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a", "-ac", "1", "-f", "s16le",
               "-acodec", "pcm_s16le", "-"]).stdout
    return beep_onsets(pcm, start), start, start + len(pcm) // 2 / RATE


def check(name, path, failures):
    white, picture_start, picture_end = flashes(path)
    onsets, audio_start, audio_end = beeps(path)
    print(f"{name}: picture {picture_start:.3f}-{picture_end:.3f} s, audio {audio_start:.3f}-{audio_end:.3f} s, "
          f"{len(white)} flashes, {len(onsets)} beeps")
    # One beep a second from the first whole second of audio to the last.
    expected = [t for t in range(SECONDS) if AUDIO_LATE <= t and t + FRAME <= SECONDS - AUDIO_ENDS_EARLY]
    if len(onsets) != len(expected):
        failures.append(f"{name}: {len(onsets)} beeps, expected {len(expected)}")
    for onset in onsets:
        nearest = min(white, key=lambda t: abs(t - onset))
        print(f"  beep at {onset:.4f} s, flash at {nearest:.4f} s: {1000 * (onset - nearest):+.1f} ms")
        if abs(onset - nearest) > FRAME:
            failures.append(f"{name}: the beep at {onset:.3f} s is {1000 * (onset - nearest):+.1f} ms from its flash")
    if abs(audio_start - picture_start) > FRAME:
        failures.append(f"{name}: the audio starts at {audio_start:.3f} s, the picture at {picture_start:.3f} s")
    if abs(audio_end - picture_end) > FRAME:
        failures.append(f"{name}: the audio ends at {audio_end:.3f} s, the picture at {picture_end:.3f} s")


def check_cut(name, path, failures):
    """Every beep from the first picture shown on lands on its flash, and the audio ends with the picture."""
    white, picture_start, picture_end = flashes(path)
    onsets, audio_start, audio_end = beeps(path)
    # The remux leaves out the pictures before the first key frame: the beeps before it have no
    # flash. A beep in the first frames is cut by the start and decodes late.
    judged = [t for t in onsets if t >= max(picture_start - FRAME, audio_start + 2 * FRAME)]
    nearest = [min(white, key=lambda t: abs(t - onset)) for onset in judged]
    offsets = [onset - flash for onset, flash in zip(judged, nearest)]
    print(f"{name}: first picture shown at {picture_start:.3f} s, beeps against flashes "
          + " ".join(f"{1000 * d:+.1f}" for d in offsets) + " ms")
    if len(judged) < CUT_SECONDS - 4:
        failures.append(f"{name}: {len(judged)} beeps after the first picture shown")
    for onset, offset in zip(judged, offsets):
        if abs(offset) > FRAME:
            failures.append(f"{name}: the beep at {onset:.3f} s is {1000 * offset:+.1f} ms from its flash")
    if abs(audio_end - picture_end) > FRAME:
        failures.append(f"{name}: the audio ends at {audio_end:.3f} s, the picture at {picture_end:.3f} s")


def check_cuts(tolvek, folder, failures):
    for codec in ("mpeg2video", "libx264"):
        data = open(make_bframes_capture(folder, codec), "rb").read()
        for offset in tune_in_points(data):
            name = f"{codec} cut at byte {offset}"
            capture = os.path.join(folder, "cut.ts")
            with open(capture, "wb") as f:
                f.write(data[offset:])
            repaired = os.path.join(folder, "cut.ac3")
            run([tolvek, capture, repaired])
            remuxed = os.path.join(folder, "cut.mkv")
            run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", capture, "-i", repaired, "-map", "0:v",
                 "-map", "1:a", "-c", "copy", remuxed])
            check_cut(name, remuxed, failures)


def main():
    tolvek = sys.argv[1]
    missing = missing_tools("remux check", ("ffmpeg", "ffprobe", "mkvmerge"))
    if missing is not None:
        return missing
    with tempfile.TemporaryDirectory() as folder:
        capture = make_capture(folder)
        repaired = os.path.join(folder, "repaired.ac3")
        report = run([tolvek, capture, repaired]).stdout.decode()
        print(report)
        by_ffmpeg = os.path.join(folder, "ffmpeg.mkv")
        run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", capture, "-i", repaired, "-map", "0:v", "-map", "1:a",
             "-c", "copy", by_ffmpeg])
        by_mkvmerge = os.path.join(folder, "mkvmerge.mkv")
        run(["mkvmerge", "-q", "-o", by_mkvmerge, "--no-audio", capture, repaired])
        failures = []
        check("ffmpeg", by_ffmpeg, failures)
        check("mkvmerge", by_mkvmerge, failures)
        check_cuts(tolvek, folder, failures)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
