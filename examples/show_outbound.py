#!/usr/bin/env python3
"""Prints a readable summary of a BinkleyTerm-style outbound tree.

usage: show_outbound.py OUTBOUND [MAIN_ZONE]

Every packet (*.?ut) is listed with its messages; every flow file (*.?lo)
and request file (*.req) with its lines; busy flags and other files by name.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fidomsg  # noqa: E402

FLAVOURS = {"o": "normal", "f": "normal", "d": "direct", "c": "crash", "h": "hold",
            "i": "immediate"}


def node_of(directory, name, main_zone):
    """The address an outbound name stands for, as text."""
    zone = main_zone
    m = re.search(r"\.([0-9a-f]{3})$", os.path.basename(directory), re.I)
    if m:
        zone = int(m.group(1), 16)
    base = name.split(".")[0]
    parent = os.path.basename(directory)
    pm = re.match(r"^([0-9a-f]{4})([0-9a-f]{4})\.pnt$", parent, re.I)
    if pm:
        pz = main_zone
        gm = re.search(r"\.([0-9a-f]{3})$", os.path.basename(os.path.dirname(directory)), re.I)
        if gm:
            pz = int(gm.group(1), 16)
        return f"{pz}:{int(pm.group(1), 16)}/{int(pm.group(2), 16)}.{int(base[-4:], 16)}"
    if re.match(r"^[0-9a-f]{8}$", base, re.I):
        return f"{zone}:{int(base[:4], 16)}/{int(base[4:], 16)}"
    return "?"


def describe(path, directory, name, main_zone):
    ext = name.rsplit(".", 1)[-1].lower() if "." in name else ""
    who = node_of(directory, name, main_zone)
    rel = os.path.relpath(path)
    if len(ext) == 3 and ext.endswith("ut"):
        print(f"packet {rel}  ({FLAVOURS.get(ext[0], ext[0])} mail for {who})")
        data = open(path, "rb").read()
        try:
            header, messages = fidomsg.read_packet(data)
        except ValueError as err:
            print(f"    not a readable packet: {err}")
            return
        print(f"    from {header['ozone']}:{header['orig']} to {header['dzone']}:{header['dest']},"
              f" {len(messages)} message(s), {len(data)} bytes")
        for m in messages:
            intl = re.search(r"\x01INTL ([^\r]*)", m["text"])
            route = intl.group(1) if intl else f"{m['orig']} -> {m['dest']}"
            print(f"    - \"{m['subject']}\" from {m['from']} to {m['to']}  [{route}]")
            body = [ln for ln in m["text"].split("\r") if ln and not ln.startswith("\x01")]
            if body:
                print(f"        {body[0][:70]}")
            vias = re.findall(r"\x01Via ([^\r]*)", m["text"])
            if vias:
                print(f"        ^AVia {vias[-1]}")
    elif len(ext) == 3 and ext.endswith("lo"):
        print(f"flow file {rel}  ({FLAVOURS.get(ext[0], ext[0])} files for {who})")
        lines = open(path, "rb").read().decode("cp437").splitlines()
        for line in lines or ["(empty: a poll)"]:
            print(f"    {line}")
    elif ext == "req":
        print(f"request file {rel}  (files requested from {who})")
        for line in open(path, "rb").read().decode("cp437").splitlines():
            print(f"    {line}")
    elif ext == "bsy":
        print(f"busy flag {rel}  ({who} is busy)")
    else:
        print(f"file {rel}")


def main():
    root = sys.argv[1]
    main_zone = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    parent = os.path.dirname(os.path.abspath(root))
    prefix = os.path.basename(os.path.abspath(root)).lower()
    dirs = [os.path.join(parent, d) for d in sorted(os.listdir(parent))
            if d.lower() == prefix or d.lower().startswith(prefix + ".")]
    shown = 0
    for top in dirs:
        for directory, subdirs, files in os.walk(top):
            subdirs.sort()
            for name in sorted(files):
                describe(os.path.join(directory, name), directory, name, main_zone)
                shown += 1
    if shown == 0:
        print("(the outbound is empty)")


if __name__ == "__main__":
    main()
