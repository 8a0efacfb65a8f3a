#!/usr/bin/env python3
"""Writes the inputs that compare_outputs.py runs two builds of velmora-cli over.

  diff_corpus.py OUT_DIR [--cli VELMORA_CLI] [--bench-generate VELMORA_BENCH_GENERATE]

Every folder OUT_DIR/<case>/ holds the files of one run and `args`, the run's command-line
arguments (one a line, relative to the folder). The cases cover missions and plain and packed
projects of every shape the converters treat apart: refusals, damaged and truncated files, text
encodings, the XML constructs the parser keeps or drops, names at the shortening limits, side files,
and batches with failures, repeats and outputs reused as inputs. With --cli, packed projects are
added whose converted text lands on and around the deflate block edges (the CLI is run to learn how
much the conversion adds to a text); with --bench-generate, the benchmark's large maps."""
import argparse, itertools, os, random, shutil, struct, subprocess, sys, tempfile, zlib

ap = argparse.ArgumentParser()
ap.add_argument("out")
ap.add_argument("--cli", help="a velmora-cli to place the block-edge cases with")
ap.add_argument("--bench-generate", help="velmora_bench_generate, for the large maps")
ARGS = ap.parse_args()
for tool in ("cli", "bench_generate"):
    if getattr(ARGS, tool):
        setattr(ARGS, tool, os.path.abspath(getattr(ARGS, tool)))
CASES = ARGS.out
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
R = random.Random(12345)

def case(name, files, args=None, links=None, dirs=None, modes=None):
    d = os.path.join(CASES, name)
    if os.path.exists(d):
        shutil.rmtree(d)
    os.makedirs(d)
    for fn, data in files.items():
        p = os.path.join(d, fn)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
    for sub in dirs or []:
        os.makedirs(os.path.join(d, sub), exist_ok=True)
    for src, dst in (links or {}).items():
        os.symlink(dst, os.path.join(d, src))
    for fn, m in (modes or {}).items():
        os.chmod(os.path.join(d, fn), m)
    if args is None:
        args = [fn for fn in files if not fn.lower().endswith((".wac", ".bin", ".til"))]
    # Names may hold bytes that are not UTF-8 (written as surrogate escapes).
    with open(os.path.join(d, "args"), "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(args) + "\n")

# ---------------------------------------------------------------- missions
MAGIC = 0x13534D42
def mission(name=b"Desert Storm", ids=(1106,), counts=None, e=0, f=0, records=None, fill=None,
            magic=MAGIC, cut=None):
    n = len(ids)
    b = bytearray(616 + e + f + 172 * n)
    rnd = random.Random(len(ids) * 7 + e + f)
    for i in range(len(b)):
        b[i] = rnd.randrange(256) if fill is None else fill
    struct.pack_into("<I", b, 0, magic)
    b[4:36] = b"\0" * 32
    b[4:4 + min(32, len(name))] = name[:32]
    if counts is None:
        counts = [n, 0, 0, 0]
    struct.pack_into("<4i", b, 164, *counts)
    struct.pack_into("<H", b, 578, e)
    struct.pack_into("<H", b, 582, f)
    at = 616 + e + f
    for i, t in enumerate(ids):
        struct.pack_into("<i", b, at + 172 * i, t)
    b = bytes(b)
    if records is not None:
        b = b[:at + 172 * records]
    if cut is not None:
        b = b[:cut]
    return b

# ---------------------------------------------------------------- projects
def proj(body, enc='ISO-8859-1', decl=True, nl=b"\r\n", name=b"Desert Storm", extra_top=b"",
         designer=b"Joerg", events=b""):
    lines = []
    if decl is True:
        lines.append(b'<?xml version="1.0" encoding="' + enc.encode() + b'"?>')
    elif decl:
        lines.append(decl)
    if extra_top:
        lines.append(extra_top)
    lines.append(b"<NILE_PROJECT>")
    if name is not None:
        lines.append(b"\t<MISSION_NAME>" + name + b"</MISSION_NAME>")
    if designer is not None:
        lines.append(b"\t<DESIGNER_NAME>" + designer + b"</DESIGNER_NAME>")
    lines.append(body)
    if events:
        lines.append(events)
    lines.append(b"</NILE_PROJECT>")
    return nl.join(lines) + nl

def objs(*ids, extra=b""):
    return b"".join(b"\t<OBJECT>\r\n\t\t<TYPE_ID>" + str(i).encode() + b"</TYPE_ID>" + extra +
                    b"\r\n\t</OBJECT>\r\n" for i in ids)

EVENTS = (b"\t<EVENTS>\r\n\t\t<EVENT>\r\n\t\t\t<VALUE>Hallo|Welt</VALUE>\r\n\t\t\t<VALUE>Fine</VALUE>"
          b"\r\n\t\t</EVENT>\r\n\t</EVENTS>\r\n\t<VALUE>after|events</VALUE>")

def v1(text, name=b"Desert Storm", declared=None, adler=True, rnd=None, stream=None):
    h = bytearray(524)
    r = random.Random(len(text) if rnd is None else rnd)
    for i in range(524):
        h[i] = r.randrange(256)
    struct.pack_into("<II", h, 0, 0x4E505A31, len(text) if declared is None else declared)
    h[12:44] = b"\0" * 32
    h[12:12 + min(32, len(name))] = name[:32]
    s = zlib.compress(text) if stream is None else stream
    return bytes(h) + (s if adler else s[:-4])

def v0(text, declared=None, adler=True, keep=b"\x11\x22\x33\x44", stream=None):
    h = struct.pack("<II", 0x4E505A30, len(text) if declared is None else declared) + keep
    s = zlib.compress(text) if stream is None else stream
    return h + (s if adler else s[:-4])

P = {}   # name -> project text (plain bytes)
def addp(name, text):
    P[name] = text

addp("repl", proj(objs(1292, 2010, 1106, -89380, 4356, 1358), events=EVENTS))
addp("norepl", proj(objs(1106, 1032, 2), events=EVENTS))
addp("unknown", proj(objs(1106, 1107)))
addp("empty_typeid", proj(b"\t<OBJECT><TYPE_ID></TYPE_ID></OBJECT>"))
addp("space_typeid", proj(b"\t<OBJECT><TYPE_ID> 1106</TYPE_ID></OBJECT>"))
addp("x_typeid", proj(b"\t<OBJECT><TYPE_ID>x1292</TYPE_ID></OBJECT>"))
addp("lead0_typeid", proj(b"\t<OBJECT><TYPE_ID>01106</TYPE_ID></OBJECT>"))
addp("converted", proj(objs(1292), name=b"KW_Desert"))
addp("converted_space", proj(objs(1292), name=b" KW_Desert"))
addp("noname", proj(objs(1292), name=None))
addp("noname_norepl", proj(objs(1106), name=None))
addp("longname", proj(objs(1292), name=b"A" * 20 + b"B" * 20))
addp("name28", proj(objs(1292), name=b"abcdefghijklmnopqrstuvwxyz12"))
addp("twonames", proj(objs(1292) + b"\t<MISSION_NAME>Second~|</MISSION_NAME>", name=b"First"))
addp("name_screen", proj(objs(1292), name=b"Desert{Storm}~", designer=b"M\xfcller & S\xf6hne"))
addp("name_child", proj(objs(1292), name=b"<B>x</B>"))
addp("typeid_child", proj(b"\t<OBJECT><TYPE_ID><B/>1106</TYPE_ID></OBJECT>"))
addp("typeid_comment", proj(b"\t<OBJECT><TYPE_ID><!--c-->1106</TYPE_ID></OBJECT>"))
addp("typeid_comment_only", proj(b"\t<OBJECT><TYPE_ID><!--c--></TYPE_ID></OBJECT>"))
addp("typeid_cdata", proj(b"\t<OBJECT><TYPE_ID><![CDATA[1292]]></TYPE_ID></OBJECT>"))
addp("typeid_cdata_text", proj(b"\t<OBJECT><TYPE_ID>1<![CDATA[292]]></TYPE_ID></OBJECT>"))
addp("typeid_pi", proj(b"\t<OBJECT><TYPE_ID><?p x?>1292</TYPE_ID></OBJECT>"))
addp("name_cdata", proj(objs(1292), name=b"<![CDATA[Oasis <x> ]]>"))
addp("name_cdata_text", proj(objs(1292), name=b"Oasis<![CDATA[ <x>]]>"))
addp("name_comment", proj(objs(1292), name=b"<!-- c -->Oasis"))
addp("name_ws", proj(objs(1292), name=b"   "))
addp("typeid_ws", proj(b"\t<OBJECT><TYPE_ID>  </TYPE_ID></OBJECT>"))
addp("empty_elements", proj(b"\t<OBJECT/>\r\n\t<OBJECT><TYPE_ID/></OBJECT>\r\n\t<E></E>\r\n\t<F a=\"\"/>",
                            name=b""))
addp("empty_name_el", proj(objs(1292), name=None, extra_top=b"") .replace(
    b"<NILE_PROJECT>\r\n", b"<NILE_PROJECT>\r\n\t<MISSION_NAME/>\r\n", 1))
addp("empty_typeid_self", proj(b"\t<OBJECT><TYPE_ID/><X>1</X></OBJECT>"))
addp("attrs", proj(b"\t<OBJECT a=\"q&quot;\" b='x\"y' c=\"&lt;\" d=\"1 > 0\" e=\"tab\there\" f='it''s'>"
                   b"<TYPE_ID k=\"v\">1292</TYPE_ID></OBJECT>\r\n\t<X a='&apos;'/>"))
addp("attrs2", proj(b"\t<OBJECT a=\"line\r\nbreak\" b=\"  sp  \" c=\"\xe4\xf6\xfc\"><TYPE_ID>1292</TYPE_ID></OBJECT>"))
addp("entities", proj(objs(1292) + b"\t<N>&amp; &lt; &gt; &#65; &#x42; &name;</N>", name=b"&name;",
                      extra_top=b"<!DOCTYPE NILE_PROJECT [\r\n<!ENTITY name \"Oasis\">\r\n]>"))
addp("doctype_subset", proj(objs(1292, 1106), extra_top=(
    b"<!DOCTYPE NILE_PROJECT [\r\n<!ELEMENT NILE_PROJECT ANY>\r\n<!ATTLIST OBJECT kind CDATA \"tank\">\r\n"
    b"<!ENTITY ext SYSTEM \"file:///etc/hostname\">\r\n<!-- sub comment -->\r\n<?subpi x?>\r\n"
    b"<!NOTATION gif SYSTEM \"image/gif\">\r\n]>")))
addp("doctype_system", proj(objs(1292), extra_top=b'<!DOCTYPE NILE_PROJECT SYSTEM "nile.dtd">'))
addp("doctype_public", proj(objs(1292), extra_top=b'<!DOCTYPE NILE_PROJECT PUBLIC "-//X//DTD N//EN" "n.dtd">'))
addp("comments_pis", proj(b"\t<!-- inside root -->\r\n\t<?pi inside?>\r\n" + objs(1292) +
                          b"\t<OBJECT><!-- c --><TYPE_ID>2010</TYPE_ID><?q?></OBJECT>",
                          extra_top=b"<!-- before root -->\r\n<?app data here?>") +
     b"<!-- after root -->\r\n<?tail?>\r\n")
addp("cdata_misc", proj(objs(1292) + b"\t<D><![CDATA[a < b & c ]]> ]]&gt; </D>\r\n\t<E><![CDATA[]]></E>"))
addp("namespaces", b'<?xml version="1.0"?>\r\n<!--\r\n<NILE_PROJECT>\r\n</NILE_PROJECT>\r\n-->\r\n'
     b'<NILE_PROJECT xmlns="urn:nile" xmlns:k="urn:k">\r\n\t<MISSION_NAME>Ns</MISSION_NAME>\r\n'
     b'\t<k:OBJECT><k:TYPE_ID>1292</k:TYPE_ID></k:OBJECT>\r\n\t<OBJECT xmlns="urn:o"><TYPE_ID>2010</TYPE_ID></OBJECT>\r\n'
     b'\t<OBJECT k:a="1"><TYPE_ID>1106</TYPE_ID></OBJECT>\r\n</NILE_PROJECT>\r\n')
addp("ns_undeclared", proj(b"\t<q:OBJECT><TYPE_ID>1292</TYPE_ID></q:OBJECT>\r\n\t<OBJECT q:a='1'><TYPE_ID>1292</TYPE_ID></OBJECT>"))
addp("ns_prefixed_typeid", proj(b"\t<OBJECT xmlns:k='urn:k'><k:TYPE_ID>1107</k:TYPE_ID></OBJECT>"))
addp("other_root", b'<?xml version="1.0"?>\r\n<!--\r\n<NILE_PROJECT>\r\n</NILE_PROJECT>\r\n-->\r\n'
     b'<ROOT><MISSION_NAME>R</MISSION_NAME><OBJECT><TYPE_ID>1292</TYPE_ID></OBJECT></ROOT>\r\n')
addp("ws_text", proj(b"\t<OBJECT>\r\n\t\t<TYPE_ID>1292</TYPE_ID>\r\n\t\t<W>   </W>\r\n\t\t<M> a  b </M>\r\n\t</OBJECT>\r\n   \r\n\t<T>\t</T>"))
addp("mixed_content", proj(b"\ttext at root\r\n" + objs(1292) + b"\t<P>a<b>B</b>c</P>"))
addp("nested", proj(b"\t<OBJECT><TYPE_ID>1106</TYPE_ID><INNER><TYPE_ID>1107</TYPE_ID></INNER></OBJECT>\r\n"
                    b"\t<GROUP><OBJECT><TYPE_ID>1107</TYPE_ID></OBJECT></GROUP>\r\n\t<TYPE_ID>1107</TYPE_ID>\r\n"
                    b"\t<OBJECT><TYPE_ID>1292</TYPE_ID><TYPE_ID>1107</TYPE_ID></OBJECT>"))
addp("corner", proj(b"\t<MAP>\r\n\t\t<CORNER1>0 0 0</CORNER2>\r\n\t\t<CORNER2>1 1 0</corner1>\r\n"
                    b"\t\t<corner1>2 2</corner2>\r\n  <CORNER1>3</CORNER1>\r\n\t</MAP>\r\n" + objs(1292)))
addp("corner_broken", proj(b"\t<CORNER1>0 0 0</CORNER3>\r\n" + objs(1292)))
addp("lf", proj(objs(1292, 1106), nl=b"\n", events=EVENTS.replace(b"\r\n", b"\n")))
addp("cr", proj(objs(1292, 1106).replace(b"\r\n", b"\r"), nl=b"\r"))
addp("lfcr", proj(objs(1292).replace(b"\r\n", b"\n\r"), nl=b"\n\r"))
addp("crlf_mix", b'<?xml version="1.0"?>\r<NILE_PROJECT>\n\t<MISSION_NAME>Mix</MISSION_NAME>\n\r'
     b'\t<OBJECT>\r\n<TYPE_ID>1292</TYPE_ID>\r\r\n</OBJECT>\r\n\t<T>a\rb\nc\r\nd</T>\n</NILE_PROJECT>')
addp("no_final_nl", proj(objs(1292))[:-2])
addp("nul_after", proj(objs(1292)) + b"\0garbage<<<")
addp("nul_middle", proj(objs(1292)).replace(b"<OBJECT>", b"<OB\0JECT>", 1))
addp("nul_start", b"\0" + proj(objs(1292)))
addp("special_letters", proj(objs(1292) + b"\t<N>\xe4\xf6\xfc\xdf\xe9 \xc4\xd6\xdc\xc9 \xe0\xe8\xff\xa0 \x80\x9f</N>\r\n"
                             b"\t<T\xe4G>x</T\xe4G>\r\n\t<X a='\xdf'/>",
                             name=b"W\xfcstensturm \xc4rger", designer=b"J\xf6rg \xe9\xe9"))
addp("special_upper_tag", proj(objs(1292) + b"\t<T\xc4G>x</T\xe4G>"))
addp("cp1252", proj(objs(1292) + b"\t<N>\x80 \x85 \x8a \x99 \x9c \x9f \xa4</N>", enc="windows-1252",
                    name=b"Euro\x80"))
addp("cp1252_unassigned", proj(objs(1292) + b"\t<N>\x81 \x8d</N>", enc="windows-1252"))
addp("cp1252_upper", proj(objs(1292) + b"\t<N>\x80</N>", enc="WINDOWS-1252"))
addp("latin1_c1", proj(objs(1292) + b"\t<N>\x80 \x85 \x9f \xff</N>", enc="ISO-8859-1"))
addp("latin1_alias", proj(objs(1292) + b"\t<N>\xe8</N>", enc="latin1"))
addp("latin15", proj(objs(1292) + b"\t<N>\xa4 \xbd</N>", enc="ISO-8859-15"))
addp("utf8_nodecl", proj(objs(1292) + "\t<N>caf\u00e9 \u20ac \U0001F600 \u4e2d</N>".encode(), decl=False))
addp("utf8_decl", proj(objs(1292) + "\t<N>caf\u00e9 \u20ac \U0001F600</N>".encode(), enc="UTF-8",
                       name="Caf\u00e9".encode()))
addp("utf8_lower", proj(objs(1292) + "\t<N>\u00e9</N>".encode(), enc="utf-8"))
addp("utf8_bom", b"\xef\xbb\xbf" + proj(objs(1292) + "\t<N>\u00e9</N>".encode(), enc="UTF-8"))
addp("utf8_bom_nodecl", b"\xef\xbb\xbf" + proj(objs(1292), decl=False))
addp("utf8_invalid", proj(objs(1292) + b"\t<N>\xe9 bad</N>", enc="UTF-8"))
addp("utf8_uml_lead", proj(objs(1292) + "\t<N>\u0110 \u05d6 \u00dc</N>".encode(), enc="UTF-8"))
addp("utf8_nochars", proj(objs(1292), decl=b'<?xml version="1.0" standalone="yes"?>'))
addp("version11", proj(objs(1292), decl=b'<?xml version="1.1" encoding="ISO-8859-1"?>'))
addp("decl_single", proj(objs(1292), decl=b"<?xml version='1.0' encoding='ISO-8859-1' standalone='no'?>"))
addp("ascii", proj(objs(1292) + b"\t<N>plain</N>", enc="US-ASCII"))
addp("ascii_high", proj(objs(1292) + b"\t<N>\xe9</N>", enc="US-ASCII"))
addp("utf16_declared_ascii", proj(objs(1292), enc="UTF-16"))
addp("utf16le_real", "\ufeff".encode("utf-16-le") + proj(objs(1292), enc="UTF-16").decode("latin1").encode("utf-16-le"))
addp("utf16le_nobom", proj(objs(1292), enc="UTF-16LE").decode("latin1").encode("utf-16-le"))
addp("utf32_declared", proj(objs(1292), enc="UTF-32"))
addp("ucs2_declared", proj(objs(1292), enc="UCS-2"))
# UTF-7 hides "&" from the repair, so the parser sees real entity references.
addp("utf7_entities", proj(objs(1292) + b"\t<N>+ACY-amp; +ACY-lt; +ACY-name; +ACY-#233;</N>", enc="UTF-7",
                           name=b"+ACY-name;", extra_top=b"<!DOCTYPE NILE_PROJECT [\r\n<!ENTITY name \"Oasis\">\r\n]>"))
addp("utf7_ext_entity", proj(b"\t<OBJECT><TYPE_ID>1106</TYPE_ID><X>+ACY-ext;</X></OBJECT>", enc="UTF-7",
                             extra_top=b"<!DOCTYPE NILE_PROJECT [\r\n<!ENTITY ext SYSTEM \"file:///etc/hostname\">\r\n]>"))
addp("utf7_typeid_entity", proj(b"\t<OBJECT><TYPE_ID>+ACY-id;</TYPE_ID></OBJECT>", enc="UTF-7",
                                extra_top=b"<!DOCTYPE NILE_PROJECT [\r\n<!ENTITY id \"1292\">\r\n]>"))
addp("utf7_name_entity_markup", proj(objs(1292), enc="UTF-7", name=b"+ACY-m;",
                                     extra_top=b"<!DOCTYPE NILE_PROJECT [\r\n<!ENTITY m \"<B>x</B>\">\r\n]>"))
addp("utf7_charref_lt", proj(objs(1292) + b"\t<N a='+ACY-#60;'>+ACY-#60;+ACY-#13;+ACY-#9;</N>", enc="UTF-7"))
addp("utf7_billion", proj(objs(1292) + b"\t<N>+ACY-c;</N>", enc="UTF-7", extra_top=(
    b"<!DOCTYPE NILE_PROJECT [\r\n<!ENTITY a \"aaaaaaaaaa\">\r\n<!ENTITY b \"+ACY-a;+ACY-a;+ACY-a;+ACY-a;+ACY-a;+ACY-a;+ACY-a;+ACY-a;+ACY-a;+ACY-a;\">\r\n"
    b"<!ENTITY c \"+ACY-b;+ACY-b;+ACY-b;+ACY-b;+ACY-b;+ACY-b;+ACY-b;+ACY-b;+ACY-b;+ACY-b;\">\r\n]>")))
addp("unknown_encoding", proj(objs(1292), enc="X-NO-SUCH"))
addp("ebcdic_declared", proj(objs(1292), enc="IBM037"))
addp("shiftjis", proj(objs(1292) + b"\t<N>\x82\xa0</N>", enc="Shift_JIS"))
addp("koi8", proj(objs(1292) + b"\t<N>\xc1\xc2</N>", enc="KOI8-R"))
addp("lower_root", proj(objs(1292)).replace(b"<NILE_PROJECT>", b"<nile_project>").replace(b"</NILE_PROJECT>", b"</nile_project>"))
addp("mixed_root", proj(objs(1292)).replace(b"<NILE_PROJECT>", b"<nile_project>"))
addp("indented_root", proj(objs(1292)).replace(b"<NILE_PROJECT>", b"  <NILE_PROJECT>"))
addp("no_close_root", proj(objs(1292)).replace(b"</NILE_PROJECT>", b"</NILE_PROJECT >"))
addp("not_project", b"hello world\r\n")
addp("empty", b"")
addp("one_byte", b"<")
addp("parse_mismatch", proj(b"\t<OBJECT><TYPE_ID>1292</TYPE_ID></OBJEKT>"))
addp("parse_unclosed", proj(b"\t<OBJECT><TYPE_ID>1292</TYPE_ID>"))
addp("parse_badattr", proj(b"\t<OBJECT a=1><TYPE_ID>1292</TYPE_ID></OBJECT>"))
addp("parse_dupattr", proj(b"\t<OBJECT a='1' a='2'><TYPE_ID>1292</TYPE_ID></OBJECT>"))
addp("parse_lt_in_attr", proj(b"\t<OBJECT a='<'><TYPE_ID>1292</TYPE_ID></OBJECT>"))
addp("parse_ctrl", proj(b"\t<OBJECT><TYPE_ID>1292</TYPE_ID><N>\x01\x02</N></OBJECT>"))
addp("parse_extra", proj(objs(1292)) + b"<EXTRA/>\r\n")
addp("parse_text_after", proj(objs(1292)) + b"trailing text\r\n")
addp("parse_two_roots_like", b"<NILE_PROJECT>\r\n</NILE_PROJECT>\r\n<NILE_PROJECT>\r\n</NILE_PROJECT>\r\n")
addp("parse_decl_late", b"\r\n" + proj(objs(1292)))
addp("parse_longline", proj(b"\t<OBJECT>" + b"<A>x</A>" * 40 + b"<TYPE_ID>1292</TYPE_ID><</OBJECT>"))
addp("parse_tabs", proj(b"\t\t\t\t<OBJECT>\t<TYPE_ID>1292</TYPE_ID>\t</OBJECT\t\t x>"))
addp("parse_first_line", b'<?xml version="1.0" encoding="ISO-8859-1" junk?>\r\n<NILE_PROJECT>\r\n</NILE_PROJECT>\r\n')
addp("parse_high_line", proj(b"\t<OBJECT><TYPE_ID>1292</TYPE_ID><N>\xe9\xe9\xe9\xe9\xe9\xe9 & < </N></OBJECT>", enc="UTF-8"))
addp("parse_bad_name", proj(b"\t<1OBJECT><TYPE_ID>1292</TYPE_ID></1OBJECT>"))
addp("parse_bad_entity_decl", proj(objs(1292), extra_top=b"<!DOCTYPE NILE_PROJECT [\r\n<!ENTITY>\r\n]>"))
addp("parse_pi_xml", proj(objs(1292) + b"\t<?xml bad?>"))
addp("parse_cdata_unclosed", proj(b"\t<OBJECT><TYPE_ID><![CDATA[1292</TYPE_ID></OBJECT>"))
addp("parse_comment_dashes", proj(objs(1292) + b"\t<!-- a -- b -->"))
addp("values", proj(objs(1292), events=(b"\t<EVENTS>\r\n\t\t<VALUE>ok</VALUE>\r\n\t\t<VALUE></VALUE>\r\n\t\t<VALUE>{x}</VALUE>\r\n"
                                       b"  </EVENTS>  \r\n\t<VALUE>~after</VALUE>\r\n\t</events>"),
                    designer=b"D|e~s"))
addp("value_above", proj(b"\t<VALUE>above|x</VALUE>\r\n" + objs(1292)))
addp("all_replaceable", proj(objs(*[1108, 1109, 1110, 1125, 1201, 1208, 1209, 1210, 1214, 1216, 1292, 1300, 1302,
                                  1304, 1305, 1308, 1327, 1335, 1358, 1372, -89380, 1170, 4356, 4652, 2291, 1564])))
addp("many_objects_ids", proj(objs(*[R.choice([1106, 1292, 2010, 1170, 4356, 2, 0, 59, 60]) for _ in range(3000)])))
addp("big_ids", proj(b"\t<OBJECT><TYPE_ID>99999999999</TYPE_ID></OBJECT>"))
addp("neg_zero", proj(b"\t<OBJECT><TYPE_ID>-0</TYPE_ID></OBJECT>"))
addp("zero", proj(objs(0, 2, 59)))
addp("object_text_only", proj(b"\t<OBJECT>1106</OBJECT>\r\n\t<OBJECT><TYPE_ID>1292</TYPE_ID>tail</OBJECT>"))
addp("deep", proj(objs(1292) + b"\t" + b"<D>" * 200 + b"x" + b"</D>" * 200))
addp("long_text", proj(objs(1292) + b"\t<L>" + b"abcdefghij" * 20000 + b"</L>"))
addp("long_attr", proj(objs(1292) + b"\t<L a='" + b"0123456789" * 10000 + b"'/>"))
addp("many_attrs", proj(objs(1292) + b"\t<L " + b" ".join(b"a%d='%d'" % (i, i) for i in range(300)) + b"/>"))
addp("gt_in_text", proj(objs(1292) + b"\t<T>a > b ]]> c \" ' </T>"))
addp("tab_cr_text", proj(objs(1292) + b"\t<T>a\tb\rc</T>"))
addp("ws_between_roots", b'<?xml version="1.0"?>\r\n\r\n   \r\n<NILE_PROJECT>\r\n<MISSION_NAME>x</MISSION_NAME>\r\n</NILE_PROJECT>\r\n\r\n\r\n')
addp("decl_crlf_inside", b'<?xml version="1.0"\r\n encoding="ISO-8859-1"?>\r\n<NILE_PROJECT>\r\n<MISSION_NAME>x</MISSION_NAME>\r\n</NILE_PROJECT>\r\n')

# ---- the corpus cases
for n, t in P.items():
    case("npj_" + n, {"map.npj": t})
for n in ["repl", "norepl", "unknown", "converted", "noname", "name_screen", "entities", "cp1252", "utf8_decl",
          "utf8_bom", "utf16_declared_ascii", "utf7_entities", "attrs", "comments_pis", "cdata_misc",
          "namespaces", "special_letters", "lf", "cr", "nul_after", "nul_middle", "doctype_subset",
          "latin1_c1", "parse_mismatch", "not_project", "empty", "one_byte", "typeid_child", "name_child",
          "ascii_high", "utf8_invalid", "values", "empty_elements", "ws_text", "long_text", "utf7_billion",
          "cp1252_unassigned", "utf16le_real", "all_replaceable", "ebcdic_declared"]:
    t = P[n]
    case("v1_" + n, {"map.npz": v1(t)})
    case("v0_" + n, {"map.npz": v0(t)})
    case("v1na_" + n, {"map.npz": v1(t, adler=False)})
    case("v0na_" + n, {"map.npz": v0(t, adler=False)})

t = P["repl"]
for nm, hn in [("spaces", b"  Desert Storm  "), ("kw", b"KW_Oasis"), ("empty", b""), ("full32", b"N" * 32),
               ("ctl", b"\x01\x02Name\x1f"), ("high", b"W\xfcste\xff"), ("nul_mid", b"ab\0cd"), ("name29", b"x" * 29)]:
    case("v1name_" + nm, {"map.npz": v1(t, name=hn)})
case("v1_size_larger", {"map.npz": v1(t, declared=len(t) + 100)})
case("v1_size_smaller", {"map.npz": v1(t, declared=len(t) - 30)})
case("v1_size_zero", {"map.npz": v1(t, declared=0)})
case("v1_size_huge", {"map.npz": v1(t, declared=0x7FFFFFFF)})
case("v1_size_max", {"map.npz": v1(t, declared=0xFFFFFFFF)})
case("v1_size_300m", {"map.npz": v1(t, declared=300 << 20)})
case("v0_size_larger", {"map.npz": v0(t, declared=len(t) + 1)})
case("v0_size_smaller", {"map.npz": v0(t, declared=len(t) - 10)})
case("v0_keep", {"map.npz": v0(t, keep=b"\xff\x00\x80\x7f")})
case("v1_bad_stream", {"map.npz": v1(t, stream=b"\x78\x9c\xff\xff\xff\xff" + b"\0" * 20)})
case("v1_bad_header", {"map.npz": v1(t, stream=b"\x12\x34" + zlib.compress(t)[2:])})
case("v0_bad_stream", {"map.npz": v0(t, stream=zlib.compress(t)[:40] + b"\xff" * 30)})
case("v1_trunc_stream", {"map.npz": v1(t, stream=zlib.compress(t)[:len(zlib.compress(t)) // 2])})
case("v1_raw_deflate", {"map.npz": v1(t, stream=zlib.compress(t)[2:])})
case("v1_gzip", {"map.npz": v1(t, stream=__import__("gzip").compress(t))})
case("v1_level9", {"map.npz": v1(t, stream=zlib.compress(t, 9))})
case("v1_level0", {"map.npz": v1(t, stream=zlib.compress(t, 0))})
case("v1_trailing_junk", {"map.npz": v1(t) + b"junkjunkjunk"})
case("v1_dict", {"map.npz": v1(t, stream=(lambda c: c.compress(t) + c.flush())(zlib.compressobj(zdict=b"NILE")))})
case("v1_exact_528", {"map.npz": v1(b"", declared=0, stream=b"\0\0\0\0")})
case("v1_short", {"map.npz": v1(t)[:527]})
case("v1_header_only", {"map.npz": v1(t)[:524]})
case("v1_magic_only", {"map.npz": struct.pack("<I", 0x4E505A31)})
case("v0_magic_only", {"map.npz": struct.pack("<I", 0x4E505A30)})
case("v0_exact_16", {"map.npz": v0(b"", declared=0, stream=b"\0\0\0\0")})
case("v0_15", {"map.npz": v0(t)[:15]})
case("v0_empty_text", {"map.npz": v0(b"")})
case("v1_empty_text", {"map.npz": v1(b"")})
case("three_bytes_npz", {"map.npz": b"1ZP"})
case("plain_as_npz", {"map.npz": P["repl"]})
case("packed_as_npj", {"map.npj": v1(P["repl"])})
case("packed_v0_as_npj", {"map.npj": v0(P["repl"])})
case("v1_upper_ext", {"MAP.NPZ": v1(P["repl"])})
case("npj_mixed_ext", {"Map.Npj": P["repl"]})

# ---- missions
M = {}
M["repl"] = mission(ids=(1292, 1292, 2010, -89380, 1106, 4356, 1358))
M["norepl"] = mission(ids=(1106, 2, 0))
M["unknown"] = mission(ids=(1106, 1107))
M["converted"] = mission(name=b"KW_Desert", ids=(1292,))
M["converted_space"] = mission(name=b" KW_Oasis", ids=(1292,))
M["name_spaces"] = mission(name=b" Desert Storm ", ids=(1292,))
M["name_ctl"] = mission(name=b"Desert\x01\x02\x1f", ids=(1292,))
M["name30"] = mission(name=b"n" * 30, ids=(1292,))
M["name32"] = mission(name=b"m" * 32, ids=(1292,))
M["name_empty"] = mission(name=b"", ids=(1292,))
M["name_high"] = mission(name=b"W\xfcste \xe4\xff", ids=(1106,))
M["n0"] = mission(ids=())
M["neg_count"] = mission(ids=(), counts=[-1, 0, 0, 0])
M["wrap_count"] = mission(ids=(), counts=[0x7FFFFFFF, 1, 0, 0])
M["counts_spread"] = mission(ids=(1292, 2010, 1106, 1170, 1171, 1172), counts=[1, 2, 2, 1])
M["skips"] = mission(ids=(1292, 1106), e=96, f=40)
M["skip_big"] = mission(ids=(1292,), e=65535, f=65535)
M["trunc_records"] = mission(ids=(1292, 1106, 2010), records=2)
M["trunc_mid_record"] = mission(ids=(1292, 1106), cut=616 + 172 + 2)
M["trunc_header"] = mission(ids=(1292,), cut=300)
M["trunc_header_name"] = mission(ids=(1292,), cut=20)
M["header_only_n1"] = mission(ids=(1292,), cut=616)
M["huge_count"] = mission(ids=(1292,), counts=[100000000, 0, 0, 0])
M["magic_only"] = struct.pack("<I", MAGIC)
M["three_bytes"] = b"BMS"
M["empty"] = b""
M["bad_magic"] = mission(ids=(1292,), magic=0x13534D43)
M["all_repl"] = mission(ids=tuple([1108, 1109, 1110, 1125, 1201, 1208, 1209, 1210, 1214, 1216, 1292, 1300, 1302, 1304,
                                   -89380, 1170, 4356, 4652, 2291, 2010, 2290, 1564, 2146, 2283] * 3))
M["many"] = mission(ids=tuple(R.choice([1106, 1292, 2010, 1170, 4356, 2, 0, 59, 60, 6241]) for _ in range(20000)))
M["zero_fill"] = mission(ids=(1292, 0), fill=0)
M["ff_fill"] = mission(ids=(1292,), fill=0xFF)
for n, b in M.items():
    case("bms_" + n, {"map.bms": b})
case("bms_upper", {"MAP.BMS": M["repl"]})
case("bms_lower_kw", {"kw_map.bms": M["repl"]})

for src in ["fuzz_container", "fuzz_mission", "fuzz_project", "fuzz_normalize"]:
    d = os.path.join(ROOT, "fuzz", "corpus", src)
    for fn in sorted(os.listdir(d)):
        ext = os.path.splitext(fn)[1]
        data = open(os.path.join(d, fn), "rb").read()
        case("fuzz_%s_%s" % (src, fn.replace(".", "_")), {"map" + ext: data})
        if src == "fuzz_container" and ext == ".npj":
            case("fuzz_%s_%s_asnpz" % (src, fn.replace(".", "_")), {"map.npz": data})
dd = os.path.join(ROOT, "tests", "data")
for fn in sorted(os.listdir(dd)):
    ext = os.path.splitext(fn)[1]
    if ext in (".npj", ".npz", ".bms"):
        case("data_" + fn.replace(".", "_"), {fn: open(os.path.join(dd, fn), "rb").read()})

# ---- side files
SIDE = {"map.wac": b"WAC" * 100, "map.bin": bytes(range(256)) * 4, "map.til": b"\0til\r\n"}
case("side_all_bms", dict({"map.bms": M["repl"]}, **SIDE))
case("side_all_npz", dict({"map.npz": v1(P["repl"])}, **SIDE))
case("side_all_npj_norepl", dict({"map.npj": P["norepl"]}, **SIDE))
case("side_refused", dict({"map.bms": M["unknown"]}, **SIDE))
case("side_existing_target", dict({"map.bms": M["repl"], "KW_map.wac": b"OLD", "KW_map.bms": b"OLDOUT"}, **SIDE))
case("side_dir", {"map.bms": M["repl"], "map.til": b"til"}, dirs=["map.wac"])
case("side_target_dir", {"map.bms": M["repl"], "map.wac": b"w"}, dirs=["KW_map.wac"])
case("side_empty", {"map.bms": M["repl"], "map.wac": b"", "map.bin": b""})
case("side_big", {"map.bms": M["repl"], "map.bin": bytes(R.randrange(256) for _ in range(3 << 20))})
case("side_upper_ext", {"map.bms": M["repl"], "map.WAC": b"upper", "map.Bin": b"mixed"})  # a deliberate change (EXPECTED in compare_outputs.py)
case("side_upper_and_lower", {"map.bms": M["repl"], "map.WAC": b"upper", "map.wac": b"lower"})
case("side_upper_input", {"DESERT.BMS": M["repl"], "DESERT.wac": b"lw", "DESERT.til": b"lt"})
case("side_symlink", {"map.bms": M["repl"], "secret": b"secret"}, links={"map.wac": "secret"}, args=["map.bms"])
case("side_dangling", {"map.bms": M["repl"]}, links={"map.wac": "nowhere"})
case("side_mode", {"map.bms": M["repl"], "map.wac": b"m"}, modes={"map.wac": 0o600, "map.bms": 0o640})
case("side_long", {"very.long.mission.name.for.testing.bms": M["repl"],
                   "very.long.mission.name.for.testing.wac": b"w", "very.long.mission.name.for.testing.til": b"t"})
case("side_29", {"abcdefghijklmnopqrstuvwxy.npz": v1(P["repl"]), "abcdefghijklmnopqrstuvwxy.wac": b"w"})
case("side_noext_dots", {"a.b.c.bms": M["repl"], "a.b.c.wac": b"w", "a.b.wac": b"no"})
case("side_cancel", dict({"map.bms": M["norepl"]}, **SIDE))
case("side_nested", {"sub/map.bms": M["repl"], "sub/map.wac": b"w"}, args=["sub/map.bms"])
case("side_space_name", {"my map.bms": M["repl"], "my map.wac": b"w"})
case("side_high_name", {b"W\xfcste.bms".decode("latin1"): M["repl"]})

# ---- names
case("name_28", {"abcdefghijklmnopqrstuvwx.bms": M["repl"]})
case("name_29", {"abcdefghijklmnopqrstuvwxy.bms": M["repl"]})
case("name_long_noext_dot", {"abcdefghijklmnopqrstuvwxyz0123456789.": M["repl"]}, args=["abcdefghijklmnopqrstuvwxyz0123456789."])
case("name_kw", {"KW_map.bms": M["repl"]})
case("name_noext", {"README": b"x"})
case("name_txt", {"map.txt": b"x"})
case("name_dotdir", {"maps.old/map": b"x"}, args=["maps.old/map"])
case("name_utf8_cut", {"a\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9.bms": M["repl"]})  # a deliberate change (EXPECTED in compare_outputs.py)
case("name_missing", {}, args=["nothere.bms"])
case("name_dir_given", {}, dirs=["d.bms"], args=["d.bms"])
case("name_unreadable", {"map.bms": M["repl"]}, modes={"map.bms": 0o000})

# ---- batches
def batch(name, files, args, **kw):
    case("batch_" + name, files, args=args, **kw)
batch("fail_middle", {"a.bms": M["repl"], "b.npz": open(os.path.join(CASES, "v1_bad_stream", "map.npz"), "rb").read(),
                      "c.npj": P["norepl"], "a.wac": b"w", "c.wac": b"c"}, ["a.bms", "b.npz", "c.npj"])
batch("fail_missing_middle", {"a.bms": M["norepl"], "c.npj": P["repl"]}, ["a.bms", "gone.npj", "c.npj"])
batch("fail_short_middle", {"a.npj": P["repl"], "b.npz": v1(t)[:100], "c.bms": M["repl"]}, ["a.npj", "b.npz", "c.bms"])
batch("fail_xml_middle", {"a.npj": P["norepl"], "b.npj": P["typeid_child"], "c.bms": M["repl"]}, ["a.npj", "b.npj", "c.bms"])
batch("twice", {"a.bms": M["repl"], "a.wac": b"w"}, ["a.bms", "a.bms"])
batch("twice_spelled", {"a.npz": v1(P["repl"]), "a.wac": b"w"}, ["a.npz", "./a.npz", "../batch_twice_spelled/a.npz"])
batch("twice_norepl", {"a.bms": M["norepl"]}, ["a.bms", "a.bms"])
batch("long_names", {"abcdefghijklmnopqrstuvwxy.npz": v1(P["repl"]),
                     "very.long.mission.name.for.testing.bms": M["repl"],
                     "very.long.mission.name.for.testing.wac": b"w",
                     "a_name_that_is_exactly_28c.npj": P["repl"],
                     "a_name_that_is_exactly_29ch.npj": P["norepl"]},
      ["abcdefghijklmnopqrstuvwxy.npz", "very.long.mission.name.for.testing.bms",
       "a_name_that_is_exactly_28c.npj", "a_name_that_is_exactly_29ch.npj"])
batch("collision", {"desert_storm_campaign_part1.bms": M["repl"], "desert_storm_campaign_part2.bms": M["norepl"],
                    "desert_storm_campaign_part1.wac": b"1", "desert_storm_campaign_part2.wac": b"2"},
      ["desert_storm_campaign_part1.bms", "desert_storm_campaign_part2.bms"])  # a deliberate change (EXPECTED in compare_outputs.py)
batch("question_order", {"a.bms": M["norepl"], "b.npj": P["norepl"], "c.npz": v1(P["repl"]), "d.bms": M["norepl"]},
      ["a.bms", "b.npj", "c.npz", "d.bms"])
batch("refusals", {"KW_x.bms": M["repl"], "README": b"", "m.txt": b"", "MAP.BMS": M["norepl"], "u.npj": P["unknown"],
                   "p.npj": P["parse_mismatch"], "i.npj": P["not_project"], "c.npz": v1(P["converted"]),
                   "e.bms": M["empty"], "ok.npj": P["repl"]},
      ["KW_x.bms", "README", "m.txt", "MAP.BMS", "u.npj", "p.npj", "i.npj", "c.npz", "e.bms", "ok.npj"])
batch("output_as_input_link", {"a.bms": M["repl"]}, ["a.bms", "b.bms"], links={"b.bms": "KW_a.bms"})
batch("output_as_input_stale", {"a.bms": M["repl"], "KW_a.bms": M["norepl"]}, ["a.bms", "b.bms"], links={"b.bms": "KW_a.bms"})
batch("output_as_input_stale_npj", {"a.npj": P["repl"], "KW_a.npj": P["norepl"]}, ["a.npj", "b.npj"], links={"b.npj": "KW_a.npj"})
batch("side_as_input_link", {"a.bms": M["repl"], "a.wac": M["norepl"]}, ["a.bms", "w.bms"], links={"w.bms": "KW_a.wac"})
batch("side_as_input", {"a.bms": M["repl"], "a.wac": b"w"}, ["a.bms", "a.wac", "KW_a.wac"])
# Twenty files of every outcome; the contents do not always suit the extensions, on purpose.
MIXED = [M["repl"], P["norepl"], v1(P["repl"]), M["norepl"], P["unknown"], v0(P["repl"]), M["converted"],
         P["parse_mismatch"], v1(P["norepl"]), M["many"]]
MIXED_NAMES = ["m%02d%s" % (i, [".bms", ".npj", ".npz"][i % 3]) for i in range(20)]
batch("mixed20", {n: MIXED[i % 10] for i, n in enumerate(MIXED_NAMES)}, MIXED_NAMES)
batch("fail_last", {"a.bms": M["repl"], "b.npz": v0(t, stream=b"\x78\x9c\x00")}, ["a.bms", "b.npz"])
batch("fail_first", {"b.npz": v0(t, stream=b"\x78\x9c\x00"), "a.bms": M["repl"]}, ["b.npz", "a.bms"])
batch("many_small", {"f%03d.bms" % i: mission(ids=(1106, 1292 if i % 7 == 0 else 2)) for i in range(120)},
      ["f%03d.bms" % i for i in range(120)])
batch("many_small_norepl_first", {"f%03d.npj" % i: proj(objs(1106 if i < 60 else 1292)) for i in range(100)},
      ["f%03d.npj" % i for i in range(100)])

# ---- the XML layer: whitespace, DTD forms, namespaces, escapes, limits, parse errors
X = {}
def head(enc="ISO-8859-1", subset=b""):
    h = b'<?xml version="1.0" encoding="' + enc.encode() + b'"?>\r\n'
    if subset:
        h += b"<!DOCTYPE NILE_PROJECT [\r\n" + subset + b"\r\n]>\r\n"
    return h
def doc(body, enc="ISO-8859-1", subset=b"", name=b"Edge", root_ws=b"\r\n"):
    return (head(enc, subset) + b"<NILE_PROJECT>" + root_ws + b"\t<MISSION_NAME>" + name + b"</MISSION_NAME>\r\n" +
            b"\t<OBJECT><TYPE_ID>1292</TYPE_ID></OBJECT>\r\n" + body + b"\r\n</NILE_PROJECT>\r\n")

toks = [b"x", b" ", b"\r\n\t", b"<b/>", b"<!--c-->", b"<?p?>", b"<![CDATA[ ]]>", b"<![CDATA[y]]>", b"<i>t</i>"]
combos = []
for n in range(1, 4):
    combos += list(itertools.product(toks, repeat=n))
body = b"\r\n".join(b"\t<C n='%d'>%s</C>" % (i, b"".join(c)) for i, c in enumerate(combos))
X["ws_combos"] = doc(body)
X["ws_combos_mixed_dtd"] = doc(body, subset=b"<!ELEMENT C (#PCDATA|b|i)*>")
X["ws_combos_elem_dtd"] = doc(body, subset=b"<!ELEMENT C (b|i)*>\r\n<!ELEMENT NILE_PROJECT ANY>")
X["ws_combos_any_dtd"] = doc(body, subset=b"<!ELEMENT C ANY>")
X["ws_combos_preserve"] = doc(body.replace(b"<C n=", b"<C xml:space='preserve' n="))
X["ws_combos_nested"] = doc(b"\t<G>\r\n" + body + b"\r\n\t</G>")
X["ws_combos_root"] = doc(b"".join(b"".join(c) for c in combos[:200]).replace(b"x", b"<x/>").replace(b"y", b"z"))
X["ws_root_text_first"] = doc(b"\t", root_ws=b"text\r\n")
for i, c in enumerate(combos[:60]):
    X["ws_name_%02d" % i] = doc(b"", name=b"".join(c).replace(b"<b/>", b"").replace(b"<i>t</i>", b""))
for i, c in enumerate([b" 1292", b"1292 ", b"\t1292", b"<![CDATA[ ]]>1292", b"1292<!--c-->", b"<!--c--> ", b"\r\n", b"<![CDATA[]]>"]):
    X["ws_typeid_%d" % i] = doc(b"\t<OBJECT><TYPE_ID>" + c + b"</TYPE_ID></OBJECT>")

dtds = {
    "models": b"<!ELEMENT NILE_PROJECT (MISSION_NAME, OBJECT*, (A|B)+, C?)>\r\n<!ELEMENT A EMPTY>\r\n<!ELEMENT B (#PCDATA)>\r\n"
              b"<!ELEMENT C (#PCDATA|A|B)*>\r\n<!ELEMENT D ((A,B)|(B,A))*>",
    "attlist": b"<!ATTLIST OBJECT kind (tank|plane) \"tank\" id ID #IMPLIED ref IDREF #IMPLIED req CDATA #REQUIRED "
               b"fix CDATA #FIXED \"f\" n NMTOKENS #IMPLIED>\r\n<!ATTLIST OBJECT extra CDATA 'x\"y'>",
    "entities": b"<!ENTITY a \"A'q\">\r\n<!ENTITY b 'B\"q'>\r\n<!ENTITY c SYSTEM \"c.xml\">\r\n"
                b"<!ENTITY d PUBLIC \"-//D//EN\" \"d.xml\">\r\n<!NOTATION gif SYSTEM \"gif\">\r\n<!ENTITY e SYSTEM \"e.gif\" NDATA gif>",
    "pe": b"<!ENTITY % p \"<!ENTITY q 'Q'>\">\r\n%p;\r\n<!ENTITY % e2 \"INCLUDE\">",
    "pe_external": b"<!ENTITY % ext SYSTEM \"ext.dtd\">\r\n%ext;",
    "comments_pis": b"<!-- one -->\r\n<?pi in subset?>\r\n<!--two-->",
    "ws_heavy": b"  <!ELEMENT   A    EMPTY  >  \r\n\r\n\t<!ATTLIST A\r\n\tx CDATA #IMPLIED\r\n\t>",
    "notation_public": b"<!NOTATION n PUBLIC \"-//N//EN\">\r\n<!NOTATION m PUBLIC \"-//M//EN\" \"m\">",
    "element_children": b"<!ELEMENT OBJECT (TYPE_ID, POS?)>\r\n<!ELEMENT TYPE_ID (#PCDATA)>",
}
for n, s in dtds.items():
    X["dtd_" + n] = doc(b"\t<A/>\r\n\t<B>b</B>\r\n\t<C> <A/> </C>", subset=s)
X["dtd_external_only"] = doc(b"").replace(b"<NILE_PROJECT>", b"<!DOCTYPE NILE_PROJECT SYSTEM \"n.dtd\">\r\n<NILE_PROJECT>", 1)
X["dtd_external_and_subset"] = doc(b"").replace(b"<NILE_PROJECT>", b"<!DOCTYPE NILE_PROJECT PUBLIC \"-//N//EN\" \"n.dtd\" [\r\n<!ENTITY z \"Z\">\r\n]>\r\n<NILE_PROJECT>", 1)
X["dtd_after_comment"] = doc(b"").replace(b"<NILE_PROJECT>", b"<!--c-->\r\n<!DOCTYPE NILE_PROJECT>\r\n<NILE_PROJECT>", 1)
X["dtd_empty_subset"] = doc(b"", subset=b"")  .replace(b"<NILE_PROJECT>", b"<!DOCTYPE NILE_PROJECT []>\r\n<NILE_PROJECT>", 1)
X["dtd_other_name"] = doc(b"").replace(b"<NILE_PROJECT>", b"<!DOCTYPE OTHER [<!ELEMENT OTHER ANY>]>\r\n<NILE_PROJECT>", 1)
X["dtd_bad"] = doc(b"", subset=b"<!ELEMENT A (B,>")
X["dtd_pe_in_decl"] = doc(b"", subset=b"<!ENTITY % t \"CDATA\">\r\n<!ATTLIST A x %t; #IMPLIED>")

X["ns_attr_order"] = doc(b"\t<A x='1' xmlns:k='urn:k' y='2' k:z='3' xmlns='urn:d'/>\r\n\t<k2:B xmlns:k2='u2' xml:lang='de' a='b'/>")
X["ns_redeclare"] = doc(b"\t<A xmlns:k='u1'><k:B xmlns:k='u2'><k:C/></k:B></A>\r\n\t<D xmlns='u'><E xmlns=''/></D>")
X["ns_default_on_object"] = doc(b"\t<OBJECT xmlns='urn:o'><TYPE_ID>2010</TYPE_ID></OBJECT>")
X["ns_prefixed_object"] = doc(b"\t<k:OBJECT xmlns:k='urn:k'><k:TYPE_ID>2010</k:TYPE_ID><TYPE_ID>1170</TYPE_ID></k:OBJECT>")
X["ns_prefixed_name"] = doc(b"\t<k:MISSION_NAME xmlns:k='urn:k'>KW_x</k:MISSION_NAME>").replace(b"\t<MISSION_NAME>Edge</MISSION_NAME>\r\n", b"")
X["ns_xml_prefix"] = doc(b"\t<A xml:space='default' xml:base='b' xml:id='i'/>")
X["ns_bad_uri"] = doc(b"\t<A xmlns:k='not a uri'/>\r\n\t<B xmlns:xml='urn:wrong'/>")
X["ns_xmlns_prefix_decl"] = doc(b"\t<A xmlns:xmlns='u'/>")
X["ns_empty_prefix_uri"] = doc(b"\t<A xmlns:k=''/>")
X["ns_dup_expanded"] = doc(b"\t<A xmlns:a='u' xmlns:b='u' a:x='1' b:x='2'/>")
X["ns_colon_names"] = doc(b"\t<a:b:c/>\r\n\t<:x/>")

X["esc_text"] = doc(b"\t<T>a > b ]]> \"q\" 'a' \x7f \xa0</T>\r\n\t<U a='>' b='\"' c=\"'\" d='\t' e='\r\n' f='  x  '/>")
X["esc_latin1_high"] = doc(b"\t<T a='\xe9\xff'>\x80\x9f\xa0\xff</T>", enc="ISO-8859-1")
X["esc_cp1252_all"] = doc(b"\t<T>" + bytes(b for b in range(0x80, 0x100) if b not in (0x81, 0x8D, 0x8F, 0x90, 0x9D)) + b"</T>", enc="windows-1252")
X["esc_ascii_attr_high"] = doc(b"\t<T a='\xe9'>x</T>", enc="US-ASCII")
X["esc_utf8_all_planes"] = doc("\t<T a='\u00e9\u4e2d\U00010348'>\u0080\u00ff\u0100\u07ff\u0800\uffff\U00010000\U0010ffff\u2028\ufeff</T>".encode("utf-8"), enc="UTF-8")
X["esc_utf8_nchar"] = doc("\t<T>\ufffe</T>".encode("utf-8", "surrogatepass"), enc="UTF-8")
X["esc_latin1_to_charref"] = doc(b"\t<T>+ACY-#8364; +ACY-#x4E2D; +ACY-#13; +ACY-#9; +ACY-#10; +ACY-#60; +ACY-#38;</T>\r\n"
                                 b"\t<U a='+ACY-#13;+ACY-#10;+ACY-#9;+ACY-#60;+ACY-#38;+ACY-#34;+ACY-#8364;'/>", enc="UTF-7")
X["utf7_attr_entity"] = doc(b"\t<U a='+ACY-n;' b='x+ACY-amp;y'/>", enc="UTF-7", subset=b"<!ENTITY n \"N\">")
X["utf7_undefined_entity"] = doc(b"\t<U>+ACY-nope;</U>", enc="UTF-7")
X["utf7_undefined_entity_pe"] = doc(b"\t<U>+ACY-nope;</U>", enc="UTF-7", subset=b"<!ENTITY % p SYSTEM \"p.dtd\">\r\n%p;")
X["utf7_recursive_entity"] = doc(b"\t<U>+ACY-a;</U>", enc="UTF-7", subset=b"<!ENTITY a \"+ACY-b;\">\r\n<!ENTITY b \"+ACY-a;\">")
X["utf7_entity_in_name"] = doc(b"", enc="UTF-7", subset=b"<!ENTITY n \"Oasis\">", name=b"+ACY-n;")
X["utf7_predefined_in_name"] = doc(b"", enc="UTF-7", name=b"a+ACY-amp;b+ACY-lt;c+ACY-#65;")
X["utf7_entity_typeid"] = doc(b"\t<OBJECT><TYPE_ID>+ACY-#49;292</TYPE_ID></OBJECT>", enc="UTF-7")
X["utf7_entity_typeid_ref"] = doc(b"\t<OBJECT><TYPE_ID>+ACY-t;</TYPE_ID></OBJECT>", enc="UTF-7", subset=b"<!ENTITY t \"1292\">")
X["utf7_entity_elements"] = doc(b"\t+ACY-o;", enc="UTF-7", subset=b"<!ENTITY o \"<OBJECT><TYPE_ID>1107</TYPE_ID></OBJECT>\">")
X["utf7_ext_entity_text"] = doc(b"\t<X>+ACY-e;</X>", enc="UTF-7", subset=b"<!ENTITY e SYSTEM \"/etc/hostname\">")
X["utf7_unparsed_in_text"] = doc(b"\t<X>+ACY-e;</X>", enc="UTF-7", subset=b"<!NOTATION g SYSTEM \"g\">\r\n<!ENTITY e SYSTEM \"e\" NDATA g>")
X["utf7_charref_invalid"] = doc(b"\t<X>+ACY-#1;</X>", enc="UTF-7")
X["utf7_charref_big"] = doc(b"\t<X>+ACY-#x110000;</X>", enc="UTF-7")
X["utf7_high"] = doc("\t<X>+AOk-+ThY-</X>".encode(), enc="UTF-7", name=b"Caf+AOk-")
X["utf7_amp_in_dtd_value"] = doc(b"\t<X>+ACY-v;</X>", enc="UTF-7", subset=b"<!ENTITY v \"a+ACY-#38;#38;b +ACY-amp; +ACY-lt;c/>\">")

def nest(n):
    return b"\t" + b"<D>" * n + b"x" + b"</D>" * n
for n in (254, 255, 256, 257, 300, 2000):
    X["depth_%d" % n] = doc(nest(n))
X["depth_object_256"] = doc(b"\t<OBJECT><TYPE_ID>1292</TYPE_ID>" + b"<D>" * 300 + b"</D>" * 300 + b"</OBJECT>")
X["name_len_50000"] = doc(b"\t<" + b"N" * 50000 + b"/>")
X["name_len_50001"] = doc(b"\t<" + b"N" * 50001 + b"/>")
X["attr_name_len_50001"] = doc(b"\t<A " + b"n" * 50001 + b"='1'/>")
X["text_9999999"] = doc(b"\t<T>" + b"t" * 9999999 + b"</T>")
X["text_10000001"] = doc(b"\t<T>" + b"t" * 10000001 + b"</T>")
X["cdata_10000001"] = doc(b"\t<T><![CDATA[" + b"t" * 10000001 + b"]]></T>")
X["attr_10000001"] = doc(b"\t<T a='" + b"t" * 10000001 + b"'/>")
X["comment_10000001"] = doc(b"\t<!--" + b"t" * 10000001 + b"-->")
X["many_attrs_10000"] = doc(b"\t<T " + b" ".join(b"a%d='1'" % i for i in range(10000)) + b"/>")
X["many_children_200000"] = doc(b"<e/>" * 200000)
X["lines_70000_error"] = doc(b"\r\n" * 70000 + b"\t<A></B>")
X["lines_70000_ok"] = doc(b"\t<A/>\r\n" * 70000)

errs = {
    "eof_in_tag": doc(b"")[:-20],
    "eof_in_comment": doc(b"\t<!-- never closed"),
    "eof_in_attr": doc(b"\t<A b='"),
    "bad_char_attr": doc(b"\t<A b='\x01'/>"),
    "bad_utf8_name": doc(b"\t<A\xff/>", enc="UTF-8"),
    "bad_utf8_deep": doc(b"\r\n" * 30 + b"\t<A>ok</A>\t<B>\xc3\x28</B>", enc="UTF-8"),
    "bad_cp1252": doc(b"\t<B>\x81</B>", enc="windows-1252"),
    "error_long_utf8_line": doc("\t<A>\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9</B>".encode(), enc="UTF-8"),
    "error_long_latin1_line": doc(b"\t<A>" + b"\xe9" * 50 + b"</B>"),
    "error_last_line_nonl": doc(b"\t<A>")[:-2],
    "error_after_root": doc(b"") + b"<",
    "error_junk_after_root": doc(b"") + b"junk",
    "error_second_root": doc(b"") + b"<NILE_PROJECT/>",
    "error_decl_only": b'<?xml version="1.0"?>\r\n<!--\r\n<NILE_PROJECT>\r\n</NILE_PROJECT>\r\n-->\r\n',
    "error_comments_only": b'<!--\r\n<NILE_PROJECT>\r\n</NILE_PROJECT>\r\n-->\r\n',
    "error_version": doc(b"").replace(b'version="1.0"', b'version="2.0"'),
    "error_no_version": doc(b"").replace(b'version="1.0" ', b''),
    "error_encoding_bad_name": doc(b"").replace(b'ISO-8859-1', b'ISO 8859'),
    "error_lt_in_text": doc(b"\t<A>a < b</A>"),
    "error_amp_survives": doc(b"\t<A>+ACY- x</A>", enc="UTF-7"),
    "error_amp_bare_utf7": doc(b"\t<A>+ACY-</A>", enc="UTF-7"),
    "error_close_mismatch_cr": doc(b"\t<A>\r\r\r</B>"),
    "error_tab_only_line": doc(b"\t\t\t\r\n\t<A></B>"),
    "error_pi_target_xml": doc(b"\t<?XmL x?>"),
    "error_attr_no_value": doc(b"\t<A b/>"),
    "error_attr_ns_dup": doc(b"\t<A xmlns:a='u' xmlns:b='u' a:x='1' b:x='1'/>"),
    "error_cdata_in_attr": doc(b"\t<A b='<![CDATA[x]]>'/>"),
    "error_doctype_late": doc(b"\t<!DOCTYPE X>"),
    "error_standalone_bad": doc(b"").replace(b'?>', b' standalone="maybe"?>', 1),
    "error_nul_cut_in_tag": doc(b"\t<A\0B/>"),
    "error_ctrl_in_comment": doc(b"\t<!-- \x02 -->"),
    "error_end_tag_attrs": doc(b"\t<A></A x='1'>"),
    "error_ws_before_decl": b" " + doc(b""),
    "error_bom_then_ws_decl": b"\xef\xbb\xbf\r\n" + doc(b""),
    "error_gt_in_name": doc(b"\t<A>x</A >"),
    "error_char_ref_in_utf7_tag": doc(b"\t<A+ACY-/>", enc="UTF-7"),
}
for n, t in errs.items():
    X["err_" + n] = t

for n, t in X.items():
    case("x_" + n, {"map.npj": t})
    if n.startswith(("ws_combos", "dtd_", "ns_attr", "esc_", "err_bad", "utf7_")):
        case("xv1_" + n, {"map.npz": v1(t)})

# ---- declared encodings
encs = ["UTF8", "Utf-8", "utf-16be", "UTF-16BE", "UCS-4", "ISO-10646-UCS-2", "CP1252", "cp1252", "ISO_8859-1", "ISO8859-1",
        "l1", "ISO-8859-2", "ISO-8859-5", "ISO-8859-7", "ISO-8859-9", "ISO-8859-16", "KOI8-U", "CP850", "IBM437",
        "macintosh", "GB2312", "GBK", "Big5", "EUC-JP", "EUC-KR", "ISO-2022-JP", "TIS-620", "ASCII", "us-ascii",
        "ANSI_X3.4-1968", "HTML", "UTF-7", "windows-1250", "windows-1251", "windows-1253", "windows-1257", "CP437", "ebcdic-cp-us"]
for e in encs:
    t = proj(objs(1292) + b"\t<N a='\xa9\xe0'>\xe0\xe1\xe2 \xa4 \xc0\xd0\xf0 \x9f\x80</N>", enc=e, name=b"N\xe8me")
    case("enc_" + e, {"map.npj": t})
    case("encv0_" + e, {"map.npz": v0(t)})

# ---- packed texts around the deflate block edges
BLOCK = 128 << 10


def edge_text(fill_len, kind):
    r = random.Random(fill_len)
    if kind == "rand":
        fill = bytes(r.choice(b"abcdefghijklmnopqrstuvwxyz0123456789 ") for _ in range(fill_len))
    else:
        fill = b"a" * fill_len
    top = (b'<?xml version="1.0" encoding="ISO-8859-1"?>\r\n<NILE_PROJECT>\r\n\t<MISSION_NAME>Edge</MISSION_NAME>\r\n'
           b"\t<OBJECT>\r\n\t\t<TYPE_ID>1292</TYPE_ID>\r\n\t</OBJECT>\r\n")
    if kind == "objs":
        top += b"".join(b"\t<OBJECT>\r\n\t\t<TYPE_ID>%d</TYPE_ID>\r\n\t</OBJECT>\r\n" % r.choice([1106, 1292, 2010, 1170])
                        for _ in range(3000))
    return top + b"\t<F>" + fill + b"</F>\r\n</NILE_PROJECT>\r\n"


def converted_size(cli, fill_len, kind):
    """The text size of the packed output the CLI makes from edge_text(fill_len, kind)."""
    d = tempfile.mkdtemp()
    try:
        with open(os.path.join(d, "m.npz"), "wb") as f:
            f.write(v1(edge_text(fill_len, kind), name=b"Edge"))
        subprocess.run([cli, "--yes", "m.npz"], cwd=d, capture_output=True, check=True)
        with open(os.path.join(d, "KW_m.npz"), "rb") as f:
            return struct.unpack_from("<I", f.read(), 4)[0]
    finally:
        shutil.rmtree(d)


if ARGS.cli:
    targets = [200, 32767, 32768, 32769, BLOCK - 2, BLOCK - 1, BLOCK, BLOCK + 1, BLOCK + 2, BLOCK + 32768,
               2 * BLOCK - 1, 2 * BLOCK, 2 * BLOCK + 1, 3 * BLOCK + 7, (1 << 20) - 1, 5 << 20]
    for kind in ("rand", "same", "objs"):
        added = converted_size(ARGS.cli, 5000, kind) - 5000
        for size in targets:
            if size - added < 0:
                continue
            t = edge_text(size - added, kind)
            case("edge_%s_v1_%d" % (kind, size), {"map.npz": v1(t, name=b"Edge")})
            case("edge_%s_v0_%d" % (kind, size), {"map.npz": v0(t)})

if ARGS.bench_generate:
    for kind, count in (("bms", 100000), ("npj", 10000), ("npz", 10000), ("npz", 100000), ("bms", 7), ("npz", 3)):
        d = os.path.join(CASES, "bench_%s_%d" % (kind, count))
        os.makedirs(d, exist_ok=True)
        subprocess.run([ARGS.bench_generate, kind, str(count), os.path.join(d, "map." + kind)], check=True)
        with open(os.path.join(d, "args"), "w") as f:
            f.write("map.%s\n" % kind)

# ---- one folder tree of many of the cases above, converted with -r; a failure would end the batch
# early, so the cases that fail stay out.
FAILING = ("_child", "_comment", "cdata_text", "typeid_pi", "utf7_entities", "utf7_name_entity", "utf7_typeid",
           "_bad_", "_dict", "_gzip", "header_only", "magic_only", "raw_deflate", "_short", "_size_", "trunc_stream")
TREE = os.path.join(CASES, "rtree_many")
os.makedirs(TREE)
for c in sorted(os.listdir(CASES)):
    if (c.startswith(("npj_", "bms_", "v1_", "side_all", "batch_many", "x_dtd", "x_ns")) and "notation" not in c
            and not any(f in c for f in FAILING)):
        shutil.copytree(os.path.join(CASES, c), os.path.join(TREE, c), symlinks=True)
        os.remove(os.path.join(TREE, c, "args"))
with open(os.path.join(TREE, "args"), "w") as f:
    f.write("-r\n.\n")
# ---- batches that give a batch converting ahead something to get wrong
batch("repeats_interleaved", {"a.bms": M["repl"], "b.npj": P["norepl"], "c.npz": v1(P["repl"]), "a.wac": b"w"},
      ["a.bms", "b.npj", "a.bms", "c.npz", "./a.bms", "b.npj"])
batch("hardlinked_inputs", {"a.bms": M["repl"]}, ["a.bms", "b.bms"])
# Replaced outputs free their inodes for later outputs to take; nothing may mistake one for another.
batch("names_again", {"B.bms": M["repl"], "c.bms": M["repl"], "d.npz": v1(P["repl"])},
      ["B.bms", "c.bms", "B.bms", "c.bms", "c.bms", "d.npz", "B.bms", "d.npz", "c.bms", "d.npz"])
os.link(os.path.join(CASES, "batch_hardlinked_inputs", "a.bms"), os.path.join(CASES, "batch_hardlinked_inputs", "b.bms"))
batch("shared_side_file", {"a.bms": M["repl"], "a.npj": P["repl"], "a.npz": v0(P["norepl"]), "a.wac": b"w", "a.til": b"t"},
      ["a.npz", "a.bms", "a.npj"])
batch("output_as_input_stale_npz", {"a.npz": v1(P["repl"]), "KW_a.npz": v0(P["norepl"])}, ["a.npz", "b.npz"],
      links={"b.npz": "KW_a.npz"})
batch("output_chain", {"a.bms": M["repl"]}, ["a.bms", "b.bms", "c.bms"],
      links={"b.bms": "KW_a.bms", "c.bms": "KW_b.bms"})
batch("many_tiny", {"t%04d.%s" % (i, ("bms", "npj", "npz")[i % 3]):
                    (mission(ids=(1106, 2 if i % 50 else 1292)), proj(objs(1106)), v0(proj(objs(1106))))[i % 3]
                    for i in range(1500)}, ["t%04d.%s" % (i, ("bms", "npj", "npz")[i % 3]) for i in range(1500)])
BIG = proj(objs(*[R.choice([1106, 1292, 2010, 1170, 4356]) for _ in range(400000)]), events=EVENTS)
batch("big_then_small", {"big1.npz": v1(BIG), "s1.bms": M["norepl"], "s2.npj": P["norepl"], "big2.npz": v0(BIG),
                         "s3.bms": M["repl"], "big3.npj": BIG, "s4.npz": v1(P["unknown"])},
      ["s1.bms", "big1.npz", "s2.npj", "big2.npz", "s3.bms", "big3.npj", "s4.npz"])
batch("big_then_failure", {"big1.npz": v1(BIG), "bad.npz": v0(P["repl"], stream=b"\x78\x9c\x00"), "s.bms": M["repl"]},
      ["big1.npz", "bad.npz", "s.bms"])

# ---- folder trees as -r collects them: order, letter case, links, outputs and other files among maps
SHAPES = {"b.bms": M["repl"], "A.BMS": M["norepl"], "a.npz": v1(P["repl"]), "_x.npj": P["repl"], "Z.Npj": P["norepl"],
          ".hidden.bms": M["repl"], "KW_old.bms": M["repl"], "kw_lower.bms": M["repl"], "notes.txt": b"x",
          "noext": b"x", "b.wac": b"w", "sub/c.bms": M["repl"], "sub/deeper/d.npz": v0(P["repl"]),
          "sub/B.bms": M["norepl"], "Sub2/e.bms": M["repl"], "\u00e4rger/f.bms": M["repl"], "x.bms.bak": b"",
          "sub/KW_c.bms": b"stale", "d.bms/inside.bms": M["repl"], "empty/.keep": b""}
case("rtree_shapes", SHAPES, args=["-r", "."], links={"linked": "sub", "link.bms": "b.bms"})
case("rtree_mixed_args", SHAPES, args=["-r", "sub", "b.bms", ".", "sub/c.bms", "sub"])
case("rtree_folder_named_twice", SHAPES, args=["-r", "sub", "./sub/", "sub/deeper"])

# ---- names that are not UTF-8, and control bytes in names
case("name_bytes_latin1", {"W\udcfcste \udce4rger.bms": M["repl"], "W\udcfcste \udce4rger.wac": b"w"})
case("name_bytes_long", {"\udcfc" * 30 + ".npz": v1(P["repl"]), "\udcfc" * 30 + ".til": b"t"})
case("name_bytes_utf8_and_not", {"caf\u00e9\udce9.npj": P["repl"]})
case("name_controls", {"tab\tname.bms": M["repl"], "cr\rname.npj": P["norepl"], "esc\x1b[31m.bms": M["repl"]})
case("name_bytes_converted", {"KW_\udcfc.bms": M["repl"], "\udcfc.bms": M["unknown"]})

print("%d cases in %s" % (len(os.listdir(CASES)), CASES))
