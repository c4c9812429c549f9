#!/usr/bin/env python3
"""Writes the example capture that `make demo` runs the engine over.

A short day on a small network: web requests (one of them asking for
/etc/passwd, one carrying a shell command), DNS lookups (one for a known bad
domain), pings, a telnet login as root and an SSH connection attempt from
the outside.  Frames are built here byte by byte and written through
libpcap's own dump functions (loaded with ctypes, so nothing beyond the
standard library and libpcap is needed).

usage: make_capture.py OUTPUT.pcap
"""

import ctypes
import ctypes.util
import struct
import sys

DLT_EN10MB = 1
SNAPLEN = 65535


class Timeval(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_usec", ctypes.c_long)]


class PcapPkthdr(ctypes.Structure):
    _fields_ = [("ts", Timeval), ("caplen", ctypes.c_uint32), ("len", ctypes.c_uint32)]


def load_libpcap():
    name = ctypes.util.find_library("pcap")
    if name is None:
        sys.exit("make_capture.py: libpcap not found (install libpcap-dev)")
    lib = ctypes.CDLL(name)
    lib.pcap_open_dead.restype = ctypes.c_void_p
    lib.pcap_open_dead.argtypes = [ctypes.c_int, ctypes.c_int]
    lib.pcap_dump_open.restype = ctypes.c_void_p
    lib.pcap_dump_open.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    lib.pcap_geterr.restype = ctypes.c_char_p
    lib.pcap_geterr.argtypes = [ctypes.c_void_p]
    lib.pcap_dump.argtypes = [ctypes.c_void_p, ctypes.POINTER(PcapPkthdr), ctypes.c_char_p]
    lib.pcap_dump_close.argtypes = [ctypes.c_void_p]
    lib.pcap_close.argtypes = [ctypes.c_void_p]
    return lib


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ip_bytes(dotted):
    return bytes(int(part) for part in dotted.split("."))


def ipv4(source, destination, protocol, body, ident):
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(body), ident, 0, 64, protocol, 0,
                         ip_bytes(source), ip_bytes(destination))
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + body


def pseudo_header(source, destination, protocol, length):
    return ip_bytes(source) + ip_bytes(destination) + struct.pack("!BBH", 0, protocol, length)


def tcp(source, destination, sport, dport, payload, flags=0x18, seq=1000):
    header = struct.pack("!HHIIBBHHH", sport, dport, seq, 1, 5 << 4, flags, 65535, 0, 0)
    segment = header + payload
    value = checksum(pseudo_header(source, destination, 6, len(segment)) + segment)
    return segment[:16] + struct.pack("!H", value) + segment[18:]


def udp(source, destination, sport, dport, payload):
    datagram = struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload
    value = checksum(pseudo_header(source, destination, 17, len(datagram)) + datagram) or 0xFFFF
    return datagram[:6] + struct.pack("!H", value) + datagram[8:]


def icmp_echo(ident, sequence, payload):
    message = struct.pack("!BBHHH", 8, 0, 0, ident, sequence) + payload
    return message[:2] + struct.pack("!H", checksum(message)) + message[4:]


def ethernet(packet):
    return b"\x00\x11\x22\x33\x44\x55" + b"\x00\x66\x77\x88\x99\xaa" + b"\x08\x00" + packet


def dns_query(ident, name):
    labels = b"".join(bytes([len(part)]) + part.encode() for part in name.split("."))
    return struct.pack("!HHHHHH", ident, 0x0100, 1, 0, 0, 0) + labels + b"\0" + struct.pack("!HH", 1, 1)


def http_get(path):
    return ("GET %s HTTP/1.1\r\nHost: intranet.example\r\nUser-Agent: demo\r\n\r\n" % path).encode()


def frames():
    """(label, frame) pairs in capture order."""
    client, server, dns, outside = "192.168.1.10", "192.168.1.20", "192.168.1.1", "203.0.113.66"
    ident = iter(range(1, 1000))
    yield ethernet(ipv4(client, server, 6, tcp(client, server, 40000, 80, http_get("/index.html")), next(ident)))
    yield ethernet(ipv4(client, dns, 17, udp(client, dns, 5353, 53, dns_query(1, "intranet.example")), next(ident)))
    yield ethernet(ipv4(client, server, 6, tcp(client, server, 40001, 80, http_get("/../../etc/passwd")), next(ident)))
    yield ethernet(ipv4(client, server, 1, icmp_echo(7, 1, b"ping from the demo"), next(ident)))
    yield ethernet(ipv4(client, dns, 17, udp(client, dns, 5353, 53, dns_query(2, "malware.example")), next(ident)))
    yield ethernet(ipv4(outside, server, 6, tcp(outside, server, 51000, 22, b"", flags=0x02), next(ident)))
    yield ethernet(ipv4(client, server, 6, tcp(client, server, 40002, 23, b"login: root\r\n"), next(ident)))
    yield ethernet(ipv4(client, server, 6, tcp(client, server, 40003, 80, http_get("/cgi-bin/run?cmd=/bin/sh")),
                        next(ident)))
    yield ethernet(ipv4(server, client, 1, icmp_echo(7, 2, b"ping back"), next(ident)))
    yield ethernet(ipv4(client, server, 6, tcp(client, server, 40004, 80, http_get("/about.html")), next(ident)))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    lib = load_libpcap()
    handle = lib.pcap_open_dead(DLT_EN10MB, SNAPLEN)
    if not handle:
        sys.exit("make_capture.py: pcap_open_dead failed")
    dumper = lib.pcap_dump_open(handle, sys.argv[1].encode())
    if not dumper:
        sys.exit("make_capture.py: pcap_dump_open: %s" % lib.pcap_geterr(handle).decode())
    for number, frame in enumerate(frames()):
        header = PcapPkthdr(Timeval(1767225600 + number, 0), len(frame), len(frame))
        lib.pcap_dump(dumper, ctypes.byref(header), frame)
    lib.pcap_dump_close(dumper)
    lib.pcap_close(handle)


if __name__ == "__main__":
    main()
