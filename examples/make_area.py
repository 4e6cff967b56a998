#!/usr/bin/env python3
"""Writes the sample netmail area of the demo node 2:5020/1.

usage: make_area.py NETMAIL_DIR FILES_DIR

Each message shows one thing the router does; the subjects say which.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fidomsg import (AUDIT_REQUEST, CRASH, FILE_ATTACH, FILE_REQUEST, IN_TRANSIT,  # noqa: E402
                     KILL_SENT, LOCAL, PRIVATE, write_msg)

OWN = (2, 5020, 1, 0)


def kludges(orig, dest, serial):
    """INTL carries the 3D addresses; TOPT and FMPT add the points."""
    def three_d(x):
        return f"{x[0]}:{x[1]}/{x[2]}"
    lines = [f"\x01INTL {three_d(dest)} {three_d(orig)}"]
    if dest[3]:
        lines.append(f"\x01TOPT {dest[3]}")
    if orig[3]:
        lines.append(f"\x01FMPT {orig[3]}")
    lines.append(f"\x01MSGID: {three_d(orig)} {serial:08x}")
    return "\r".join(lines) + "\r"


def main():
    area, files = sys.argv[1], sys.argv[2]
    os.makedirs(area, exist_ok=True)
    os.makedirs(files, exist_ok=True)
    attach = os.path.join(files, "NEWS.TXT")
    with open(attach, "w") as f:
        f.write("Sample file sent as a file attach.\n")
    samples = [
        # (orig, dest, attr, from, to, subject, body)
        (OWN, (2, 5030, 1, 0), LOCAL | PRIVATE, "Demo Sysop", "Net Host",
         "Local mail to another net", "Routed by the route file through the hub."),
        ((2, 5040, 7, 0), (2, 5050, 3, 0), IN_TRANSIT | PRIVATE, "Far Away", "Other Side",
         "Transit mail", "Passes through this node; killed here after packing."),
        (OWN, (2, 5030, 10, 2), LOCAL | PRIVATE, "Demo Sysop", "Point User",
         "Mail to a point", "Goes to the point's boss node."),
        (OWN, (1, 100, 5, 0), LOCAL | PRIVATE, "Demo Sysop", "Zone One",
         "Mail to another zone", "Crosses the zone gate."),
        (OWN, (2, 5020, 2, 0), LOCAL | PRIVATE | FILE_ATTACH | KILL_SENT, "Demo Sysop",
         "Neighbour", attach, "File attach: the file goes into the flow file."),
        (OWN, (2, 5020, 100, 0), LOCAL | PRIVATE | FILE_REQUEST, "Demo Sysop", "Uplink",
         "FILES.LST", "File request: the name goes into the request file."),
        ((2, 5040, 7, 0), (2, 5030, 999, 0), IN_TRANSIT | PRIVATE, "Far Away", "Nobody",
         "Transit mail to an unlisted node",
         "Not in the nodelist: bounced back to the sender."),
        ((2, 5050, 3, 0), (2, 5020, 3, 0), IN_TRANSIT | PRIVATE | AUDIT_REQUEST, "Other Side",
         "Neighbour", "Transit mail with an audit request",
         "Each node that packs it answers with a receipt."),
        (OWN, (2, 5030, 61, 0), LOCAL | PRIVATE | CRASH, "Demo Sysop", "New Node",
         "Crash mail to a node of the override list",
         "2:5030/61 is only in the fresher net list."),
    ]
    for number, (orig, dest, attr, frm, to, subject, body) in enumerate(samples, start=2):
        text = kludges(orig, dest, number) + body + "\r"
        write_msg(os.path.join(area, f"{number}.msg"), frm, to, subject, orig, dest, attr, text)


if __name__ == "__main__":
    main()
