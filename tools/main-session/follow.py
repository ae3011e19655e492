#!/usr/bin/env python3
"""Progress of the main run as it happens: follows companion-sim's output and
the DAW's, and prints what a person watching wants to see (who connected,
each stem's record start and stop with the seconds recorded, each file
saved, the DAW's passes). One process, ended by the run when it finishes.

    follow.py COMPANION_LOG DAW_OUT
"""
import os
import re
import sys
import time

RATE = 48000


def fields(line):
    return dict(m.groups() for m in re.finditer(r"(\w+)=(\S+)", line))


def main():
    paths = sys.argv[1:3]
    offsets = {p: 0 for p in paths}
    partial = {p: "" for p in paths}
    started = {}
    while True:
        for path in paths:
            try:
                with open(path, errors="replace") as f:
                    f.seek(offsets[path])
                    chunk = f.read()
                    offsets[path] = f.tell()
            except FileNotFoundError:
                continue
            text = partial[path] + chunk
            lines = text.split("\n")
            partial[path] = lines.pop()
            for line in lines:
                show(line, started)
        time.sleep(0.1)


def show(line, started):
    if line.startswith("HELLO "):
        f = fields(line)
        print("  companion: a plug-in instance said hello (role %s)" % f.get("role", "?"), flush=True)
    elif line.startswith("REC-START "):
        f = fields(line)
        started[f["stem"]] = int(f["at"])
        print("  companion: %s started recording at %.3f s" % (f["stem"], int(f["at"]) / RATE), flush=True)
    elif line.startswith("REC-STOP "):
        f = fields(line)
        at = int(f["at"])
        print("  companion: %s stopped at %.3f s, %.2f s recorded" % (
            f["stem"], at / RATE, (at - started.get(f["stem"], at)) / RATE), flush=True)
    elif line.startswith("TAKE-FILE "):
        f = fields(line)
        print("  companion: saved %s (%s bytes, matches the received audio: %s)" % (
            os.path.basename(f["file"]), f["bytes"], f["verified"]), flush=True)
    elif line.startswith(("ARDOUR ", "PASS ", "ARDOUR-FAIL", "LOADED", "SUMMARY")):
        print("  daw: " + line, flush=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
