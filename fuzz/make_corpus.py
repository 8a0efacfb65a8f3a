#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/: small maps of every kind, valid ones and
the damaged shapes the converters must refuse. Run it again after changing a seed; the files it
writes are committed."""

import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

MISSION_MAGIC = 0x13534D42
HEADER = 616
RECORD = 172


def mission(name, ids, counts=None, skip_e=0, skip_f=0, records=None):
    """A .bms with the given name and record ids (all counted in A unless counts are given)."""
    b = bytearray(HEADER + skip_e + skip_f + RECORD * len(ids))
    struct.pack_into("<I", b, 0, MISSION_MAGIC)
    raw = name.encode("cp1252")[:32]
    b[4:4 + len(raw)] = raw
    if counts is None:
        counts = [len(ids), 0, 0, 0]
    struct.pack_into("<4i", b, 164, *counts)
    struct.pack_into("<HH", b, 578, skip_e, 0)
    struct.pack_into("<H", b, 582, skip_f)
    at = HEADER + skip_e + skip_f
    for i, type_id in enumerate(ids):
        r = at + RECORD * i
        b[r + 4:r + RECORD] = bytes((i + k) & 0xFF for k in range(4, RECORD))
        struct.pack_into("<i", b, r, type_id)
    return bytes(b if records is None else b[:at + RECORD * records])


PROJECT = """<?xml version="1.0" encoding="ISO-8859-1"?>
<NILE_PROJECT>
\t<MISSION_NAME>Desert{Storm}~</MISSION_NAME>
\t<DESIGNER_NAME>M\xfcller & S\xf6hne</DESIGNER_NAME>
\t<MAP>
\t\t<AREA>
\t\t\t<CORNER1>0 0 0</CORNER2>
\t\t\t<CORNER2>10 10 0</corner1>
\t\t</AREA>
\t</MAP>
\t<OBJECT>
\t\t<TYPE_ID>1292</TYPE_ID>
\t\t<POS>1 2 3</POS>
\t</OBJECT>
\t<OBJECT>
\t\t<TYPE_ID>2010</TYPE_ID>
\t</OBJECT>
\t<OBJECT>
\t\t<TYPE_ID>1106</TYPE_ID>
\t\t<INNER><TYPE_ID>1107</TYPE_ID></INNER>
\t</OBJECT>
\t<EVENTS>
\t\t<EVENT>
\t\t\t<VALUE>Hallo|Welt</VALUE>
\t\t\t<VALUE>Fine</VALUE>
\t\t</EVENT>
\t</EVENTS>
\t<VALUE>after|events</VALUE>
</NILE_PROJECT>
"""

PROJECT_UTF8 = """<?xml version="1.0"?>
<NILE_PROJECT>
<MISSION_NAME></MISSION_NAME>
<OBJECT><TYPE_ID>4356</TYPE_ID></OBJECT>
<OBJECT><TYPE_ID>-89380</TYPE_ID></OBJECT>
<NOTE>caf\u00e9 &amp; cr\u00e8me</NOTE>
</NILE_PROJECT>
"""

PROJECT_DOCTYPE = """<?xml version="1.0" encoding="windows-1252"?>
<!DOCTYPE NILE_PROJECT [
<!ENTITY name "Oasis">
<!ENTITY ext SYSTEM "file:///etc/hostname">
]>
<NILE_PROJECT>
<MISSION_NAME>&name;</MISSION_NAME>
<OBJECT><TYPE_ID>1106</TYPE_ID><X>&ext;</X></OBJECT>
</NILE_PROJECT>
"""

PROJECT_CONVERTED = """<NILE_PROJECT>
<MISSION_NAME>KW_Desert</MISSION_NAME>
</NILE_PROJECT>
"""

PROJECT_FOREIGN = """<NILE_PROJECT>
<MISSION_NAME>Foreign</MISSION_NAME>
<OBJECT><TYPE_ID>1107</TYPE_ID></OBJECT>
<OBJECT><TYPE_ID> 1106</TYPE_ID></OBJECT>
</NILE_PROJECT>
"""

PROJECT_BROKEN = """<NILE_PROJECT>
<MISSION_NAME><B>x</B></MISSION_NAME>
<OBJECT><TYPE_ID>1106</TYPE_ID>
</NILE_PROJECT>
"""


def cp(text, encoding="cp1252"):
    """The text with CR LF line breaks, in the given encoding."""
    return text.replace("\n", "\r\n").encode(encoding)


def packed_v1(text, name="Desert Storm", size=None, keep_adler=False):
    header = bytearray(524)
    struct.pack_into("<III", header, 0, 0x4E505A31, len(text) if size is None else size, 0xA1B2C3D4)
    raw = name.encode("cp1252")[:32]
    header[12:12 + len(raw)] = raw
    for i in range(44, 524):
        header[i] = i & 0xFF
    stream = zlib.compress(text)
    return bytes(header) + (stream if keep_adler else stream[:-4] + b"\0\0\0\0")


def packed_v0(text, size=None):
    header = struct.pack("<III", 0x4E505A30, len(text) if size is None else size, 0x01020304)
    return header + zlib.compress(text)


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    missions = {
        "valid.bms": mission("Oasis", [1292, 1106, 1292, 2010, -89380, 0, 4356], [2, 2, 2, 1], 3, 5),
        "no-records.bms": mission(" Desert Storm ", [], [0, 0, 0, 0]),
        "negative-count.bms": mission("Neg", [1106], [-1, 0, 0, 0]),
        "converted.bms": mission("KW_Oasis", [1106]),
        "foreign-id.bms": mission("Foreign", [1106, 1107]),
        "truncated-records.bms": mission("Short", [1106, 1106, 1106], records=1),
        "long-name.bms": mission("n" * 32, [1170]),
        "magic-only.bms": struct.pack("<I", MISSION_MAGIC),
    }
    for name, data in missions.items():
        write("fuzz_mission", name, data)

    text = cp(PROJECT)
    small = cp(PROJECT_CONVERTED)
    containers = {
        "plain.npj": text,
        "v1.npz": packed_v1(text),
        "v1-with-adler.npz": packed_v1(small, keep_adler=True),
        "v1-size-larger.npz": packed_v1(small, size=len(small) + 100),
        "v1-size-smaller.npz": packed_v1(small, size=10),
        "v1-empty-payload.npz": packed_v1(b"", size=0)[:524] + b"\0\0\0\0",
        "v0.npz": packed_v0(small),
        "v0-bad-stream.npz": struct.pack("<III", 0x4E505A30, 50, 0) + b"\x78\x9c\xff\xff\xff" + b"\0" * 4,
        "short.npz": b"1ZP",
    }
    for name, data in containers.items():
        write("fuzz_container", name, data)

    for name, body in {"full.npj": PROJECT, "utf8.npj": PROJECT_UTF8,
                       "doctype.npj": PROJECT_DOCTYPE, "broken.npj": PROJECT_BROKEN}.items():
        write("fuzz_normalize", name, cp(body, "utf-8" if body is PROJECT_UTF8 else "cp1252"))

    projects = {
        "full.npj": cp(PROJECT),
        "utf8.npj": cp(PROJECT_UTF8, "utf-8"),
        "doctype.npj": cp(PROJECT_DOCTYPE),
        "converted.npj": cp(PROJECT_CONVERTED),
        "foreign.npj": cp(PROJECT_FOREIGN),
        "broken.npj": cp(PROJECT_BROKEN),
        "full-v1.npz": packed_v1(cp(PROJECT)),
        "utf8-v0.npz": packed_v0(cp(PROJECT_UTF8, "utf-8")),
    }
    for name, data in projects.items():
        write("fuzz_project", name, data)

    # The document layers meet markup a map never holds but a text may: a DTD with entities,
    # CDATA, xml:space, namespaces, other encodings.
    layers = {
        "full.npj": cp(PROJECT),
        "utf8.npj": cp(PROJECT_UTF8, "utf-8"),
        "doctype.npj": cp(PROJECT_DOCTYPE),
        "entities.xml": b'<!DOCTYPE R [<!ELEMENT R (#PCDATA|A)*><!ATTLIST A d CDATA "v">'
                        b'<!ENTITY e "v"><!ENTITY t "<A> </A>">]>\r\n<R>\r\n  <A a="&e;&amp;">'
                        b' &e; </A>\r\n  &t;<![CDATA[ ]]>  <![CDATA[x]]>\r\n</R>',
        "space.xml": b'<R xmlns:p="u"><p:A xml:space="preserve">  <B/>  <!--c-->  </p:A>'
                     b'<?pi d?><O><TYPE_ID>1</TYPE_ID></O></R>',
        "latin1.xml": b'<?xml version="1.0" encoding="ISO-8859-1"?><R><MISSION_NAME>Se\xf1or'
                      b'</MISSION_NAME><A b="\xe9">&#8364;</A></R>',
        "utf16.xml": "<?xml version=\"1.0\" encoding=\"UTF-16\"?><R><MISSION_NAME>x"
                     "</MISSION_NAME></R>".encode("utf-16"),
    }
    for name, data in layers.items():
        write("fuzz_xml_layers", name, data)


if __name__ == "__main__":
    main()
