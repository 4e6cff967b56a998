"""FTS-0001 *.MSG files and packets, for the demo and the benchmark tools.

write_msg() writes one stored message (190-byte header, NUL-terminated text);
read_packet() yields the messages of a type 2 packet with their header fields.
"""
import struct

# Attribute bits of stored messages.
PRIVATE, CRASH, RECD, SENT, FILE_ATTACH, IN_TRANSIT, ORPHAN, KILL_SENT = (
    0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080)
LOCAL, HOLD, FILE_REQUEST, RETURN_RECEIPT_REQ, AUDIT_REQUEST = (
    0x0100, 0x0200, 0x0800, 0x1000, 0x4000)


def _field(text, size):
    data = text.encode("cp437")[:size - 1]
    return data + b"\0" * (size - len(data))


def msg_bytes(from_name, to_name, subject, orig, dest, attr, text,
              date="18 Dec 26  12:00:00"):
    """orig and dest are (zone, net, node, point); text uses CR line ends."""
    header = (_field(from_name, 36) + _field(to_name, 36) + _field(subject, 72)
              + _field(date, 20)
              + struct.pack("<13H", 0, dest[2], orig[2], 0, orig[1], dest[1],
                            dest[0], orig[0], dest[3], orig[3], 0, attr, 0))
    return header + text.encode("cp437") + b"\0"


def write_msg(path, *args, **kwargs):
    with open(path, "wb") as f:
        f.write(msg_bytes(*args, **kwargs))


def _zstring(data, pos, limit):
    end = data.find(b"\0", pos, pos + limit)
    if end < 0:
        raise ValueError("unterminated field")
    return data[pos:end].decode("cp437"), end + 1


def read_packet(data):
    """Returns (header dict, list of message dicts) of a packet's bytes."""
    if len(data) < 58:
        raise ValueError("shorter than a packet header")
    (onode, dnode, year, month, day, hour, minute, second, baud, ptype,
     onet, dnet) = struct.unpack_from("<12H", data, 0)
    if ptype != 2:
        raise ValueError("not a type 2 packet")
    header = {"orig": f"{onet}/{onode}", "dest": f"{dnet}/{dnode}",
              "password": data[26:34].split(b"\0")[0].decode("cp437"),
              "ozone": struct.unpack_from("<H", data, 34)[0],
              "dzone": struct.unpack_from("<H", data, 36)[0]}
    messages = []
    pos = 58
    while pos + 2 <= len(data):
        (mtype,) = struct.unpack_from("<H", data, pos)
        if mtype == 0:
            break
        if mtype != 2 or pos + 14 > len(data):
            raise ValueError(f"bad message at offset {pos}")
        onode, dnode, onet, dnet, attr, cost = struct.unpack_from("<6H", data, pos + 2)
        pos += 14
        date, pos = _zstring(data, pos, 20)
        to_name, pos = _zstring(data, pos, 36)
        from_name, pos = _zstring(data, pos, 36)
        subject, pos = _zstring(data, pos, 72)
        end = data.find(b"\0", pos)
        if end < 0:
            raise ValueError("unterminated message text")
        text = data[pos:end].decode("cp437")
        pos = end + 1
        messages.append({"from": from_name, "to": to_name, "subject": subject,
                         "date": date, "orig": f"{onet}/{onode}", "dest": f"{dnet}/{dnode}",
                         "attr": attr, "text": text})
    return header, messages


def read_msg(path):
    """Returns the header fields and the text of a stored message."""
    data = open(path, "rb").read()
    if len(data) < 190:
        raise ValueError("shorter than a message header")
    fields = struct.unpack_from("<13H", data, 164)

    def text(start, size):
        return data[start:start + size].split(b"\0")[0].decode("cp437")
    return {"from": text(0, 36), "to": text(36, 36), "subject": text(72, 72),
            "date": text(144, 20),
            "orig": f"{fields[7]}:{fields[4]}/{fields[2]}.{fields[9]}",
            "dest": f"{fields[6]}:{fields[5]}/{fields[1]}.{fields[8]}",
            "attr": fields[11], "text": data[190:].split(b"\0")[0].decode("cp437")}
