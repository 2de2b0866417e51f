#!/bin/sh
# Stands in for tolvek.exe beside the road tests' executable. Records how it was
# started in the folder TOLVEK_FAKE_RECORD names: "terminal", the terminal it
# was started on; "parent", its parent's process id; "arguments", each followed
# by a NUL; and "directory", where it runs. Each file is written under a
# temporary name and then moved, so a file that exists is complete. With
# TOLVEK_FAKE_SLEEP it then keeps running that many seconds, as the tool does
# while it repairs a file, after writing "running": its own process id and its
# sleep's. A TERM ends both; only a sleep that runs out writes "finished".
PATH=/usr/bin:/bin
export PATH
record=${TOLVEK_FAKE_RECORD:?}
terminal=$(tty)
# Nothing of the test's output stays open in a tool that outlives it.
exec </dev/null >/dev/null 2>>"$record/errors"

put() {
    cat >"$record/$1.tmp" && mv "$record/$1.tmp" "$record/$1"
}

echo "$terminal" | put terminal
echo "$PPID" | put parent
printf '%s\0' "$@" | put arguments
pwd -P | put directory
if [ -n "${TOLVEK_FAKE_SLEEP:-}" ]; then
    sleeper=
    trap 'kill "$sleeper"; exit 143' TERM
    sleep "$TOLVEK_FAKE_SLEEP" &
    sleeper=$!
    echo "$$ $sleeper" | put running
    wait "$sleeper"
    echo finished | put finished
fi
