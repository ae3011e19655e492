#!/usr/bin/env python3
"""A companion built from the bridge documentation alone.

Listens on 127.0.0.1 for the plug-in instances' bridge connections, answers
every hello with an ack announcing stemSeq, and books what arrives: the stems
by stem id (with the instance's uid once its hello names it), their frames
deduplicated by sequence number, and the takes by take id with their edges,
punch and the recorded stretch of every stem. On a `quit` line on standard
input, after an idle timeout, or on SIGTERM/SIGINT it prints one JSON summary
on standard output. Progress goes to standard error.

Written from docs/bridge-protocol.md and docs/companion-contract.md only, so
that those pages are shown to be enough to build a companion.
"""

import argparse
import json
import os
import re
import selectors
import signal
import socket
import struct
import sys
import time

SEQ_BITS = 28
SEQ_MOD = 1 << SEQ_BITS
SEQ_HALF = 1 << (SEQ_BITS - 1)

BIT_RECORDING = 0x1
BIT_HAS_POSITION = 0x2
BIT_REPLAYED = 0x4
BIT_SEQUENCED = 0x8

AUC_MAX_PAYLOAD = 262144
AUS_MAX_FRAME = 524288
AUS_HEADER_FIXED = 29  # plus the stem id's length

# Bounds on what a peer can make us hold: everything arriving is outside input.
MAX_CONNECTIONS = 256
MAX_STEMS = 1024
MAX_TAKES = 1024
MAX_FRAMES_PER_STEM = 1 << 20  # about three hours of 512-frame blocks at 48 kHz
MAX_FRAMES_TOTAL = 4 << 20
MAX_BUFFERED_IN = 2 * AUS_MAX_FRAME
MAX_BUFFERED_OUT = 1 << 20
MAX_TEXT = 256
MAX_LISTED_GAPS = 64

# A stretch is tied to the take whose start edge arrived nearest to it; the
# start is debounced and the stop comes a few ticks after the last block, so
# edges may trail the audio by this much.
EDGE_SLACK_MS = 1000

DECIMAL = re.compile(r"-?[0-9]{1,19}\Z")
UID = re.compile(r"[0-9a-f]{32}\Z")


def log(text):
    sys.stderr.write("[docs-companion] " + text + "\n")
    sys.stderr.flush()


def now_ms():
    return int(time.monotonic() * 1000)


def text_field(obj, key, limit=MAX_TEXT):
    value = obj.get(key)
    if isinstance(value, str) and len(value) <= limit:
        return value
    return None


def decimal_field(obj, key):
    """Positions and counters in take edges are decimal strings."""
    value = obj.get(key)
    if isinstance(value, str) and DECIMAL.match(value):
        number = int(value)
        if -(1 << 63) <= number < (1 << 63):
            return number
    return None


def number_field(obj, key):
    value = obj.get(key)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    if isinstance(value, float) and value != value:
        return None
    return value


class SeqUnwrapper:
    """Turns 28-bit wrapping sequence numbers into a running index.

    Two numbers compare by their forward distance mod 2^28: below 2^27 is
    newer. Each number is placed relative to the newest seen so far."""

    def __init__(self):
        self.newest_raw_ = None
        self.newest_index_ = 0

    def index(self, raw):
        if self.newest_raw_ is None:
            self.newest_raw_ = raw
            self.newest_index_ = 0
            return 0
        forward = (raw - self.newest_raw_) % SEQ_MOD
        if forward < SEQ_HALF:
            self.newest_raw_ = raw
            self.newest_index_ += forward
            return self.newest_index_
        return self.newest_index_ - (SEQ_MOD - forward)


class Stem:
    """One stem: the frames kept, one per sequence number."""

    def __init__(self, stem_id, owner):
        self.stem_id = stem_id
        self.owner = owner  # the instance uid, or "conn:N" before its hello
        self.unwrapper_ = SeqUnwrapper()
        self.frames = {}  # index -> (raw seq, position, frames, word, rate, channels, arrival ms)
        self.received = 0
        self.duplicates = 0
        self.replayed = 0
        self.replay_filled = 0  # replayed copies of frames the old connection never delivered
        self.unsequenced = 0
        self.not_booked = 0
        self.conns = set()

    def add(self, record, totals):
        self.received += 1
        kept = self.insert(record, totals)
        if record[3] & BIT_REPLAYED:
            self.replayed += 1
            if kept:
                self.replay_filled += 1

    def insert(self, record, totals):
        index = self.unwrapper_.index(record[0])
        if index in self.frames:
            # The stemSeq promise: a number already held is a duplicate,
            # whatever the replayed bit says.
            self.duplicates += 1
            return False
        if len(self.frames) >= MAX_FRAMES_PER_STEM or totals["frames"] >= MAX_FRAMES_TOTAL:
            self.not_booked += 1
            return False
        self.frames[index] = record
        totals["frames"] += 1
        return True

    def absorb(self, other, totals):
        """Frames that came on a connection before its hello join the
        instance's stem once the hello names the instance."""
        for index in sorted(other.frames):
            totals["frames"] -= 1
            self.insert(other.frames[index], totals)
        self.received += other.received
        self.duplicates += other.duplicates
        self.replayed += other.replayed
        self.replay_filled += other.replay_filled
        self.unsequenced += other.unsequenced
        self.not_booked += other.not_booked
        self.conns |= other.conns


class Take:
    def __init__(self, take_id, arrival_ms):
        self.take_id = take_id
        self.first_seen_ms = arrival_ms
        self.start_ms = None
        self.stop_ms = None
        self.starts = 0  # recording:true edges (the first is the start, the rest heartbeats)
        self.stops = 0
        self.stops_before_start = 0
        self.heartbeats_after_stop = 0
        self.anchor_pending = None
        self.anchor_revisions = 0
        self.anchor = {}
        self.punch = {}
        self.sample_rate = None
        self.conns = set()
        self.owner_conns = set()


class Connection:
    def __init__(self, conn_id, sock, arrival_ms):
        self.conn_id = conn_id
        self.sock = sock
        self.inbuf = bytearray()
        self.outbuf = bytearray()
        self.uid = None
        self.track_name = None
        self.stem_name = None
        self.hellos = 0
        self.heartbeats = 0
        self.stem_frames = 0
        self.stem_ids = set()
        self.opened_ms = arrival_ms
        self.hello_ms = None
        self.closed = False
        self.close_reason = None
        self.drop_at_ms = None


class Companion:
    def __init__(self, args):
        self.args_ = args
        self.caps_ = [c for c in args.caps.split(",") if c] if args.caps not in ("", "none") else []
        self.started_ms_ = now_ms()
        self.last_activity_ms_ = self.started_ms_
        self.selector_ = selectors.DefaultSelector()
        self.conns_ = {}
        self.next_conn_id_ = 1
        self.connections_accepted_ = 0
        self.connections_refused_ = 0
        self.stems_ = {}  # (owner, stem id) -> Stem
        self.stems_refused_ = 0
        self.takes_ = {}  # take id -> Take, in order of first arrival
        self.takes_refused_ = 0
        self.rec_problems_ = 0
        self.messages_ = {}
        self.cloud_messages_ = {}
        self.bad_json_ = 0
        self.bad_headers_ = {"AUC": 0, "AUS": 0}
        self.resync_bytes_ = 0
        self.bytes_in_ = 0
        self.totals_ = {"frames": 0}
        self.dropped_uids_ = set()
        self.redials_forced_ = 0
        self.stop_reason_ = None
        self.stdin_buf_ = bytearray()

    # --- time, relative to our start, as the summary reports it

    def rel_ms(self, t):
        return None if t is None else t - self.started_ms_

    # --- sockets

    def listen(self):
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", self.args_.port))
        server.listen(64)
        server.setblocking(False)
        self.server_ = server
        self.port_ = server.getsockname()[1]
        self.selector_.register(server, selectors.EVENT_READ, ("listen", None))
        if self.args_.stdin:
            self.selector_.register(sys.stdin.fileno(), selectors.EVENT_READ, ("stdin", None))
        log("LISTENING port=%d caps=%s" % (self.port_, ",".join(self.caps_) or "none"))

    def accept(self):
        try:
            sock, _ = self.server_.accept()
        except (BlockingIOError, InterruptedError):
            return
        open_now = sum(1 for c in self.conns_.values() if not c.closed)
        if open_now >= MAX_CONNECTIONS:
            self.connections_refused_ += 1
            sock.close()
            return
        sock.setblocking(False)
        conn = Connection(self.next_conn_id_, sock, now_ms())
        self.next_conn_id_ += 1
        self.connections_accepted_ += 1
        self.conns_[conn.conn_id] = conn
        self.selector_.register(sock, selectors.EVENT_READ, ("conn", conn))
        log("CONNECTED conn=%d" % conn.conn_id)

    def close(self, conn, reason):
        if conn.closed:
            return
        conn.closed = True
        conn.close_reason = reason
        try:
            self.selector_.unregister(conn.sock)
        except (KeyError, ValueError):
            pass
        conn.sock.close()
        log("CLOSED conn=%d reason=%s" % (conn.conn_id, reason))

    def want_write(self, conn):
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if conn.outbuf else 0)
        self.selector_.modify(conn.sock, events, ("conn", conn))

    def send_control(self, conn, obj):
        payload = json.dumps(obj, separators=(",", ":")).encode("utf-8")
        frame = b"AUC\x01" + struct.pack("<I", len(payload)) + payload
        if len(conn.outbuf) + len(frame) > MAX_BUFFERED_OUT:
            # The plug-in stopped reading us; it has its own bound on that.
            self.close(conn, "write-stalled")
            return
        conn.outbuf += frame
        self.flush(conn)

    def flush(self, conn):
        while conn.outbuf and not conn.closed:
            try:
                sent = conn.sock.send(conn.outbuf)
            except (BlockingIOError, InterruptedError):
                break
            except OSError:
                self.close(conn, "write-error")
                return
            del conn.outbuf[:sent]
        if not conn.closed:
            self.want_write(conn)

    def read(self, conn):
        # Read only while the buffer is below one whole largest frame and a
        # half: a peer cannot make us hold more.
        if len(conn.inbuf) >= MAX_BUFFERED_IN:
            self.parse(conn)
        try:
            data = conn.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            self.close(conn, "read-error")
            return
        if not data:
            self.parse(conn)
            self.close(conn, "peer-closed")
            return
        self.bytes_in_ += len(data)
        self.last_activity_ms_ = now_ms()
        conn.inbuf += data
        self.parse(conn)

    # --- frames

    def parse(self, conn):
        buf = conn.inbuf
        pos = 0
        arrival = now_ms()
        while len(buf) - pos >= 3 and not conn.closed:
            magic = bytes(buf[pos : pos + 3])
            if magic == b"AUC":
                if len(buf) - pos < 8:
                    break
                version = buf[pos + 3]
                (length,) = struct.unpack_from("<I", buf, pos + 4)
                if version != 1 or length < 1 or length > AUC_MAX_PAYLOAD:
                    self.bad_headers_["AUC"] += 1
                    pos += 1
                    continue
                if len(buf) - pos < 8 + length:
                    break
                payload = bytes(buf[pos + 8 : pos + 8 + length])
                pos += 8 + length
                self.on_control(conn, payload, arrival)
            elif magic == b"AUS":
                if len(buf) - pos < 5:
                    break
                version = buf[pos + 3]
                id_len = buf[pos + 4]
                if version != 1 or id_len < 1 or id_len > 64:
                    self.bad_headers_["AUS"] += 1
                    pos += 1
                    continue
                header = AUS_HEADER_FIXED + id_len
                if len(buf) - pos < header:
                    break
                rate, nframes, channels, position, word = struct.unpack_from("<IIIqI", buf, pos + 5 + id_len)
                size = header + 4 * nframes * channels
                if channels not in (1, 2) or nframes < 1 or size > AUS_MAX_FRAME:
                    self.bad_headers_["AUS"] += 1
                    pos += 1
                    continue
                if len(buf) - pos < size:
                    break
                stem_id = bytes(buf[pos + 5 : pos + 5 + id_len]).decode("utf-8", "replace")
                pos += size
                # The samples are not needed for the book; they are skipped.
                self.on_stem(conn, stem_id, rate, nframes, channels, position, word, arrival)
            else:
                # Bytes that start no frame are skipped one at a time.
                self.resync_bytes_ += 1
                pos += 1
        del buf[:pos]

    def stem_for(self, conn, stem_id):
        owner = conn.uid if conn.uid else "conn:%d" % conn.conn_id
        key = (owner, stem_id)
        stem = self.stems_.get(key)
        if stem is None:
            if len(self.stems_) >= MAX_STEMS:
                return None
            stem = Stem(stem_id, owner)
            self.stems_[key] = stem
            log("STEM id=%s conn=%d" % (stem_id, conn.conn_id))
        return stem

    def on_stem(self, conn, stem_id, rate, nframes, channels, position, word, arrival):
        conn.stem_frames += 1
        conn.stem_ids.add(stem_id)
        stem = self.stem_for(conn, stem_id)
        if stem is None:
            self.stems_refused_ += 1
            return
        stem.conns.add(conn.conn_id)
        if not word & BIT_SEQUENCED:
            # This plug-in always sets it; without a number a frame cannot be
            # told from a copy, so it is counted and left out of the book.
            stem.unsequenced += 1
            return
        if not word & BIT_HAS_POSITION:
            position = -1
        stem.add((word >> 4, position, nframes, word, rate, channels, arrival), self.totals_)

    def on_control(self, conn, payload, arrival):
        try:
            obj = json.loads(payload.decode("utf-8", "replace"))
        except ValueError:
            self.bad_json_ += 1
            return
        if not isinstance(obj, dict):
            self.bad_json_ += 1
            return
        kind = text_field(obj, "t", 64)
        if kind is None:
            self.bad_json_ += 1
            return
        if len(self.messages_) < 64 or kind in self.messages_:
            self.messages_[kind] = self.messages_.get(kind, 0) + 1
        if kind == "hello":
            self.on_hello(conn, obj, arrival)
        elif kind == "heartbeat":
            conn.heartbeats += 1
        elif kind in ("rec", "rec-anchor"):
            self.on_take_edge(conn, kind, obj, arrival)
        elif kind == "cloud":
            # plugin-rec and plugin-rec-anchor repeat the rec edges for the
            # cloud service; the bridge edges are what is booked.
            inner = obj.get("m")
            t = text_field(inner, "type", 64) if isinstance(inner, dict) else None
            if t is not None and (len(self.cloud_messages_) < 64 or t in self.cloud_messages_):
                self.cloud_messages_[t] = self.cloud_messages_.get(t, 0) + 1

    def on_hello(self, conn, obj, arrival):
        conn.hellos += 1
        uid = text_field(obj, "instanceUid", 64)
        conn.track_name = text_field(obj, "trackName")
        conn.stem_name = text_field(obj, "stemName")
        ack = {"t": "ack", "of": "hello", "uid": uid if uid is not None else "", "caps": self.caps_}
        self.send_control(conn, ack)
        if conn.hello_ms is None:
            conn.hello_ms = arrival
        if uid is not None and UID.match(uid) and conn.uid is None:
            conn.uid = uid
            # Frames that came before the hello were booked under the
            # connection; they are this instance's.
            pending = "conn:%d" % conn.conn_id
            for key in [k for k in self.stems_ if k[0] == pending]:
                early = self.stems_.pop(key)
                target = self.stem_for(conn, key[1])
                if target is None:
                    self.stems_[key] = early
                    continue
                target.absorb(early, self.totals_)
        log(
            "HELLO conn=%d uid=%s track=%s"
            % (conn.conn_id, uid if uid is not None else "?", conn.track_name if conn.track_name is not None else "?")
        )
        if self.args_.redial_after is not None and conn.uid and conn.uid not in self.dropped_uids_:
            conn.drop_at_ms = arrival + int(self.args_.redial_after * 1000)

    def on_take_edge(self, conn, kind, obj, arrival):
        take_id = text_field(obj, "takeId", 64)
        if not take_id:
            self.rec_problems_ += 1
            return
        take = self.takes_.get(take_id)
        if take is None:
            if len(self.takes_) >= MAX_TAKES:
                self.takes_refused_ += 1
                return
            take = Take(take_id, arrival)
            self.takes_[take_id] = take
        take.conns.add(conn.conn_id)
        rate = number_field(obj, "sampleRate")
        if rate is not None:
            take.sample_rate = rate
        pending = obj.get("anchorPending") is True
        if kind == "rec":
            recording = obj.get("recording")
            if not isinstance(recording, bool):
                self.rec_problems_ += 1
                return
            if recording:
                if take.starts == 0:
                    take.start_ms = arrival
                    take.anchor_pending = pending
                    log("TAKE-START take=%s conn=%d" % (take_id, conn.conn_id))
                if take.stops:
                    take.heartbeats_after_stop += 1
                take.starts += 1
                take.owner_conns.add(conn.conn_id)
            else:
                if take.stops == 0:
                    take.stop_ms = arrival
                    log("TAKE-STOP take=%s conn=%d" % (take_id, conn.conn_id))
                if take.starts == 0:
                    take.stops_before_start += 1
                take.stops += 1
        else:
            take.anchor_revisions += 1
        if not pending:
            # The anchor of an edge that says anchorPending holds reset
            # values, never the take's: it waits for rec-anchor.
            anchor = {}
            value = decimal_field(obj, "timeInSamples")
            if value is not None:
                anchor["timeInSamples"] = value
            for key in ("timeInSeconds", "ppqPosition", "bpm", "timeSigNum", "timeSigDen"):
                value = number_field(obj, key)
                if value is not None:
                    anchor[key] = value
            if anchor:
                take.anchor = anchor
        punch = {}
        source = text_field(obj, "punchSource", 32)
        if source is not None:
            punch["punchSource"] = source
        for key in (
            "punchSamples",
            "countInFrames",
            "rollStartSamples",
            "punchToleranceFrames",
            "firstRollLagFrames",
        ):
            value = decimal_field(obj, key)
            if value is not None:
                punch[key] = value
        if punch:
            # Every later edge carries the latest punch fields.
            take.punch = punch

    # --- stdin and the end

    def on_stdin(self):
        try:
            data = os.read(sys.stdin.fileno(), 4096)
        except OSError:
            data = b""
        if not data:
            # End of input is not a command: keep running.
            self.selector_.unregister(sys.stdin.fileno())
            return
        self.stdin_buf_ += data
        while b"\n" in self.stdin_buf_:
            line, _, rest = bytes(self.stdin_buf_).partition(b"\n")
            self.stdin_buf_ = bytearray(rest)
            if line.strip() == b"quit":
                self.stop_reason_ = "quit"
        if len(self.stdin_buf_) > 4096:
            self.stdin_buf_.clear()

    def run(self):
        self.listen()
        while self.stop_reason_ is None:
            for key, events in self.selector_.select(timeout=0.1):
                what, conn = key.data
                if what == "listen":
                    self.accept()
                elif what == "stdin":
                    self.on_stdin()
                elif not conn.closed:
                    if events & selectors.EVENT_WRITE:
                        self.flush(conn)
                    if events & selectors.EVENT_READ and not conn.closed:
                        self.read(conn)
            t = now_ms()
            for conn in list(self.conns_.values()):
                if not conn.closed and conn.drop_at_ms is not None and t >= conn.drop_at_ms:
                    # Staged drop: the instance redials and, with stemSeq,
                    # replays its last frames, which we must drop as copies.
                    self.dropped_uids_.add(conn.uid)
                    self.redials_forced_ += 1
                    self.close(conn, "closed-to-force-redial")
            if self.args_.idle_timeout and t - self.last_activity_ms_ > self.args_.idle_timeout * 1000:
                self.stop_reason_ = "idle"
            if STOP_SIGNAL[0] is not None:
                self.stop_reason_ = STOP_SIGNAL[0]
        for conn in self.conns_.values():
            if not conn.closed:
                try:
                    self.parse(conn)
                except Exception:  # noqa: BLE001 - the summary matters more
                    pass
        return self.summary()

    # --- the summary

    def stretches(self, stem):
        """Consecutive frames with the recording bit whose positions run on
        without a jump; a skipped sequence number, a frame without the bit or
        without a position, or a change of rate or channels ends one."""
        result = []
        current = None
        previous_index = None
        previous_recording = False
        for index in sorted(stem.frames):
            raw, position, nframes, word, rate, channels, arrival = stem.frames[index]
            contiguous = previous_index is not None and index == previous_index + 1
            recording = bool(word & BIT_RECORDING) and position >= 0
            if recording:
                continues = (
                    current is not None
                    and contiguous
                    and position == current["end"]
                    and rate == current["rate"]
                    and channels == current["channels"]
                )
                if continues:
                    current["end"] = position + nframes
                    current["frames"] += 1
                    current["lastMs"] = arrival
                    made_by = arrival - (position - current["start"]) * 1000 // max(rate, 1)
                    current["madeByMs"] = min(current["madeByMs"], made_by)
                else:
                    current = {
                        "start": position,
                        "end": position + nframes,
                        "frames": 1,
                        "rate": rate,
                        "channels": channels,
                        "firstMs": arrival,
                        "lastMs": arrival,
                        "madeByMs": arrival,
                        # The bit never went off since the previous stretch
                        # (a loop lap, or a jump while recording).
                        "followsOn": contiguous and previous_recording and bool(result),
                    }
                    result.append(current)
            else:
                current = None
            previous_recording = recording
            previous_index = index
        return result

    def take_for(self, stretch, previous_take):
        if stretch["followsOn"] and previous_take is not None:
            return previous_take
        best = None
        for take in self.takes_.values():
            if take.start_ms is None:
                continue
            if take.start_ms > stretch["lastMs"] + EDGE_SLACK_MS:
                continue
            if take.stop_ms is not None and take.stop_ms < stretch["madeByMs"] - EDGE_SLACK_MS:
                continue
            distance = abs(take.start_ms - stretch["madeByMs"])
            if best is None or distance < best[0]:
                best = (distance, take.take_id)
        return best[1] if best else None

    def summary(self):
        stems_out = []
        take_stems = {take_id: [] for take_id in self.takes_}
        unassigned = []
        for (owner, stem_id), stem in self.stems_.items():
            indices = sorted(stem.frames)
            missing = []
            if indices:
                for a, b in zip(indices, indices[1:]):
                    if b > a + 1 and len(missing) < MAX_LISTED_GAPS:
                        missing.append([stem.frames[a][0] + 1 & (SEQ_MOD - 1), stem.frames[b][0] - 1 & (SEQ_MOD - 1)])
            gaps = (indices[-1] - indices[0] + 1 - len(indices)) if indices else 0
            first = stem.frames[indices[0]] if indices else None
            stretches = self.stretches(stem)
            previous_take = None
            stretch_out = []
            for stretch in stretches:
                take_id = self.take_for(stretch, previous_take)
                previous_take = take_id
                entry = {
                    "start": stretch["start"],
                    "end": stretch["end"],
                    "frames": stretch["frames"],
                    "sampleRate": stretch["rate"],
                    "followsOn": stretch["followsOn"],
                    "take": take_id,
                }
                stretch_out.append(entry)
                if take_id is None:
                    unassigned.append(dict(entry, stemId=stem_id))
                else:
                    take_stems[take_id].append((stem_id, owner, entry))
            conn_names = [self.conns_[c].track_name for c in sorted(stem.conns) if self.conns_[c].track_name]
            stems_out.append(
                {
                    "stemId": stem_id,
                    "instanceUid": owner if UID.match(owner) else None,
                    "trackName": conn_names[-1] if conn_names else None,
                    "conns": sorted(stem.conns),
                    "frames": len(stem.frames),
                    "received": stem.received,
                    "duplicates": stem.duplicates,
                    "replayed": stem.replayed,
                    "replayFilled": stem.replay_filled,
                    "unsequenced": stem.unsequenced,
                    "notBooked": stem.not_booked,
                    "gaps": gaps,
                    "missing": missing,
                    "firstSeq": first[0] if first else None,
                    "lastSeq": stem.frames[indices[-1]][0] if indices else None,
                    "sampleRate": first[4] if first else None,
                    "channels": first[5] if first else None,
                    "samples": sum(stem.frames[i][2] for i in indices),
                    "recordingFrames": sum(1 for i in indices if stem.frames[i][3] & BIT_RECORDING),
                    "stretches": stretch_out,
                }
            )
        takes_out = []
        for take in sorted(self.takes_.values(), key=lambda t: (t.start_ms is None, t.start_ms or t.first_seen_ms)):
            per_stem = {}
            for stem_id, owner, entry in take_stems[take.take_id]:
                book = per_stem.setdefault(
                    stem_id,
                    {"instanceUid": owner if UID.match(owner) else None, "stretches": 0},
                )
                if book["stretches"] == 0:
                    book["firstRecordedSample"] = entry["start"]
                book["stretches"] += 1
                book["lastRecordedSample"] = entry["end"] - 1
                book["endSample"] = entry["end"]
            punch_at = take.punch.get("punchSamples")
            for book in per_stem.values():
                # The take's audio proper starts at the punch: after a count-in
                # flagged as recording the stretch starts earlier, at the roll.
                start = book["firstRecordedSample"]
                book["audioStartSample"] = (
                    punch_at if punch_at is not None and start <= punch_at < book["endSample"] else start
                )
            takes_out.append(
                {
                    "takeId": take.take_id,
                    "started": take.starts > 0,
                    "stopped": take.stops > 0,
                    "heartbeats": max(take.starts - 1, 0),
                    "stops": take.stops,
                    "stopsBeforeStart": take.stops_before_start,
                    "heartbeatsAfterStop": take.heartbeats_after_stop,
                    "anchorPending": take.anchor_pending,
                    "anchorRevisions": take.anchor_revisions,
                    "startMs": self.rel_ms(take.start_ms),
                    "stopMs": self.rel_ms(take.stop_ms),
                    "conns": sorted(take.conns),
                    "ownerConns": sorted(take.owner_conns),
                    "sampleRate": take.sample_rate,
                    "anchor": take.anchor,
                    "punch": take.punch,
                    "stems": per_stem,
                }
            )
        conns_out = []
        for conn in self.conns_.values():
            conns_out.append(
                {
                    "id": conn.conn_id,
                    "uid": conn.uid,
                    "trackName": conn.track_name,
                    "stemName": conn.stem_name,
                    "hellos": conn.hellos,
                    "heartbeats": conn.heartbeats,
                    "stemFrames": conn.stem_frames,
                    "stemIds": sorted(conn.stem_ids),
                    "open": not conn.closed,
                    "closeReason": conn.close_reason,
                }
            )
        return {
            "port": self.port_,
            "caps": self.caps_,
            "stopReason": self.stop_reason_,
            "connections": self.connections_accepted_,
            "connectionsRefused": self.connections_refused_,
            "redialsForced": self.redials_forced_,
            "bytesIn": self.bytes_in_,
            "messages": self.messages_,
            "cloudMessages": self.cloud_messages_,
            "badJson": self.bad_json_,
            "badHeaders": self.bad_headers_,
            "resyncBytes": self.resync_bytes_,
            "recProblems": self.rec_problems_,
            "stemsRefused": self.stems_refused_,
            "takesRefused": self.takes_refused_,
            "stemCount": len(self.stems_),
            "stems": stems_out,
            "takes": takes_out,
            "unassignedStretches": unassigned,
            "conns": conns_out,
        }


STOP_SIGNAL = [None]


def main():
    parser = argparse.ArgumentParser(description="A companion written from the bridge docs alone.")
    parser.add_argument("--port", type=int, default=9876, help="listen on 127.0.0.1:PORT (0: any free port)")
    parser.add_argument("--caps", default="stemSeq", help="capabilities for every ack (default stemSeq; none)")
    parser.add_argument("--idle-timeout", type=float, default=0, help="stop after this many seconds with no input")
    parser.add_argument(
        "--redial-after",
        type=float,
        default=None,
        help="close each instance's connection once, this many seconds after its first hello",
    )
    parser.add_argument("--no-stdin", dest="stdin", action="store_false", help="do not read commands")
    args = parser.parse_args()
    if not 0 <= args.port <= 65535:
        parser.error("--port must be 0 to 65535")

    def on_signal(number, _frame):
        STOP_SIGNAL[0] = signal.Signals(number).name

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    companion = Companion(args)
    try:
        result = companion.run()
    except OSError as error:
        log("cannot listen: %s" % error)
        return 1
    sys.stdout.write(json.dumps(result, separators=(",", ":")) + "\n")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
