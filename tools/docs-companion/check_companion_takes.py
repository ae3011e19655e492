#!/usr/bin/env python3
"""Records takes with the headless host against companion.py and checks the
companion's summary against the host's own take plan.

The companion closes each instance's first connection shortly after its hello,
so every instance redials and replays its last frames under stemSeq: the
summary must then show the copies dropped as duplicates and no sequence gap.
The take passes are laid out by the host, so their punch points and flagged
stretches are known exactly and compared without tolerance.
"""

import argparse
import json
import re
import subprocess
import sys
import threading

PASS_LINE = re.compile(r"TAKE-PASS n=(\d+) kind=(\w+) punch=(-?\d+) flag=(-?\d+)\.\.(-?\d+)\s*$")
KINDS = "parked,countin,punch"
TRACKS = "A,B"
RATE = 48000


class Failures:
    def __init__(self):
        self.items = []

    def check(self, ok, what):
        if not ok:
            self.items.append(what)
        return ok


def start_companion(args):
    companion = subprocess.Popen(
        [sys.executable, args.companion, "--port", str(args.port), "--caps", "stemSeq", "--redial-after", "0.5"],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    listening = threading.Event()

    def forward_stderr():
        # The companion's progress lines, passed on so a failing run shows them.
        for line in companion.stderr:
            sys.stderr.write(line)
            if "LISTENING port=" in line:
                listening.set()
        listening.set()

    threading.Thread(target=forward_stderr, daemon=True).start()
    if not listening.wait(30) or companion.poll() is not None:
        companion.kill()
        raise SystemExit("companion.py did not start listening on port %d" % args.port)
    return companion


def stop_companion(companion):
    try:
        companion.stdin.write("quit\n")
        companion.stdin.flush()
        out, _ = companion.communicate(timeout=60)
    except (subprocess.TimeoutExpired, BrokenPipeError):
        companion.kill()
        companion.wait()
        raise SystemExit("companion.py did not print its summary after quit")
    if companion.returncode != 0:
        raise SystemExit("companion.py exited with %d" % companion.returncode)
    lines = [line for line in out.splitlines() if line.strip()]
    if len(lines) != 1:
        raise SystemExit("companion.py printed %d lines, not one JSON summary" % len(lines))
    return json.loads(lines[0])


def check_summary(summary, tracks, passes, failures):
    check = failures.check
    check(summary["badHeaders"] == {"AUC": 0, "AUS": 0}, "bad frame headers: %s" % summary["badHeaders"])
    check(summary["resyncBytes"] == 0, "bytes that started no frame: %d" % summary["resyncBytes"])
    check(summary["badJson"] == 0 and summary["recProblems"] == 0, "bad control messages or take edges")
    check(summary["redialsForced"] == len(tracks), "forced redials: %d" % summary["redialsForced"])
    check(summary["connections"] == 2 * len(tracks), "connections: %d" % summary["connections"])

    # One stem per track, named by its track, counted over both connections.
    stems = summary["stems"]
    check(summary["stemCount"] == len(tracks), "stems: %d for %d tracks" % (summary["stemCount"], len(tracks)))
    by_track = {}
    for stem in stems:
        match = re.fullmatch(r"(.+)#[0-9a-f]{4}", stem["stemId"])
        check(match is not None, "stem id %r is not <track>#xxxx" % stem["stemId"])
        if match:
            by_track[match.group(1)] = stem
        check(stem["instanceUid"] is not None, "stem %s never tied to a hello" % stem["stemId"])
        check(len(stem["conns"]) == 2, "stem %s came on %s, not its two connections" % (stem["stemId"], stem["conns"]))
        check(stem["frames"] > 0 and stem["gaps"] == 0, "stem %s: %d gaps %s" % (stem["stemId"], stem["gaps"], stem["missing"]))
        # The redial's replay re-sends the old connection's last frames: the
        # ones already held are copies to drop, the rest (still unread in the
        # socket the companion closed) fill their holes. Only a replay repeats
        # a frame.
        check(stem["replayed"] > 0 and stem["duplicates"] > 0, "stem %s: no replayed copy after the forced redial" % stem["stemId"])
        check(
            stem["duplicates"] + stem["replayFilled"] == stem["replayed"]
            and stem["received"] == stem["frames"] + stem["duplicates"],
            "stem %s: received %d, kept %d, duplicates %d, replayed %d of which %d new"
            % (stem["stemId"], stem["received"], stem["frames"], stem["duplicates"], stem["replayed"], stem["replayFilled"]),
        )
        check(stem["sampleRate"] == RATE, "stem %s at %s Hz" % (stem["stemId"], stem["sampleRate"]))
    check(sorted(by_track) == sorted(tracks), "stems name tracks %s, not %s" % (sorted(by_track), tracks))
    stem_ids = sorted(stem["stemId"] for stem in stems)

    # One take per pass, in the order recorded, each with its start and stop.
    takes = summary["takes"]
    check(len(takes) == len(passes), "%d takes for %d passes" % (len(takes), len(passes)))
    check(not summary["unassignedStretches"], "stretches no take speaks for: %s" % summary["unassignedStretches"])
    check(len({take["takeId"] for take in takes}) == len(takes), "a take id repeats")
    for take, plan in zip(takes, passes):
        name = "take %d (%s, %s)" % (plan["n"], plan["kind"], take["takeId"])
        check(take["started"] and take["stopped"], "%s: started %s stopped %s" % (name, take["started"], take["stopped"]))
        check(take["stopsBeforeStart"] == 0 and take["heartbeatsAfterStop"] == 0, "%s: edges out of order" % name)
        check(len(take["ownerConns"]) == 1, "%s: spoken for on %s" % (name, take["ownerConns"]))
        check(take["sampleRate"] == RATE, "%s: rate %s" % (name, take["sampleRate"]))
        punch = take["punch"]
        check(punch.get("punchSamples") == plan["punch"], "%s: punch %s, planned %d" % (name, punch.get("punchSamples"), plan["punch"]))
        check(punch.get("punchToleranceFrames") == 0, "%s: punch tolerance %s" % (name, punch.get("punchToleranceFrames")))
        if plan["kind"] == "countin":
            # The host flags its count-in: the take keeps the parked punch at
            # the punch point, the recording flag runs from the roll.
            check(punch.get("punchSource") == "host-parked", "%s: punch source %s" % (name, punch.get("punchSource")))
            check(punch.get("rollStartSamples") == plan["flag_from"], "%s: roll at %s" % (name, punch.get("rollStartSamples")))
            check(
                punch.get("countInFrames") == plan["punch"] - plan["flag_from"],
                "%s: count-in %s frames" % (name, punch.get("countInFrames")),
            )
        else:
            check(punch.get("punchSource") == "host-flag", "%s: punch source %s" % (name, punch.get("punchSource")))
            check(punch.get("countInFrames") == 0, "%s: count-in %s frames" % (name, punch.get("countInFrames")))
        anchor = take["anchor"]
        check("timeInSamples" in anchor, "%s: no anchor" % name)
        if take["anchorPending"]:
            check(take["anchorRevisions"] >= 1, "%s: pending anchor never revised" % name)
        if "firstRollLagFrames" in punch and "rollStartSamples" in punch and "timeInSamples" in anchor:
            check(
                anchor["timeInSamples"] - punch["rollStartSamples"] == punch["firstRollLagFrames"],
                "%s: anchor %s, roll %s, lag %s"
                % (name, anchor["timeInSamples"], punch["rollStartSamples"], punch["firstRollLagFrames"]),
            )
        # Every track recorded exactly the stretch the host flagged.
        check(sorted(take["stems"]) == stem_ids, "%s: stems %s" % (name, sorted(take["stems"])))
        for stem_id, book in take["stems"].items():
            where = "%s on %s" % (name, stem_id)
            check(book["stretches"] == 1, "%s: %d stretches" % (where, book["stretches"]))
            check(
                book["firstRecordedSample"] == plan["flag_from"] and book["endSample"] == plan["flag_to"],
                "%s: recorded %d..%d, flagged %d..%d"
                % (where, book["firstRecordedSample"], book["endSample"], plan["flag_from"], plan["flag_to"]),
            )
            check(book["audioStartSample"] == plan["punch"], "%s: audio from %d" % (where, book["audioStartSample"]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--companion", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--port", type=int, default=9876)
    args = parser.parse_args()

    companion = start_companion(args)
    try:
        host = subprocess.run(
            [args.host, "--plugin", args.plugin, "--tracks", TRACKS, "--rates", str(RATE), "--takes", KINDS, "--skip-state"],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            timeout=600,
        )
    except BaseException:
        companion.kill()
        companion.wait()
        raise
    summary = stop_companion(companion)

    failures = Failures()
    lines = host.stdout.splitlines()
    failures.check(host.returncode == 0, "host exited with %d" % host.returncode)
    failures.check(bool(lines) and lines[-1].startswith("SUMMARY ok"), "host did not say SUMMARY ok")
    passes = []
    for line in lines:
        match = PASS_LINE.match(line)
        if match:
            n, kind, punch, flag_from, flag_to = match.groups()
            passes.append({"n": int(n), "kind": kind, "punch": int(punch), "flag_from": int(flag_from), "flag_to": int(flag_to)})
    failures.check(
        [p["kind"] for p in passes] == KINDS.split(","), "host planned %s" % [p["kind"] for p in passes]
    )
    check_summary(summary, TRACKS.split(","), passes, failures)

    if failures.items:
        sys.stdout.write(host.stdout)
        sys.stdout.write(json.dumps(summary, indent=1) + "\n")
        for item in failures.items:
            print("FAIL " + item)
        return 1
    for take, plan in zip(summary["takes"], passes):
        print(
            "TAKE %s kind=%s punch=%d source=%s recorded=%d..%d stops=%d"
            % (
                take["takeId"],
                plan["kind"],
                take["punch"]["punchSamples"],
                take["punch"]["punchSource"],
                plan["flag_from"],
                plan["flag_to"],
                take["stops"],
            )
        )
    for stem in summary["stems"]:
        print(
            "STEM %s frames=%d duplicates=%d replayed=%d replayFilled=%d gaps=%d"
            % (stem["stemId"], stem["frames"], stem["duplicates"], stem["replayed"], stem["replayFilled"], stem["gaps"])
        )
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
