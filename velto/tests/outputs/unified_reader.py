#!/usr/bin/env python3
"""Reads a legacy unified file (log, alert or combined) and prints one line
for its header and one per record, written from the record layouts alone
(host byte order, little-endian on the target), so that the tests compare
what a program that knows only the format reads.

    unified_reader.py log|alert|unified FILE

Lines:
    log magic=dead1080 version=1.2 tz=T sigfigs=S snaplen=N link=L
    alert magic=dead4137 version=1.81 tz=T
    unified magic=2dac5ceb flags=F
    type=1 length=64                        (combined files: before each record)
    LOG EVENT flags=0xF time=S.U caplen=C len=W data=HEX
    ALERT EVENT time=S.U src=A dst=B sport=P dport=Q proto=R flags=0xF
where EVENT is "G:S:R class=C prio=P id=I ref=F reftime=S.U".  A file that
ends inside a record prints "truncated at OFFSET" and stops.
"""
import socket
import struct
import sys

EVENT = struct.Struct("<9I")  # generator, signature, revision, class, priority, id, ref, ref s, ref us
LOG_RECORD = struct.Struct("<5I")  # flags, seconds, microseconds, caplen, wire length
ALERT_RECORD = struct.Struct("<4I2H2I")  # seconds, micros, src, dst, sport, dport, proto, flags


def event_text(data, offset):
    g, s, r, c, p, i, ref, rs, ru = EVENT.unpack_from(data, offset)
    return f"{g}:{s}:{r} class={c} prio={p} id={i} ref={ref} reftime={rs}.{ru}"


def address(value):
    return socket.inet_ntoa(struct.pack(">I", value))


def log_record(data, offset, out):
    """Returns the offset after the record, or None when it is cut short."""
    if offset + 56 > len(data):
        return None
    flags, sec, usec, caplen, wire = LOG_RECORD.unpack_from(data, offset + 36)
    end = offset + 56 + caplen
    if end > len(data):
        return None
    out.append(f"LOG {event_text(data, offset)} flags=0x{flags:x} time={sec}.{usec} "
               f"caplen={caplen} len={wire} data={data[offset + 56:end].hex()}")
    return end


def alert_record(data, offset, out):
    if offset + 64 > len(data):
        return None
    sec, usec, src, dst, sport, dport, proto, flags = ALERT_RECORD.unpack_from(data, offset + 36)
    out.append(f"ALERT {event_text(data, offset)} time={sec}.{usec} src={address(src)} "
               f"dst={address(dst)} sport={sport} dport={dport} proto={proto} flags=0x{flags:x}")
    return offset + 64


def read(kind, data):
    out = []
    if kind == "log":
        magic, major, minor, tz, sigfigs, snaplen, link = struct.unpack_from("<IHHiIII", data, 0)
        out.append(f"log magic={magic:x} version={major}.{minor} tz={tz} sigfigs={sigfigs} "
                   f"snaplen={snaplen} link={link}")
        offset, step = 24, log_record
    elif kind == "alert":
        magic, major, minor, tz = struct.unpack_from("<IIIi", data, 0)
        out.append(f"alert magic={magic:x} version={major}.{minor} tz={tz}")
        offset, step = 16, alert_record
    else:
        magic, flags = struct.unpack_from("<II", data, 0)
        out.append(f"unified magic={magic:x} flags={flags}")
        offset, step = 8, None
    while offset < len(data):
        start = offset
        if step is None:
            if offset + 8 > len(data):
                offset = None
            else:
                record_type, length = struct.unpack_from("<II", data, offset)
                out.append(f"type={record_type} length={length}")
                reader = {1: alert_record, 2: log_record}.get(record_type)
                offset = reader(data, offset + 8, out) if reader else None
        else:
            offset = step(data, offset, out)
        if offset is None:
            out.append(f"truncated at {start}")
            break
    return out


def main():
    kind, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    print("\n".join(read(kind, data)))


if __name__ == "__main__":
    main()
