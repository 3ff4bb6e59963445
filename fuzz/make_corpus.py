#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (run from this folder; the files are committed)."""
import os
import plistlib
import struct

def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)

P = "corpus/plist_reader"
hive = {
    "HKEY_CURRENT_USER.SOFTWARE.@": "@Invalid()",
    "HKEY_CURRENT_USER.SOFTWARE.NAME": "C:\\Users & <me>",
    "HKEY_CURRENT_USER.SOFTWARE.COUNT": 7,
    "HKEY_CURRENT_USER.SOFTWARE.BIG": 2**40,
    "HKEY_CURRENT_USER.SOFTWARE.NEG": -5,
    "HKEY_CURRENT_USER.SOFTWARE.REAL": 0.5,
    "HKEY_CURRENT_USER.SOFTWARE.YES": True,
    "HKEY_CURRENT_USER.SOFTWARE.BLOB": b"\x00\x01\x02\xff",
    "HKEY_CURRENT_USER.SOFTWARE.ATTEXT": "@@home",
    "HKEY_CURRENT_USER.SOFTWARE.LIST": ["a", "b"],
    "HKEY_CURRENT_USER.SOFTWARE.MIXED": ["a", 1],
    "HKEY_CURRENT_USER.SOFTWARE.MAP": {"x": 1, "y": {"z": "w"}},
    "HKEY_CURRENT_USER.SOFTWARE.UNI": "Gr\u00fc\u00dfe \u4e2d \U0001F600",
    "HKEY_CURRENT_USER.SOFTWARE.QWORD": b"@Variant(\x00\x00\x00\x05\xc3\xbf\xc3\xbf\xc3\xbf\xc3\xbf\xc3\xbf\xc3\xbf\xc3\xbf\xc3\xbf)",
}
xml = plistlib.dumps(hive, fmt=plistlib.FMT_XML)
binary = plistlib.dumps(hive, fmt=plistlib.FMT_BINARY)
write(P, "valid.xml", xml)
write(P, "valid.bplist", binary)
write(P, "empty-dict.xml", b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict/>\n</plist>\n')
write(P, "empty-dict.bplist", plistlib.dumps({}, fmt=plistlib.FMT_BINARY))
for cut in (10, len(xml) // 2, len(xml) - 10):
    write(P, "truncated-%d.xml" % cut, xml[:cut])
for cut in (8, 20, len(binary) // 2, len(binary) - 5):
    write(P, "truncated-%d.bplist" % cut, binary[:cut])
write(P, "array-top.xml", plistlib.dumps([1, 2], fmt=plistlib.FMT_XML))
write(P, "array-top.bplist", plistlib.dumps([1, 2], fmt=plistlib.FMT_BINARY))
write(P, "string-top.xml", b"<plist><string>x</string></plist>")
write(P, "deep-600.xml", b"<plist><dict><key>k</key>" + b"<array>" * 600 + b"</array>" * 600 + b"</dict></plist>")
write(P, "deep-500.xml", b"<plist><dict><key>k</key>" + b"<array>" * 500 + b"</array>" * 500 + b"</dict></plist>")
write(P, "bad-integer.xml", b"<plist><dict><key>k</key><integer>99999999999999999999</integer></dict></plist>")
write(P, "hex-integer.xml", b"<plist><dict><key>k</key><integer>0x7fffffff</integer></dict></plist>")
write(P, "bad-utf8.xml", b"<plist><dict><key>k</key><string>\xc3\x28</string></dict></plist>")
write(P, "cdata-entities.xml", b"<plist><dict><key>a&amp;b</key><string><![CDATA[<x>]]>&#x41;\r\n</string></dict></plist>")
write(P, "dates.xml", b"<plist><dict><key>d</key><date>2024-02-29T13:14:15Z</date><key>e</key><date>2024-02-30T13:14:15Z</date></dict></plist>")
write(P, "reals.xml", b"<plist><dict><key>a</key><real>nan</real><key>b</key><real>-infinity</real><key>c</key><real>1e308</real></dict></plist>")
write(P, "at-forms.xml", b"<plist><dict><key>a</key><string>@ByteArray(x)</string><key>b</key><string>@String(y)</string>"
      b"<key>c</key><string>@Variant(\x00\x00\x00\x02\x00\x00\x00\x07)</string><key>d</key><string>@Variant(\x00\x00\x00\x09)</string></dict></plist>")

def bplist(objects, top=0, ref=1, off=2):
    out = bytearray(b"bplist00")
    offsets = []
    for o in objects:
        offsets.append(len(out))
        out += o
    table = len(out)
    for o in offsets:
        out += o.to_bytes(off, "big")
    out += bytes(6) + bytes([off, ref]) + struct.pack(">QQQ", len(objects), top, table)
    return bytes(out)

write(P, "cycle.bplist", bplist([b"\xD1\x01\x02", b"\x51k", b"\xA1\x02"]))
write(P, "huge-count.bplist", bplist([b"\xD1\x01\x02", b"\x51k", b"\xAF\x13\xff\xff\xff\xff\xff\xff\xff\xff"]))
write(P, "offset-past-end.bplist", bplist([b"\xD1\x01\x02", b"\x51k", b"\x09"])[:-33] + b"\xf0" + bytes(32))
shared = [b"\xD1\x00\x01\x00\x02", b"\x51k"] + [b"\xA2" + (3 + i).to_bytes(2, "big") * 2 for i in range(40)] + [b"\x09"]
write(P, "shared-containers.bplist", bplist(shared, ref=2))
write(P, "sixteen-byte-int.bplist", bplist([b"\xD1\x01\x02", b"\x51k", b"\x14" + bytes(8) + b"\xff" * 8]))

V = "corpus/value_encoding"
def value_case(name, vtype, read_size, vname, data):
    write(V, name, struct.pack("<III", vtype, read_size, len(vname)) + vname + data)
value_case("sz", 1, 64, b"ABC", "hello".encode("utf-32-le") + bytes(4))
value_case("sz-small-buffer", 1, 7, b"A", "hello".encode("utf-32-le"))
value_case("expand", 2, 40, b"", "%USERHOME%/x".encode("utf-32-le"))
value_case("binary", 3, 3, b"B", b"\x01\x02\x03\x04")
value_case("binary-empty", 3, 0, b"B", b"")
value_case("dword", 4, 4, b"D", b"\x01\x00\x00\x00")
value_case("dword-8", 4, 3, b"D", b"\x01\x00\x00\x00\x00\x00\x00\x80")
value_case("qword", 11, 8, b"Q", b"\xff" * 8)
value_case("qword-long", 11, 16, b"Q", b"\xff" * 12)
value_case("multi-sz", 7, 16, b"M", b"a\x00\x00\x00")
value_case("none", 0, 16, b"", b"")

A = "corpus/api_sequence"
import random
rng = random.Random(7)
# create, set, query, enumerate, close, close again, terminate, isolate...
write(A, "create-set-query", bytes([1, 1, 0, 2, 3, 2, 2, 1, 4, 1, 0, 0, 0, 7, 3, 2, 7, 3, 3, 7, 2, 2]))
write(A, "enumerate-huge-index", bytes([1, 1, 0, 2, 3, 4, 2, 1, 0xff, 0xff, 0xff, 0xff, 5, 0]))
write(A, "close-twice", bytes([1, 1, 0, 2, 1, 7, 2, 7, 2, 3, 2, 1, 7, 16, 7, 2]))
write(A, "terminate-then-use", bytes([1, 1, 0, 2, 1, 14, 3, 2, 1, 7, 16, 7, 2, 1, 1, 0, 3, 1]))
write(A, "isolate", bytes([1, 1, 0, 2, 1, 15, 1, 1, 2, 2, 4, 4, 9, 9, 9, 9, 7, 2]))
write(A, "ansi-and-tree", bytes([1, 1, 0, 2, 1, 9, 2, 3, 1, 5, 2, 11, 2, 1, 11, 2, 0, 2]))
write(A, "garbage-handles", bytes([12, 2, 1, 2, 3, 4, 5, 3, 2, 1, 2, 3, 7, 2, 6, 2, 1]))
for i in range(8):
    write(A, "random-%d" % i, bytes(rng.randrange(256) for _ in range(200)))
# REG_MULTI_SZ: create HKCU\A, set "a","b" with every terminator, query it into 40 bytes, enumerate.
multi = b"a\0\0\0" + b"\0" * 4 + b"b\0\0\0" + b"\0" * 12
write(A, "multi-sz-set-query", bytes([1, 1, 0, 2, 1, 0, 2, 2, 7, 24]) + multi + bytes([0, 1, 3, 2, 40, 7, 1, 4, 2, 0, 0, 8, 0]))
# The classes view: create through HKEY_CLASSES_ROOT, set, query, copy and delete there.
write(A, "classes-root", bytes([1, 1, 3, 2, 6, 0, 2, 2, 1, 8]) + b"x\0\0\0\0\0\0\0" +
      bytes([0, 6, 21, 1, 3, 40, 7, 0, 18, 1, 3, 2, 1, 0, 6, 22, 1, 3, 2, 2]))
# Each further entry point and shell helper in turn, on live, root and garbage handles.
write(A, "further-entry-points", bytes([1, 1, 0, 2, 3, 0, 16, 0, 2, 1, 16, 0, 1, 3, 0, 2, 17, 0, 2, 1, 40, 7,
                                        18, 0, 2, 3, 0, 1, 1, 19, 0, 2, 0, 0, 3, 6, 19, 0, 2, 1, 1, 20, 2, 64, 7, 0, 1,
                                        21, 0, 2, 1, 60, 7, 22, 0, 2, 4, 4, 23, 2, 0, 3, 12, 0, 23, 2, 0, 3, 12, 2]))
write(A, "further-on-garbage", bytes([12, 5, 0x5a, 0x5a, 0x5a, 0x50, 0, 16, 0, 5, 1, 3, 12, 4, 17, 0, 5, 1, 9, 7,
                                      18, 0, 5, 5, 0, 2, 19, 0, 5, 0, 1, 1, 20, 5, 33, 7, 1, 1, 21, 0, 5, 1, 33, 7,
                                      22, 0, 5, 1, 3, 23, 5, 0, 5, 7, 2]))
# Hive files: create HKCU\Software\Vendor with a value, read its security, save it, load the
# file as an application hive, write through it and flush, restore the key from the file and from
# bytes that are no hive, close, and ask a root about reflection.
write(A, "hive-files", bytes([1, 1, 0, 2, 3, 0, 2, 2, 4, 4, 7, 0, 0, 0, 0, 1, 24, 0, 2, 32, 0x31, 1,
                              25, 0, 2, 0, 0xC0, 26, 0, 0x83, 3, 1, 0, 3, 4, 1, 0,
                              2, 4, 1, 8]) + b"x\0\0\0\0\0\0\0" +
      bytes([0, 1, 10, 4, 25, 0, 2, 0, 4, 8, 25, 0, 2, 4, 5, 6]) + b"garbag" +
      bytes([0, 7, 3, 24, 1, 0, 8, 0x12]))
for i in range(4):
    ops = bytearray()
    while len(ops) < 240:
        ops.append(rng.randrange(16, 24) if rng.random() < 0.5 else rng.randrange(0, 4))
        ops += bytes(rng.randrange(256) for _ in range(rng.randrange(2, 8)))
    write(A, "random-further-%d" % i, bytes(ops))

R = "corpus/reg_import"
def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")
V5 = "Windows Registry Editor Version 5.00\r\n\r\n"
write(R, "values-of-every-type", utf16(V5 +
      "[HKEY_CURRENT_USER\\Software\\Seed\\New]\r\n@=\"top\"\r\n\"S\"=\"a\\\\b \\\"q\\\"\"\r\n"
      "\"N\"=dword:0000002a\r\n\"Q\"=hex(b):01,02,03,04,05,06,07,08\r\n\"B\"=hex:00,ff,\\\r\n  10\r\n"
      "\"E\"=hex(2):25,00,41,00,25,00,00,00\r\n\"Lines\"=\"one\\ntwo\\r\\n\"\r\n"))
write(R, "deletions", utf16(V5 +
      "[-HKEY_CURRENT_USER\\Software\\Seed\\Sub]\r\n[HKEY_CURRENT_USER\\Software\\Seed]\r\n\"B\"=-\r\n\"D\"=-\r\n"
      "[HKEY_CURRENT_USER\\Software\\Seed\\Sub\\Again]\r\n\"X\"=\"1\"\r\n"))
write(R, "separators", utf16(V5 + "[HKEY_CURRENT_USER]\r\n\"/\"=-\r\n[-HKEY_CURRENT_USER\\/\\]\r\n"
      "[HKEY_CURRENT_USER\\Software\\\\Seed//x]\r\n\"a\\\\b\"=\"sub\"\r\n\"c/d\"=\"slash\"\r\n"))
write(R, "nul-in-names", utf16(V5 + "[HKEY_CURRENT_USER\\Software\\Seed]\r\n\"A\x00B\"=\"x\"\r\n") +
      utf16("[-HKEY_CURRENT_USER\\Software\\Seed\\\x00]\r\n"))
write(R, "unsupported-types", b"\x01" + b"REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Seed]\n\"Z\"=hex(0):\n"
      b"\"R\"=hex(8):01,02\n\"M\"=hex(7):61,00,00,00\n\"K\"=\"kept\"\n")
write(R, "regedit4-ansi", b"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Seed]\r\n\"Cafe\"=\"caf\xe9 \x80\"\r\n"
      b"\"E\"=hex(2):25,e9,25,00\r\n")
write(R, "machine-hive", utf16(V5 + "[HKEY_CURRENT_USER\\Software\\Seed\\Before]\r\n\"V\"=\"1\"\r\n"
      "[HKEY_LOCAL_MACHINE\\Software]\r\n\"M\"=-\r\n"))
write(R, "odd-utf16", utf16(V5 + "[HKEY_CURRENT_USER\\Software\\Seed]\r\n") + b"x")
write(R, "malformed", b"REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Seed\n\"S\"=\"open\n\"D\"=dword:123456789\n")
