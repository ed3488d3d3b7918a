#!/usr/bin/env python3
"""What the Linux release's program asks of a player's system, read with objdump: the
shared libraries it needs and the newest version of each library's symbols.

  elf_facts.py show PROGRAM     prints them
  elf_facts.py check PROGRAM    exits 1 unless it needs only glibc's own libraries,
                                libgcc_s and libcurl, no glibc symbol newer than
                                GLIBC_FLOOR, and no libstdc++ (it is linked in)
"""
import re
import subprocess
import sys

# SteamOS 3, Ubuntu 22.04, Debian 12 and Fedora 35 have glibc 2.34 or newer.
GLIBC_FLOOR = (2, 34)
# libgcc_s.so.1 is on every glibc system: glibc loads it itself to cancel threads.
ALLOWED = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2", "libgcc_s.so.1", "libcurl.so.4"}


def objdump(*args):
    return subprocess.run(["objdump", *args], check=True, capture_output=True, text=True).stdout


def facts(path):
    needed = re.findall(r"^\s*NEEDED\s+(\S+)", objdump("-p", path), re.M)
    versions = {}  # version family (GLIBC, GLIBCXX, CURL_OPENSSL, ...) -> the set it needs
    for family, number in re.findall(r"\s\(?([A-Z][A-Z_]*[A-Z])_([0-9][0-9.]*)\)?\s", objdump("-T", path)):
        versions.setdefault(family, set()).add(tuple(int(p) for p in number.split(".") if p))
    return needed, versions


def text(version):
    return ".".join(map(str, version))


def main(argv):
    if len(argv) != 3 or argv[1] not in ("show", "check"):
        print(__doc__, file=sys.stderr)
        return 2
    needed, versions = facts(argv[2])
    newest = {family: max(numbers) for family, numbers in versions.items()}
    if argv[1] == "show":
        print("needs:", " ".join(needed))
        for family in sorted(newest):
            print(f"newest {family}: {text(newest[family])}")
        return 0
    problems = []
    if "libc.so.6" not in needed:
        problems.append("no libc.so.6 among the libraries it needs")
    for library in needed:
        if library not in ALLOWED:
            problems.append(f"needs {library}, which a player's system may lack")
    glibc = newest.get("GLIBC")
    if glibc is None or glibc > GLIBC_FLOOR:
        problems.append(f"needs GLIBC_{text(glibc) if glibc else '?'}, newer than GLIBC_{text(GLIBC_FLOOR)}")
    for family in ("GLIBCXX", "CXXABI"):
        if family in newest:
            problems.append(f"needs {family}_{text(newest[family])}: libstdc++ is not linked in")
    # libgcc_s's unwinder interface has kept its versions since GCC 4.2.
    if newest.get("GCC", (0,)) > (4, 2, 0):
        problems.append(f"needs GCC_{text(newest['GCC'])} of libgcc_s")
    for p in problems:
        print(f"{argv[2]}: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
