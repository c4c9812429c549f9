#!/usr/bin/env python3
"""Reads a unified2 file and prints one line per record, written from the
record layouts alone (big-endian, no file header), so that the tests
compare what a program that knows only the format reads.

    unified2_reader.py FILE

Lines:
    EVENT length=52 sensor=0 id=I time=S.U sig=G:S:R class=C prio=P
        src=A dst=B sport=P dport=Q proto=R impact_flag=0xF impact=I blocked=B
    VLAN_EVENT length=60 (the event's fields) mpls=M vlan=V policy=P
    PACKET length=L sensor=0 event=I event_second=S time=S.U link=K caplen=C data=HEX
    TYPE=T length=L                         (any other record type)
A file that ends inside a record prints "truncated at OFFSET" and stops.
"""
import socket
import struct
import sys

HEADER = struct.Struct(">II")
EVENT = struct.Struct(">11I2H4B")
VLAN = struct.Struct(">I2H")
PACKET = struct.Struct(">7I")


def event_text(body):
    (sensor, event_id, sec, usec, sig, gen, rev, cls, prio, src, dst, sport, dport, proto,
     impact_flag, impact, blocked) = EVENT.unpack_from(body, 0)
    return (f"sensor={sensor} id={event_id} time={sec}.{usec} sig={gen}:{sig}:{rev} "
            f"class={cls} prio={prio} src={socket.inet_ntoa(struct.pack('>I', src))} "
            f"dst={socket.inet_ntoa(struct.pack('>I', dst))} sport={sport} dport={dport} "
            f"proto={proto} impact_flag=0x{impact_flag:x} impact={impact} blocked={blocked}")


def record_text(record_type, body):
    length = len(body)
    if record_type == 7 and length == EVENT.size:
        return f"EVENT length={length} {event_text(body)}"
    if record_type == 104 and length == EVENT.size + VLAN.size:
        mpls, vlan, policy = VLAN.unpack_from(body, EVENT.size)
        return f"VLAN_EVENT length={length} {event_text(body)} mpls={mpls} vlan={vlan} policy={policy}"
    if record_type == 2 and length >= PACKET.size:
        sensor, event_id, event_sec, sec, usec, link, caplen = PACKET.unpack_from(body, 0)
        data = body[PACKET.size:]
        return (f"PACKET length={length} sensor={sensor} event={event_id} "
                f"event_second={event_sec} time={sec}.{usec} link={link} caplen={caplen} "
                f"data={data.hex()}" + ("" if caplen == len(data) else " LENGTH_MISMATCH"))
    return f"TYPE={record_type} length={length}"


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    offset = 0
    lines = []
    while offset < len(data):
        if offset + HEADER.size > len(data):
            lines.append(f"truncated at {offset}")
            break
        record_type, length = HEADER.unpack_from(data, offset)
        end = offset + HEADER.size + length
        if end > len(data):
            lines.append(f"truncated at {offset}")
            break
        lines.append(record_text(record_type, data[offset + HEADER.size:end]))
        offset = end
    print("\n".join(lines))


if __name__ == "__main__":
    main()
