#!/usr/bin/env python3
"""Collaborators' audio the other way, through the driver path: ring-feed
pushes 66-channel audio into the driver's input ring, the driver simulator
consumes it and produces its own output ring, ring-drain takes that out.
Runs for FRAMES frames at the real rate and checks that nothing was dropped.

    driver_path.py BUILD_DIR FRAMES

Prints progress and one last line:
    DRIVER-PATH ok=1 fedFrames=.. consumedIn=.. droppedRingFull=.. drainedFrames=.. gapMarkers=.. lostFrames=..
Exit status 0 only when every frame fed reached the driver in order and the
drain emitted at least FRAMES frames without a gap.
"""
import os
import signal
import struct
import subprocess
import sys
import threading
import time

CHANNELS, FRAME_BYTES, BLOCK, RATE = 66, 264, 512, 48000


def main():
    build, frames = sys.argv[1], int(sys.argv[2])
    tag = "/rv-main-%d" % os.getpid()
    seg_in, seg_out = tag + "-in", tag + "-out"
    capture = "/tmp/rv-main-%d-capture.bin" % os.getpid()
    ring = os.path.join(build, "tools/ring")
    procs = []

    def cleanup():
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        for name in (seg_in, seg_out):
            try:
                os.unlink("/dev/shm" + name)
            except FileNotFoundError:
                pass
        try:
            os.unlink(capture)
        except FileNotFoundError:
            pass

    try:
        sim = subprocess.Popen([os.path.join(ring, "ring-driver-sim"), "--in", seg_in, "--out", seg_out,
                                "--capture", capture], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        procs.append(sim)
        assert sim.stdout.readline().strip() == "READY", "ring-driver-sim did not start"
        env = dict(os.environ, RV_OUT_SHM_NAME=seg_out, RV_IN_SHM_NAME=seg_in)
        drain = subprocess.Popen([os.path.join(ring, "ring-drain")], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, env=env)
        procs.append(drain)
        drained = {"frames": 0, "gaps": 0, "lost": 0, "order": 0, "ready": False}

        def read_drain():
            out = drain.stdout
            drained["ready"] = out.readline() == b"READY\n"
            expect = None
            while True:
                head = out.read(4)
                if len(head) < 4:
                    return
                (h,) = struct.unpack("<I", head)
                if h & 0x80000000:
                    drained["gaps"] += 1
                    drained["lost"] += h & 0x7fffffff
                    expect = None
                    continue
                body = out.read(h * FRAME_BYTES)
                if len(body) < h * FRAME_BYTES:
                    return
                for i in range(h):  # the simulator counts n * 66 + c in channel c
                    (value,) = struct.unpack_from("<I", body, i * FRAME_BYTES)
                    if expect is not None and value != expect:
                        drained["order"] += 1
                    expect = (value + CHANNELS) & 0xffffffff
                drained["frames"] += h

        reader = threading.Thread(target=read_drain)
        reader.start()
        feed = subprocess.Popen([os.path.join(ring, "ring-feed")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
        procs.append(feed)
        line = ""
        while line != "READY":
            line = feed.stdout.readline().decode().strip()
            assert line, "ring-feed did not start"
        # Paced at the real rate, and never further ahead of the driver than
        # half its ring: a driver that falls behind (a loaded machine) slows
        # the feed instead of making it discard. ring-feed's status lines say
        # how full the ring is; keep-alives ask for one while waiting.
        feed_state = {"occupancy": 0, "received": 0, "stats": {}}

        def read_feed():
            for raw in feed.stdout:
                text = raw.decode()
                if text.startswith("RVSTATS"):
                    stats = dict(kv.split("=", 1) for kv in text.split()[1:])
                    feed_state["stats"] = stats
                    feed_state["occupancy"] = int(stats.get("ringOccupancyFrames", 0))
                    feed_state["received"] = int(stats.get("framesReceivedFromApp", 0))

        feed_reader = threading.Thread(target=read_feed)
        feed_reader.start()
        print("driver path: feeding %d frames of %d channels (%.1f s)" % (frames, CHANNELS, frames / RATE), flush=True)
        started, sent = time.monotonic(), 0
        while sent < frames:
            while feed_state["occupancy"] + (sent - feed_state["received"]) + BLOCK > 24000:
                feed.stdin.write(struct.pack("<I", 0))
                feed.stdin.flush()
                time.sleep(0.01)
            count = min(BLOCK, frames - sent)
            block = bytearray(struct.pack("<I", count))
            for f in range(count):
                block += struct.pack("<%dI" % CHANNELS, *[((sent + f) * CHANNELS + c) & 0xffffffff for c in range(CHANNELS)])
            feed.stdin.write(bytes(block))
            feed.stdin.flush()
            sent += count
            ahead = sent / RATE - (time.monotonic() - started)
            if ahead > 0.05:
                time.sleep(ahead - 0.05)
        feed.stdin.close()
        feed_reader.join(timeout=20)
        feed.wait()
        stats = feed_state["stats"]
        time.sleep(1.5)  # the driver takes what is still in its ring
        sim.stdin.write("quit\n")
        sim.stdin.flush()
        status = {}
        for text in sim.stdout:
            if text.startswith("STATUS"):
                status = dict(kv.split("=", 1) for kv in text.split()[1:])
        sim.wait()
        drain.send_signal(signal.SIGTERM)
        reader.join(timeout=20)
        drain.wait(timeout=20)
        with open(capture, "rb") as f:
            captured = f.read()
        in_order = len(captured) == frames * FRAME_BYTES and all(
            struct.unpack_from("<I", captured, i * FRAME_BYTES)[0] == (i * CHANNELS) & 0xffffffff
            for i in range(0, frames, 97))
        consumed = int(status.get("consumedIn", -1))
        dropped = int(stats.get("framesDroppedRingFull", -1))
        ok = (drained["ready"] and consumed == frames and dropped == 0 and in_order and drained["gaps"] == 0 and
              drained["order"] == 0 and drained["frames"] >= frames)
        print("DRIVER-PATH ok=%d fedFrames=%d consumedIn=%d droppedRingFull=%d capturedInOrder=%d drainedFrames=%d "
              "gapMarkers=%d lostFrames=%d outOfOrder=%d" % (ok, frames, consumed, dropped, in_order, drained["frames"],
                                                             drained["gaps"], drained["lost"], drained["order"]),
              flush=True)
        return 0 if ok else 1
    finally:
        cleanup()


if __name__ == "__main__":
    sys.exit(main())
