#!/usr/bin/env python3
"""Generates a benchmark node: a nodelist and a *.MSG netmail area.

usage: gen.py OUTDIR MESSAGES [NODES] [DESTINATIONS] [KILLSENT_PERCENT] [MAX_BODY]

Writes OUTDIR/nodelist/nodelist.001 (a zone 2 nodelist with NODES nodes in
nets of 100) and OUTDIR/netmail/N.msg for N = 2 .. MESSAGES+1 (1.MSG is left
free because some tossers never export it). Every message is local, from
2:5020/1, with a body of 200 B to MAX_BODY (4 KB), to one of DESTINATIONS listed nodes
taken in turn, or with DESTINATIONS 0 to a node drawn at random from the
whole nodelist for each message (a hub's mix); KILLSENT_PERCENT of them
(drawn at random) carry Kill/Sent. The output is deterministic for the same
arguments.
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
import fidomsg  # noqa: E402

OWN = (2, 5020, 1)


def nodelist(path, nodes):
    lines = [";A Benchmark Nodelist for Friday, December 18, 2026 -- Day number 352 : 00000",
             ";", "Zone,2,Bench_Zone,Somewhere,Zone_Coordinator,-Unpublished-,300,CM"]
    count = 0
    net = 5000
    addresses = []
    while count < nodes:
        net += 1
        if net % 10 == 0:
            lines.append(f"Region,{net // 10},Region_{net // 10},Somewhere,Rc,-Unpublished-,300,CM")
        lines.append(f"Host,{net},Net_{net},City,Host_Sysop,7-095-000-{net:04d},33600,CM,XA")
        for n in range(1, 100):
            if count >= nodes:
                break
            prefix = "Hub" if n % 25 == 1 else ""
            lines.append(f"{prefix},{n},Node_{net}_{n},City,Sysop_{n},7-095-{net:03d}-{n:04d},33600,CM,XA,V34")
            addresses.append((2, net, n))
            count += 1
    if (2, 5020, 1) not in addresses:
        raise SystemExit("nodelist too small for the own address")
    with open(path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n\x1a").encode("ascii"))
    return addresses


def main():
    out = sys.argv[1]
    messages = int(sys.argv[2])
    nodes = int(sys.argv[3]) if len(sys.argv) > 3 else 25000
    destinations = int(sys.argv[4]) if len(sys.argv) > 4 else 600
    kill_sent = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    max_body = int(sys.argv[6]) if len(sys.argv) > 6 else 4096
    rnd = random.Random(4242)
    os.makedirs(os.path.join(out, "nodelist"), exist_ok=True)
    os.makedirs(os.path.join(out, "netmail"), exist_ok=True)
    listed = nodelist(os.path.join(out, "nodelist", "nodelist.001"), nodes)
    others = [a for a in listed if a != OWN]
    dests = rnd.sample(others, destinations) if destinations > 0 else others
    words = ("fidonet netmail router packet node zone net point echo area sysop "
             "mailer binkley outbound flavour crash hold direct").split()
    for i in range(messages):
        dest = dests[i % len(dests)] if destinations > 0 else rnd.choice(dests)
        attr = fidomsg.LOCAL | fidomsg.PRIVATE
        if kill_sent > 0 and rnd.randrange(100) < kill_sent:
            attr |= fidomsg.KILL_SENT
        size = rnd.randint(min(200, max_body), max_body)
        lines = []
        length = 0
        while length < size:
            line = " ".join(rnd.choice(words) for _ in range(rnd.randint(4, 12)))
            lines.append(line)
            length += len(line) + 1
        kludges = (f"\x01INTL {dest[0]}:{dest[1]}/{dest[2]} {OWN[0]}:{OWN[1]}/{OWN[2]}\r"
                   f"\x01MSGID: {OWN[0]}:{OWN[1]}/{OWN[2]} {i + 1:08x}\r")
        body = kludges + "\r".join(lines) + "\r"
        fidomsg.write_msg(os.path.join(out, "netmail", f"{i + 2}.msg"), "Bench Sender",
                          "Bench Receiver", f"Bench message {i + 1}", OWN + (0,), dest + (0,),
                          attr, body)


if __name__ == "__main__":
    main()
