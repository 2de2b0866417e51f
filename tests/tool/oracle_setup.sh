#!/usr/bin/env bash
# The oracle tests' set-up, once per run: asks ffmpeg and ffprobe for their
# versions, once for all the tests, and empties the cache of clean encodes that
# the tests then fill and share. CACHE/versions tells them ffmpeg is there.
# Without ffmpeg the oracle is skipped, or fails where the run requires it
# (TOLVEK_REQUIRE_FFMPEG set, as the test command does).
# Usage: oracle_setup.sh CACHE-FOLDER
set -uo pipefail

cache=$1
rm -rf "$cache"
mkdir -p "$cache"

if ! versions=$({ ffmpeg -version && ffprobe -version; } 2>&1); then
  message="the oracle tests need ffmpeg and ffprobe to judge the repairs: install Debian's ffmpeg package (scripts/setup.sh does)"
  if [[ -n ${TOLVEK_REQUIRE_FFMPEG:-} ]]; then
    echo "FAILED: $message"
    exit 1
  fi
  echo "SKIPPED: $message"
  exit 77
fi
grep -E '^ff(mpeg|probe) version' <<<"$versions" | tee "$cache/versions"
