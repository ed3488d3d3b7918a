#!/usr/bin/env python3
"""Packs a release zip whose bytes depend on its inputs alone.

  package.py EXE GUIDE_MD ZIP

The zip holds EXE as mosquen.exe and GUIDE_MD as 使用说明.txt, a text Notepad opens as it
is: UTF-8 with a byte-order mark and CR LF line ends. Entries are in name order, each with
the time SOURCE_DATE_EPOCH (the commit's, in UTC), the same permission bits and the same
compression, so two runs on the same inputs give the same zip.
"""
import os
import sys
import time
import zipfile

GUIDE_NAME = "使用说明.txt"


def guide_text(markdown_bytes):
    text = markdown_bytes.decode("utf-8")  # a guide that is not UTF-8 stops the release
    text = text.lstrip("\ufeff").replace("\r\n", "\n")
    if not text.endswith("\n"):
        text += "\n"
    return b"\xef\xbb\xbf" + text.replace("\n", "\r\n").encode("utf-8")


def entry(name, when):
    info = zipfile.ZipInfo(name, date_time=when)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3  # Unix, so the permission bits below are read as such
    info.external_attr = 0o100644 << 16
    # Python marks a name that is not ASCII as UTF-8 (general purpose flag bit 11), which
    # Windows' own zip folders and 7-Zip honour.
    return info


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    exe, guide, out = argv[1:]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    # A zip stores local time to two seconds, from 1980 on.
    when = max(time.gmtime(epoch)[:6], (1980, 1, 1, 0, 0, 0))
    with open(exe, "rb") as f:
        members = {"mosquen.exe": f.read()}
    with open(guide, "rb") as f:
        members[GUIDE_NAME] = guide_text(f.read())
    partial = out + ".partial"
    with zipfile.ZipFile(partial, "w") as z:
        for name in sorted(members, key=lambda n: n.encode("utf-8")):
            z.writestr(entry(name, when), members[name], compresslevel=9)
    os.replace(partial, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
