#!/usr/bin/env python3
"""Back Orifice datagrams for the detection tests, made from the protocol's
published constants alone: the 8-byte magic, the little-endian length and
packet id, the type byte and the data, enciphered with the keystream of the
linear congruential generator state' = state * 214013 + 2531011 (each
keystream byte is bits 16 to 23 of the new state; the state starts at the
16-bit key).

    bo_datagrams.py --check    checks the generator against its published
                               first outputs for key 1 and prints "ok"
    bo_datagrams.py            reads lines "KEY LENGTH PACKET_ID TYPE DATA_HEX"
                               (DATA_HEX "-" for no data) and prints the
                               enciphered datagram of each as hex
"""
import struct
import sys

MAGIC = b"*!*QWTY?"
MULTIPLIER = 214013
INCREMENT = 2531011
KEY_1_FIRST_BYTES = bytes([0x29, 0x23, 0xBE, 0x84])


def keystream(key):
    state = key
    while True:
        state = (state * MULTIPLIER + INCREMENT) & 0xFFFFFFFF
        yield (state >> 16) & 0xFF


def encipher(key, plain):
    return bytes(byte ^ k for byte, k in zip(plain, keystream(key)))


def datagram(key, length, packet_id, type_byte, data):
    plain = MAGIC + struct.pack("<II", length, packet_id) + bytes([type_byte]) + data
    return encipher(key, plain)


def main():
    if sys.argv[1:] == ["--check"]:
        stream = keystream(1)
        first = bytes(next(stream) for _ in KEY_1_FIRST_BYTES)
        if first != KEY_1_FIRST_BYTES:
            sys.exit("key 1 gives %s, not %s" % (first.hex(), KEY_1_FIRST_BYTES.hex()))
        print("ok")
        return
    for line in sys.stdin:
        fields = line.split()
        if not fields:
            continue
        key, length, packet_id, type_byte = (int(f, 0) for f in fields[:4])
        data = b"" if fields[4] == "-" else bytes.fromhex(fields[4])
        print(datagram(key, length, packet_id, type_byte, data).hex())


if __name__ == "__main__":
    main()
