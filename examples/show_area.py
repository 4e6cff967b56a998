#!/usr/bin/env python3
"""Lists the messages of a *.MSG area: number, attributes, names, subject.

usage: show_area.py DIRECTORY
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fidomsg  # noqa: E402

NAMES = [(fidomsg.SENT, "Sent"), (fidomsg.LOCAL, "Local"), (fidomsg.IN_TRANSIT, "Transit"),
         (fidomsg.FILE_ATTACH, "File"), (fidomsg.FILE_REQUEST, "Freq"),
         (fidomsg.CRASH, "Crash"), (fidomsg.HOLD, "Hold"), (fidomsg.KILL_SENT, "Kill"),
         (fidomsg.AUDIT_REQUEST, "Audit")]


def main():
    directory = sys.argv[1]
    names = [n for n in os.listdir(directory) if re.match(r"^\d+\.msg$", n, re.I)]
    if not names:
        print("    (no messages)")
    for name in sorted(names, key=lambda n: int(n.split(".")[0])):
        m = fidomsg.read_msg(os.path.join(directory, name))
        flags = " ".join(word for bit, word in NAMES if m["attr"] & bit)
        print(f"    #{name.split('.')[0]:<4} {m['orig']} -> {m['dest']}  [{flags}]")
        print(f"          \"{m['subject']}\"  from {m['from']} to {m['to']}")


if __name__ == "__main__":
    main()
