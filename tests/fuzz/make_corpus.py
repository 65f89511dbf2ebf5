#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: small hand-made inputs, each a
header the target reads first and the bytes under test. Run it from anywhere;
it rewrites corpus/<target>/seed-*. Inputs the fuzzers found are kept beside
them under other names and are not touched."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ESC = b"\x1b"


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


# ---- fuzz_ansi: flags (bit 0: region 1-23), split point (two bytes, little end), bytes.

def ansi(name, payload, region23=False, split=0):
    write("ansi", name, bytes([1 if region23 else 0]) + struct.pack("<H", split) + payload)


ansi("teletype", b"Hello\r\nsecond\tline\x08X\x07\x0cafter form feed\n", split=7)
ansi("position", ESC + b"[2J" + ESC + b"[10;20HMiddle" + ESC + b"[12;1fRow twelve" + ESC + b"[K",
     split=9)
ansi("colours", ESC + b"[0;1;5;31;44mHot" + ESC + b"[0m plain " + ESC + b"[37;40;1m" + ESC + b"[m",
     split=4)
ansi("moves", ESC + b"[5;5H" + ESC + b"[s" + ESC + b"[3A" + ESC + b"[2B" + ESC + b"[10C" + ESC +
     b"[99D" + ESC + b"[u*" + ESC + b"[A" + ESC + b"[C", split=12)
ansi("unknown", ESC + b"[?25l" + ESC + b"[3g" + ESC + b"(B" + ESC + b"7" + ESC + b"[=1h" + ESC +
     b"[1;2;3;4;5;6;7;8;9;10x" + b"shown", split=3)
ansi("overlong", ESC + b"[" + b"1;" * 60 + b"H" + b"after" + ESC + b"[" + b"9" * 200 + b"m", split=70)
ansi("off-screen", ESC + b"[99;99H@" + ESC + b"[0;0f#" + ESC + b"[-5;-5H$" + ESC + b"[;40H%",
     split=8)
ansi("scroll", b"".join(b"line %d\r\n" % i for i in range(30)), region23=True, split=100)
ansi("clear-region", ESC + b"[24;1Hstatus" + ESC + b"[2J" + b"top", region23=True, split=2)
ansi("full-lines", b"x" * 80 + b"y" * 80 + b"\r\n" + ESC + b"[25;80HZ" + b"W", split=80)
ansi("broken", ESC + ESC + b"[" + ESC + b"[1" + ESC + b" [" + ESC + b"[3\x0a4m" + ESC + b"[12\x7fH" +
     ESC, split=5)
ansi("high-bytes", bytes(range(0x80, 0x100)) + ESC + b"[\x9b1m" + b"\xc4\xcd\xb3", split=130)

# ---- fuzz_display: fg, bg, row, col (signed bytes), flags1, flags2, start row, start col, text.
# flags1: blink (bits 0-1), bell (2), new line (3), centre (4-5), letter case (6-7);
# the two-bit values are 0, 1, -1, 2. flags2: colour codes (0-1), literal_once (2),
# the last answer a bare Enter (3).
SMALL = {0: 0, 1: 1, -1: 2, 2: 3}


def display(name, text, fg=7, bg=0, row=0, col=0, blink=0, bell=0, new_line=0, centre=0,
            letter_case=0, codes=1, literal=0, after_enter=0, start_row=1, start_col=1):
    f1 = SMALL[blink] | bell << 2 | new_line << 3 | SMALL[centre] << 4 | SMALL[letter_case] << 6
    f2 = SMALL[codes] | literal << 2 | after_enter << 3
    head = struct.pack("<bbbbBBBB", fg, bg, row, col, f1, f2, start_row - 1, start_col - 1)
    write("display", name, head + text)


display("worked-example", b" Press (%}ENTER}) to Continue ", fg=12, row=23, col=1, centre=1)
display("unpaired", b"*}x and ^ alone", fg=3, row=5, col=10)
display("two-blinking-spans", b"%}one} and %}two}", fg=2, bg=1, row=3, col=3)
display("nested", b"@outer ^inner^ rest@ after", fg=14, bg=4, blink=1)
display("all-prefixes", b"*@a@ %^b^ %*|c| *%{d{ ~e~ `f` *}g}", fg=15, row=9)
display("blink-bright", b"bright blinks twice", fg=15, blink=1, bell=1, row=2, col=2)
display("blink-dark", b"dark blinks once", fg=3, blink=-1, bg=9, row=2, col=2)
display("off-range", b"clamped", fg=99, bg=-3, row=25, col=95)
display("negative-position", b"neg", fg=-1, row=-7, col=-80, start_row=12, start_col=40)
display("empty-centre", b"", centre=1, row=10)
display("centre-78", b"x" * 78, centre=1, row=4)
display("centre-79", b"x" * 79, centre=1, row=4)
display("centre-80", b"x" * 80, centre=1, row=4)
display("centre-81", b"x" * 81, centre=1, row=4, col=7)
display("long-line", b"long " * 40, row=1, col=70)
display("newline-bottom", b"last row", row=23, new_line=1)
display("newline-after-enter", b"last row", row=23, new_line=1, after_enter=1)
display("upper", b"Mixed Case ~blue~", letter_case=1, row=6)
display("lower", b"Mixed Case *~blue~", letter_case=-1, row=6)
display("literal", b"typed }not colour}", literal=1, row=20, col=30)
display("no-codes", b"%}kept}*@as@is", codes=0, row=7)
display("escape-in-text", ESC + b"[2J" + ESC + b"[1;1Hname" + ESC + b"[31m", row=8)
display("strip-start", b"ab%*}c} x*%@d@ %", fg=10, centre=1, row=11)

# ---- fuzz_dropfiles: format byte, [extras byte for formats with companions], drop file,
# then "\n#--#\n" and the companions' contents, in place of their defaults.
FORMATS = ["DOOR.SYS", "CALLINFO.BBS", "DORINFO1.DEF", "SFDOORS.DAT", "USERINFO.DAT",
           "GTUSER.BBS", "TRIBBS.SYS", "PCBOARD.SYS", "USERS.SYS", "DOOR32.SYS"]
MARK = b"\n#--#\n"


def drop(name, fmt, body, flags=0, extras=None, parts=()):
    head = bytes([FORMATS.index(fmt) | flags])
    if extras is not None:
        head += bytes([extras])
    write("dropfiles", name, head + b"".join([body] + [MARK + p for p in parts]))


def lines(*items, eol=b"\r\n"):
    return b"".join((i.encode() if isinstance(i, str) else i) + eol for i in items)


LOWER, UPPER = 0x10, 0x20

door = ["COM2:", "9600", "8", "3", "19200", "Y", "N", "N", "N", "JOHN DOE", "SPRINGFIELD",
        "555-1111", "555-2222", "PASS", "110", "20", "03/14/93", "3600", "60", "GR", "24", "N",
        "1,2", "1", "12/31/99", "7", "Z", "5", "6", "100", "1000", "01/01/60", "C:\\BBS",
        "C:\\BBS\\GEN", "SYSOP NAME", "ALIAS", "02:00", "N", "Y", "Y", "7", "0", "03/01/93",
        "21:00", "20:00", "10", "2", "300", "400", "COMMENT", "3", "4"]
drop("doorsys", "DOOR.SYS", lines(*door))
drop("doorsys-lower-upper", "DOOR.SYS", lines(*door), flags=LOWER | UPPER)
drop("doorsys-local-lf", "DOOR.SYS", lines("COM0:", "0", *door[2:20], eol=b"\n"))
drop("doorsys-short", "DOOR.SYS", lines(" COM16 ", "  2400  ", "x", "99999999999"))
drop("doorsys-no-dirs", "DOOR.SYS", lines(*door[:32], "", "", *door[34:]))
# An empty date line reads as "--" and moves on with every call until it settles.
drop("doorsys-drifting-date", "DOOR.SYS", lines(*door[:16], "", *door[17:]))
drop("doorsys-overflow", "DOOR.SYS", lines(*door[:14], "3000000000", "40000", "1/2", "", "-32769"))

callinfo = ["JOHN DOE", "3", "SPRINGFIELD", "110", "45", "COLOR", "PASS", "12", "10", "L10",
            "21:05 03/14/93", "1,2,3", "4", "500", "120", "16", "555-1111", "03/10/93 20:00", "N",
            "Z", "03/01/93", "20", "24", "L24", "5", "6", "L27", "L28", "COM1", "01/01/60", "19200",
            "L32", "MNP/V42", "L34", "03-14-93", "L36"]
drop("callinfo", "CALLINFO.BBS", lines(*callinfo))
drop("callinfo-local", "CALLINFO.BBS", lines(*callinfo[:1], "5", *callinfo[2:27], "local", "COM0"))
drop("callinfo-odd-speed", "CALLINFO.BBS", lines("X", "57600", "", "", "2.5", eol=b"\n"))

dorinfo = ["THE BOARD", "SYS", "OP", "COM1", "2400 BAUD,N,8,1", "0", "JOHN", "DOE", "SPRINGFIELD",
           "1", "110", "45", "EXTRA"]
drop("dorinfo", "DORINFO1.DEF", lines(*dorinfo))
drop("dorinfo-node-a-local", "DORINFO1.DEF", lines(*dorinfo[:3], "COM0", "LOCAL", *dorinfo[5:12]),
     flags=0x80)
drop("dorinfo-node-7", "DORINFO1.DEF", lines(*dorinfo[:4], "9600", "", "", "", "", " 0"), flags=0x40)

sfdoors = ["12", "JOHN DOE", "PASS", "JOHN", "14400", "2", "45", "8", "L9", "true", "110", "5",
           "6", "60", "33000", "5", "L17", "L18", "L19", "L20", "True", "L22", "L23", "3", "25",
           "2", "1000", "100", "300", "400", "555-1111", "SPRINGFIELD", "EXTRA"]
drop("sfdoors", "SFDOORS.DAT", lines(*sfdoors))
drop("sfdoors-local-32", "SFDOORS.DAT", lines(*sfdoors[:4], "0", *sfdoors[5:32]))
drop("sfdoors-huge-second", "SFDOORS.DAT", lines(*sfdoors[:14], "86399999", "-1"))

userinfo = ["JOHN SMITH", "2400", "L3", "Y", "Y", "21:05 03/14/93", "L7", "30", "L9", "4", "11",
            "L12", "13", "L14", "JS", "L16", "17", "18", "03/01/93"]
drop("userinfo", "USERINFO.DAT", lines(*userinfo), extras=0)
drop("userinfo-own-doorsys", "USERINFO.DAT", lines(*userinfo[:1], "LOCAL", *userinfo[2:]), extras=0,
     parts=[lines("COM0:", "0", *door[2:])])
drop("userinfo-no-doorsys", "USERINFO.DAT", lines(*userinfo), extras=1)
drop("userinfo-lower", "USERINFO.DAT", lines("A", "Local", "", "", "y"), flags=LOWER | UPPER,
     extras=0)

drop("gtuser", "GTUSER.BBS", b"A JOHN DOE X 19200,2400 ANSI 03-14-93 60 45 21:05\r\n")
drop("gtuser-local", "GTUSER.BBS", b"z MARY ; X LOCAL NG 01-01-80  30 90 23:50\r\n")
drop("gtuser-few-blanks", "GTUSER.BBS", b"# ONLY THREE WORDS\r\n")
drop("gtuser-spaces", "GTUSER.BBS", b"   5  A  B  C  D  E  F  G  H  I  \r\nsecond line\r\n")

tribbs = ["12", "JOHN DOE", "PASS", "110", "N", "Y", "45", "555-1111", "SPRINGFIELD", "01/01/60",
          "2", "1", "14400", "19200", "L15", "Y", "THE BOARD", "SYSOP NAME"]
drop("tribbs", "TRIBBS.SYS", lines(*tribbs))
drop("tribbs-local", "TRIBBS.SYS", lines(*tribbs[:5], "y", *tribbs[6:12], "0", "0", "", "N"))
# A locked speed of LOCAL beside a real connect speed: written as "0", read back as the speed.
drop("tribbs-locked-local", "TRIBBS.SYS", lines(*tribbs[:13], "LOCAL", *tribbs[14:]))
drop("tribbs-short", "TRIBBS.SYS", lines("x", "NOBLANK", eol=b"\n"))

door32 = ["2", "5", "38400", "Test Host 2.1", "7", "ADA CALLER", "ADA", "110", "60", "1", "4"]
drop("door32", "DOOR32.SYS", lines(*door32, eol=b"\n"))
drop("door32-local-lower", "DOOR32.SYS", lines("0", "", *door32[2:]), flags=LOWER | UPPER)
drop("door32-bad-handle", "DOOR32.SYS", lines("1", "-1", "0", "", "x", "ONE", "", "4294967296", "-40000"))
drop("door32-short", "DOOR32.SYS", lines(" 2 ", " 99999999999999999999 ", eol=b""))


def put(rec, offset, data):
    rec[offset:offset + len(data)] = data


def i16(v):
    return struct.pack("<h", v)


def pcboard_sys(speed=b"9600 ", user_record=2, port=b"1"):
    r = bytearray(b" " * 128)
    put(r, 0, b"-1 0 0-1 -1YU38400")
    put(r, 18, speed.ljust(5))
    put(r, 23, i16(user_record))
    put(r, 25, b"JOHN".ljust(15))
    put(r, 40, b"SECRET".ljust(12))
    put(r, 52, i16(754))
    put(r, 54, i16(10))
    put(r, 56, b"12:34")
    put(r, 61, i16(90))
    put(r, 63, i16(60))
    put(r, 65, b"A")
    put(r, 80, b".SPA")
    put(r, 84, b"JOHN Q SMITH".ljust(25))
    put(r, 109, i16(45))
    put(r, 111, bytes([2]))
    put(r, 125, port)
    return bytes(r)


def user_record(last_on=b"930115"):
    r = bytearray(400)
    put(r, 0, b"JOHN Q SMITH".ljust(25) + b"SPRINGFIELD, IL".ljust(24) + b"SECRET".ljust(12))
    put(r, 61, b"555-123-4567 555-765-4321 " + last_on)
    put(r, 93, b"12:00YZ 930110")
    put(r, 107, bytes([20]) + i16(42) + bytes([23]) + i16(7) + i16(300))
    put(r, 123, b"LIKES FILES".ljust(30))
    put(r, 183, i16(25) + b"931231")
    return bytes(r)


pcbdat = lines(*["PCBOARD.DAT LINE %d" % i for i in range(1, 120)])
drop("pcboard", "PCBOARD.SYS", pcboard_sys(), extras=0)
drop("pcboard-lower-users", "PCBOARD.SYS", pcboard_sys(b"Local"), flags=LOWER | UPPER, extras=0x10)
drop("pcboard-subdir-users", "PCBOARD.SYS", pcboard_sys(user_record=3), extras=0x20,
     parts=[pcbdat, b"\x01" * 800 + user_record()])
drop("pcboard-no-users", "PCBOARD.SYS", pcboard_sys(port=b"x"), extras=0x30)
# A date last on that is no yymmdd date is cut by positions on every call until it settles.
drop("pcboard-drifting-date", "PCBOARD.SYS", pcboard_sys(user_record=1), extras=0,
     parts=[pcbdat, user_record(b"3011- ")])
drop("pcboard-short-dat", "PCBOARD.SYS", pcboard_sys(), extras=0, parts=[pcbdat[:500]])
drop("pcboard-blank-speed", "PCBOARD.SYS", pcboard_sys(b"     "), extras=0)
drop("pcboard-bad-record", "PCBOARD.SYS", pcboard_sys(user_record=-4), extras=0)
drop("pcboard-long-file", "PCBOARD.SYS", pcboard_sys() + b"tail bytes kept", extras=0)
drop("pcboard-short-file", "PCBOARD.SYS", pcboard_sys()[:40], extras=0)


def users_sys(version, alias_marker=b"1"):
    r = bytearray(285 if version >= 1500 else 258)
    put(r, 0, i16(version))
    put(r, 40, b"JOHN Q SMITH\0")
    put(r, 66, b"SPRINGFIELD\0")
    put(r, 91, b"SECRET\0")
    put(r, 104, b"555-123-4567\0")
    put(r, 118, b"555-765-4321\0")
    put(r, 140, bytes([1]) + b"Z")
    put(r, 145, i16(20) + i16(42) + bytes([23]) + i16(7) + i16(300) + struct.pack("<i", 123456))
    put(r, 158, b"A COMMENT\0")
    put(r, 220, i16(25) + struct.pack("<H", 33983))
    put(r, 226, i16(3) + struct.pack("<ii", 1000000, 20000) + bytes([0]))
    put(r, 250, struct.pack("<ii", 70000, -2))
    if version >= 1500:
        put(r, 258, alias_marker + b"JQS\0")
    return bytes(r)


drop("users-1450", "USERS.SYS", users_sys(1450), extras=0)
drop("users-1500", "USERS.SYS", users_sys(1500), extras=0x10)
drop("users-1500-no-alias", "USERS.SYS", users_sys(1500, b"0"), flags=UPPER, extras=0x20)
drop("users-short-pcboard", "USERS.SYS", users_sys(1450), extras=0, parts=[pcboard_sys()[:100]])
drop("users-no-pcboard", "USERS.SYS", users_sys(1450), extras=1)
drop("users-no-dat", "USERS.SYS", users_sys(1500), extras=2)
drop("users-short", "USERS.SYS", users_sys(1500)[:200], extras=0x30)
drop("users-own-files", "USERS.SYS", users_sys(1450), extras=0,
     parts=[pcboard_sys(b"2400 ", 1), pcbdat, user_record()])

# ---- fuzz_telnet: flags (bit 0: a driver's bytes, bit 1: options agreed at the gate),
# sizes (bits 0-5: piece size - 1, bits 6-7: how much a read takes), the client's bytes.
IAC, SB, SE = b"\xff", b"\xff\xfa", b"\xff\xf0"


def telnet(name, payload, raw=False, agreed=False, piece=7, take=1):
    write("telnet", name, bytes([raw | agreed << 1, (piece - 1) | take << 6]) + payload)


telnet("opening", b"\xff\xfd\x01\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f" + SB + b"\x1f\x00\x50\x00\x19" + SE +
       b"S\r\x00" + b"2\r\n" + IAC + IAC + b"\r")
telnet("binary-driver", b"\xff\xfb\x00\xff\xfd\x00" + bytes(range(256)) + b"\r\n\r\x00", raw=True, piece=13)
telnet("compress2", SB + b"\x56" + SE + b"\x78\x9c\x0b\xe6\x05\x00\x00\xb5\x00\x61" + b"\xff\xfb\x56")
telnet("compress-old", SB + b"\x55" + b"\xff\xfb\xf0" + b"after", agreed=True)
telnet("oversized", SB + b"\x18" + b"\x01" * 17000 + b"S\r" + SE + b"Q", piece=64, take=3)
telnet("oversized-escaped", SB + b"\x18" + IAC + IAC + b"x" * 254 + IAC + IAC + b"yz" + SE + b"k", agreed=True)
telnet("agreed-short", SB + b"\x18\x00VT100" + SE + SB + b"\x1f" + IAC + IAC + b"\x50" + SE, agreed=True,
       piece=1)
telnet("broken-by-command", SB + b"\x18abc\xff\xfb\x18d" + SB + SB + b"\x18" + IAC)
telnet("stray-commands", IAC + b"\xf1" + IAC + SE + IAC + b"\xfe" + IAC + IAC + b"\xfa" + b"\r\xff\xff", take=2)

# ---- fuzz_utf8: split point (two bytes, little end), the caller's bytes.


def utf8(name, payload, split=0):
    write("utf8", name, struct.pack("<H", split) + payload)


utf8("ascii", b"S\r1\x7f\x7f1\r\x1b[A", split=3)
utf8("glyphs", "é€╔═╗░▒▓█ ñ ü ☺".encode(), split=5)
utf8("cut-short", b"\xc3A\xe2\x82B\xf0\x9f\x98C\xe2\x82\xac", split=2)
utf8("overlong", b"\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80\xf8\x88\x80\x80\x80")
utf8("strays", b"\x80\xbf\xfe\xff" + b"x" + b"\xc2", split=4)
utf8("cp437-upper", bytes(range(0x80, 0x100)), split=77)

# ---- fuzz_door32: flags (bit 0: the name on disk in lower case, bit 1: KESTREL_COM1 set), the file.


def door32_file(name, body, lower=False, sysop=False):
    write("door32", name, bytes([lower | sysop << 1]) + body)


door32_file("telnet", lines(*door32, eol=b"\n"), lower=True)
door32_file("serial-crlf", lines("1", "7", *door32[2:]))
door32_file("local", lines("0", "", *door32[2:]))
door32_file("no-handle", lines("2", "-1", *door32[2:]), lower=True)
door32_file("sysop-wins", lines(*door32), sysop=True)
door32_file("odd-handles", lines("2", " 12abc", "x", "", "", "", "", "99999", "-40000", "9", "70000"))
door32_file("huge-handle", lines("2", "99999999999999999999", eol=b""))
door32_file("names", lines("2", "5", "0", "", "1", " LEADING BLANK", "", "", "", "", "", eol=b"\n"))
door32_file("empty", b"")

# ---- fuzz_share_door: flags (bit 0: attach first, bit 1: the screen changes), then the
# viewer's messages, each a length byte and its bytes.


def share_door(name, messages, attach=True, changes=True):
    write("share_door", name, bytes([attach | changes << 1]) +
          b"".join(bytes([len(m)]) + m for m in messages))


share_door("keys-and-drawn", [b"D", b"K\x00\x48", b"Ky", b"Kabc", b"D", b"K", b"D", b"E"])
share_door("hello-list", [b"HL", b"D", b"Kx"], attach=False)
share_door("hello-attach", [b"HA", b"D", b"K\x00\x3f", b"D"], attach=False)
share_door("not-a-hello", [b"Z" * 200, b"HA", b"D"], attach=False, changes=False)
share_door("second-hello", [b"HA", b"HA", b"HL", b"D", b"D", b"D"])
share_door("empty-and-long", [b"", b"K" + b"\x00" * 254, b"D" + b"x" * 100, b"\x00", b"D"])

# ---- fuzz_share_viewer: one door message.
info = b"I" + struct.pack("<hh", 3, 42) + b"\x0e192.0.2.7:4000" + b"Ada Caller"
write("share_viewer", "info", info)
write("share_viewer", "info-short", b"I\x01\x00\x02")
write("share_viewer", "info-escape", b"I" + struct.pack("<hh", -1, -300) + b"\x05\x1b[2J\x07name")
write("share_viewer", "info-address-past-end", b"I" + struct.pack("<hh", 3, 42) + b"\xff[::1]:23")
cells = b"".join(bytes([c & 0xFF, 0x1E]) for c in range(2000))
write("share_viewer", "screen", b"S" + cells + bytes([12, 40, 1]) + struct.pack("<I", 3))
write("share_viewer", "screen-off", b"S" + cells + bytes([200, 0, 7]) + struct.pack("<I", 0xFFFFFFFF))
write("share_viewer", "screen-short", b"S" + cells[:100])
write("share_viewer", "screen-long", b"S" + cells + bytes(8) + b"extra")
write("share_viewer", "refused", b"Ronly the door's own user or root may attach")
write("share_viewer", "shell", b"X/tmp\x1b]0;title\x07")

# ---- fuzz_rlogin: the bytes a calling board sends before the call.

def rlogin(name, data):
    write("rlogin", name, data)


rlogin("whole", b"\0bbs\0[MBX]Jane Doe\0ansi/38400\0S\r")
rlogin("no-speed", b"\0\0Jane\0vt100\0")
rlogin("controls", b"\0bbs\0[M\x1b]B]Ja\r\nne\x07\x7f\0xterm/9600\0")
rlogin("long-name", b"\0bbs\0[" + b"T" * 30 + b"]" + b"n" * 33 + b"\0ansi/2400\0")
rlogin("oversized", b"\0" + b"u" * 40 + b"\0")
rlogin("bad-speed", b"\0bbs\0Jane\0ansi/fast\0")
rlogin("no-nul", b"Jane\0ansi\0")
rlogin("cut-off", b"\0bbs\0Jane")

# ---- fuzz_proxy_header: the bytes a balancer (or anyone reaching its port) sends first.
V2SIG = b"\r\n\r\n\0\r\nQUIT\n"


def proxy_v2(ver_cmd, family, block):
    return V2SIG + bytes([ver_cmd, family]) + struct.pack(">H", len(block)) + block


INET = bytes([192, 0, 2, 7, 198, 51, 100, 1]) + struct.pack(">HH", 4000, 23)
INET6 = bytes([0x20, 0x01, 0x0d, 0xb8] + [0] * 11 + [7] + [0] * 15 + [1]) + struct.pack(">HH", 4000, 23)


def proxy(name, data):
    write("proxy_header", name, data)


proxy("v1-tcp4", b"PROXY TCP4 192.0.2.7 198.51.100.1 4000 23\r\n\xff\xfd\x18")
proxy("v1-tcp6", b"PROXY TCP6 2001:db8::7 ::1 4000 23\r\n")
proxy("v1-unknown", b"PROXY UNKNOWN\r\n")
proxy("v1-longest", b"PROXY UNKNOWN " + b"ffff:" * 7 + b"ffff " + b"ffff:" * 7 + b"ffff 65535 65535\r\n")
proxy("v1-leading-zero", b"PROXY TCP4 192.0.2.07 198.51.100.1 4000 23\r\n")
proxy("v1-lone-lf", b"PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n")
proxy("v1-no-end", b"PROXY UNKNOWN " + b"x" * 100)
proxy("v2-inet", proxy_v2(0x21, 0x11, INET) + b"\0bbs\0Jane\0ansi/38400\0")
proxy("v2-inet6-tlvs", proxy_v2(0x21, 0x21, INET6 + b"\x04\x00\x03abc\x05\x00\x02id"))
proxy("v2-local", proxy_v2(0x20, 0x00, b""))
proxy("v2-unix", proxy_v2(0x21, 0x31, b"/run/a" + bytes(102) + b"/run/b" + bytes(102)))
proxy("v2-short-length", V2SIG + b"\x21\x11\x00\x0b" + INET[:11])
proxy("v2-tlv-overrun", proxy_v2(0x21, 0x11, INET + b"\x05\x01\x00ab"))
proxy("v2-bad-version", V2SIG + b"\x11\x11\x00\x0c" + INET)
proxy("telnet", b"\xff\xfd\x18\xff\xfb\x01")
# ---- fuzz_catalogue: flags (bit 0: load twice), a query, "\n#--#\n", TARNWICK.DAT.

def catalogue(name, query, text, twice=False):
    write("catalogue", name, bytes([1 if twice else 0]) + query + b"\n#--#\n" + text)


def dat(protocols, files):
    lines = [b"%d" % len(protocols)]
    for n, c in protocols:
        lines += [n, c]
    lines.append(b"%d" % len(files))
    for f in files:
        lines += list(f)
    return b"\r\n".join(lines) + b"\r\n"


SAMPLE_FILES = [(b"GALAXY.ZIP", b"Galaxy Raiders: reach the stars", b"- shareware", b"files/galaxy.zip"),
                (b"TOOLS.7Z", b"Disk tools for the sysop", b"-", b"files/tools.7z"),
                (b"CAF\x82.TXT", b"Notes of the caf\x82", b" - kept", b"files/cafe.txt")]
catalogue("words", b"stars raiders", dat([(b"Zmodem", b"sh z.sh")], SAMPLE_FILES), twice=True)
catalogue("pattern", b"*.Z?P", dat([], SAMPLE_FILES))
catalogue("accent", b"caf\x90", dat([], SAMPLE_FILES))
catalogue("no-match", b"nothing here", dat([], SAMPLE_FILES))
catalogue("lf-only", b"tools", dat([], SAMPLE_FILES).replace(b"\r\n", b"\n"))
catalogue("cut-short", b"x", b"1\r\nZ\r\nz\r\n3\r\nA\r\nB\r\n")
catalogue("bad-count", b"a", b"0\r\nlots\r\n")
catalogue("count-too-big", b"a", b"0\r\n10000\r\n")
catalogue("negative", b"-", b"-3\r\n-2\r\n")
catalogue("stars", b"**?*a*", dat([], [(b"a" * 300, b"", b"", b"")]))
catalogue("controls", b"\x1b[2J", dat([], [(b"\x1b[2J\x07", b"\x00\x9b31m", b"-", b"p")]))

# ---- fuzz_catalogue_maker: the kind (0 FILES.BBS, 1 DESCRIPT.ION, 2 an archive,
# 3 a description), the bytes.

def maker(name, kind, data):
    write("catalogue_maker", name, bytes([kind]) + data)


maker("files-bbs", 0, b"README.TXT  The board's notes,\r\n            | who runs it\r\nGAME.ZIP\tA game\r\n"
      b"| orphan\r\nreadme.txt  a second entry\r\n")
maker("files-bbs-controls", 0, b"X\x1b[31m.TXT \x1b]0;t\x07Red\r\n \x9b1m more\r\n")
maker("descript-ion", 1, b"both.txt From DESCRIPT.ION\r\n\"long name.txt\" A long name\r\n"
      b"nolist.txt Its own line\x04\xC2more\r\n\"unclosed name\r\n")
maker("description-long", 3, b" ".join(b"word%d" % i for i in range(60)))
maker("description-utf8", 3, "Ein schönes Spiel ☕ \u009b31m".encode())
maker("description-dash", 3, b"w" * 70 + b" abcdefgh -" + b"d" * 70 + b" more more more")


def zip_with(files):
    import io
    import zipfile
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for n, d in files:
            info = zipfile.ZipInfo(n, date_time=(2026, 12, 31, 12, 0, 0))
            z.writestr(info, d)
    return buf.getvalue()


maker("zip-diz", 2, zip_with([("FILE_ID.DIZ", b"GALAXY RAIDERS\r\n\xb0\xb1\xb2 shareware\r\n"),
                              ("PROGRAM.EXE", b"MZ")]))
maker("zip-deep-diz", 2, zip_with([("docs/file_id.diz", b"\x1b[1;33mBright\x1b[0m text"), ("A", b"a")]))
maker("zip-none", 2, zip_with([("PROGRAM.EXE", b"MZ")]))
maker("not-an-archive", 2, b"PK\x03\x04" + b"\xff" * 40)

# ---- fuzz_records_journal: a mode (even: the bytes as a journal line; odd: a row
# whose text fields are the pieces between 0xFF bytes), the bytes.

def journal(name, mode, data):
    write("records_journal", name, bytes([mode]) + data)


ROW = (b"1\t0123456789abcdef0123456789abcdef\t1767225600\t1767225660\t2026-01-01\tMillbrook\t1\tJane Doe"
       b"\t[MBX]Jane\tGALAXY.ZIP\tfiles/galaxy.zip\t1024\tZmodem\t0\t0\t1024")
journal("line", 0, ROW)
journal("escapes", 0, ROW.replace(b"Jane Doe", b"Jane\\tDoe\\\\\\n\\r"))
journal("bad-escape", 0, ROW.replace(b"Jane Doe", b"Jane\\x"))
journal("short", 0, b"1\tkey\t1")
journal("not-a-number", 0, ROW.replace(b"\t1024\t", b"\tmany\t", 1))
journal("old-version", 0, b"0" + ROW[1:])
journal("empty-key", 0, ROW.replace(b"0123456789abcdef0123456789abcdef", b""))
journal("hostile-names", 1, b"Board\xffJane\tDoe\n1\t2\xff\\n\\\xffFILE\rNAME\xffpath\twith\ttabs\xffZ")
journal("empty", 1, b"")
