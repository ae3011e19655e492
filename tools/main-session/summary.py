#!/usr/bin/env python3
"""The end of the main run: reads what companion-sim, the DAW and the driver
path printed, prints a summary a musician or a companion developer can read,
writes takes.json for the picture, and fails when any check failed.

Takes are shown by take id, as companion-sim saved them: a redo over the same
bars is a take of its own, and the laps of a loop take are one take with a
file per lap on each stem (TAKE-FILE part=N parts=M).

    summary.py RUN_DIR EXPECTED_TAKES EXPECTED_TRACKS
"""
import json
import os
import re
import sys

RATE = 48000


def kv(line):
    return dict(m.groups() for m in re.finditer(r"(\w+)=(\S+)", line))


def main():
    run, want_takes, want_tracks = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    lines = open(os.path.join(run, "companion.log"), errors="replace").read().splitlines()
    stats = None
    for line in lines:
        if line.startswith("STATS "):
            stats = json.loads(line[6:])
    files = [kv(l) for l in lines if l.startswith("TAKE-FILE ")]
    for f in files:
        f["part"], f["parts"] = int(f.get("part", 1)), int(f.get("parts", 1))
    regions = []
    daw_out = os.path.join(run, "daw.out")
    if os.path.exists(daw_out):
        regions = [kv(l) for l in open(daw_out) if l.startswith("REGION ")]
    driver = {}
    driver_out = os.path.join(run, "driver-path.out")
    if os.path.exists(driver_out):
        for l in open(driver_out):
            if l.startswith("DRIVER-PATH "):
                driver = kv(l)

    failures = []
    print("\n==== summary")
    if stats is None:
        print("companion-sim printed no statistics")
        return 1
    stems = stats["stems"]
    print("tracks: %d plug-in instances connected, %d stems streamed" % (len(stats["conns"]), len(stems)))
    if len(stems) != want_tracks:
        failures.append("%d stems arrived, %d tracks were recorded" % (len(stems), want_tracks))
    for s in stems:
        recorded = ["%.2f-%.2f s" % (a / RATE, b / RATE) for a, b in s["recRuns"]]
        if len(s.get("recStretches", [])) == len(recorded):
            recorded = ["%s (%s)" % (r, t["take"]) for r, t in zip(recorded, s["recStretches"])]
        print("  %-14s %6d frames %9d samples/ch %5.1f s  gaps=%d duplicates=%d  recorded %s" % (
            s["id"], s["frames"], s["samples"], s["samples"] / max(1, s["sampleRate"]), s["gaps"], s["duplicates"],
            ", ".join(recorded) or "nothing"))
        if s["gaps"] or s["duplicates"]:
            failures.append("stem %s: %d gaps, %d duplicates" % (s["id"], s["gaps"], s["duplicates"]))

    takes = {}
    for f in files:
        takes.setdefault(f["take"], []).append(f)
    print("takes: %d" % len(takes))
    if len(takes) != want_takes:
        failures.append("%d takes saved, %d recorded" % (len(takes), want_takes))
    picture = {"rate": RATE, "takes": [], "stems": []}
    # What the plug-in said of each take on its edges ("rec", "rec-anchor").
    edges = {t.get("takeId"): t for t in stats.get("takes", []) if isinstance(t, dict)}
    for take, tf in takes.items():
        # Each stem's stretches of the take, in order of arrival; the first
        # (the first lap of a loop take) is where the stems are compared.
        by_stem = {}
        for f in tf:
            by_stem.setdefault(f["stem"], []).append(f)
        for stem, parts in by_stem.items():
            numbers = sorted(f["part"] for f in parts)
            if numbers != list(range(1, len(parts) + 1)) or any(f["parts"] != len(parts) for f in parts):
                failures.append("take %s, stem %s: files for parts %s of %s" % (
                    take, stem, numbers, sorted(set(f["parts"] for f in parts))))
        laps = max(len(parts) for parts in by_stem.values())
        firsts = [int(f["start"]) for f in tf if f["part"] == 1]
        spread = max(firsts) - min(firsts) if firsts else 0
        starts = [int(f["start"]) for f in tf]
        ends = [int(f["start"]) + int(f["frames"]) for f in tf]
        said = edges.get(take)
        anchor = min(starts)
        if said is None:
            failures.append("take %s: the plug-in sent no start edge for it" % take)
            told = "no take edge from the plug-in"
        else:
            anchor = int(said.get("anchor", {}).get("timeInSamples", anchor))
            punch = said.get("punch", {})
            told = "owner conn %s, %d stops, anchor at sample %d, punch %s at %s" % (
                ",".join(str(c) for c in said.get("ownerConns", [])), int(said.get("stops", 0)), anchor,
                punch.get("punchSource", "none"), punch.get("punchSamples", "-"))
            late = int(said.get("heartbeatsAfterStop", 0))
            if late:
                failures.append("take %s: %d recording edges arrived after its stop" % (take, late))
        print("  %s: %.3f s to %.3f s (%.2f s)%s, %s; stems' first recorded samples %d samples apart" % (
            take, min(starts) / RATE, max(ends) / RATE, (max(ends) - min(starts)) / RATE,
            ", %d laps" % laps if laps > 1 else "", told, spread))
        picture["takes"].append({"id": take, "start": min(starts), "stop": max(ends), "anchor": anchor, "laps": laps})
        if len(by_stem) != want_tracks:
            failures.append("take %s has %d stems" % (take, len(by_stem)))
    # Every take the plug-in started must have come out as audio.
    for t in edges.values():
        if t.get("started") and t.get("takeId") not in takes:
            failures.append("take %s: the plug-in started it, but no stem's audio was saved under its id"
                            % t.get("takeId"))
    if regions:
        print("Ardour's regions:")
        for r in regions:
            print("  %-8s pass %s at %d (%.3f s), %d samples" % (
                r["track"], r["pass"], int(r["position"]), int(r["position"]) / RATE, int(r["length"])))
    print("files (FLAC, 24-bit, checked by decoding with the reference flac tool):")
    for f in files:
        ratio = int(f["bytes"]) / max(1, int(f["pcmBytes"]))
        print("  %-44s %8s bytes  %5.1f %% of the PCM  %s" % (
            os.path.basename(f["file"]), f["bytes"], 100 * ratio,
            "matches the received audio" if f["verified"] == "yes" else "FAILED"))
        if f["verified"] != "yes":
            failures.append("file %s: %s" % (f["file"], f.get("error", "not verified")))
        picture["stems"].append({"take": f["take"], "stem": f["stem"], "file": f["file"], "start": int(f["start"]),
                                 "part": f["part"]})
    if driver:
        print("driver path (66 channels): fed %s frames, driver consumed %s, dropped %s; drained %s frames, "
              "%s gap markers, %s lost" % (driver["fedFrames"], driver["consumedIn"], driver["droppedRingFull"],
                                          driver["drainedFrames"], driver["gapMarkers"], driver["lostFrames"]))
        if driver.get("ok") != "1":
            failures.append("driver path dropped or reordered audio")
    else:
        failures.append("the driver path did not run")
    with open(os.path.join(run, "takes.json"), "w") as out:
        json.dump(picture, out)
    if failures:
        print("\nFAILED:")
        for f in failures:
            print("  " + f)
        return 1
    print("\nall checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
