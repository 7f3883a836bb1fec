#!/usr/bin/python3
"""Prints how Python's email package reads a message, one fact a line:

ORDER names of the top-level headers in order
DEFECTS count, then the defect kinds
FROM display-name|address for each From address
TO the addresses of the To header, comma-separated
SUBJECT the subject
DATE the Date header as ISO 8601
TYPE the message's content type
PART type charset filename transfer-encoding payload-hex, for each leaf part

Usage: mime_summary.py MESSAGE-FILE
"""
import email
import email.policy
import email.utils
import sys


def summarize(raw):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    lines = ["ORDER " + ",".join(msg.keys())]
    defects = []
    for part in msg.walk():
        defects.extend(part.defects)
    lines.append("DEFECTS %d %s" % (len(defects), ";".join(type(d).__name__ for d in defects)))
    if msg["From"] is not None:
        lines.append("FROM " + ",".join("%s|%s" % (a.display_name, a.addr_spec)
                                        for a in msg["From"].addresses))
    if msg["To"] is not None:
        lines.append("TO " + ",".join(a.addr_spec for a in msg["To"].addresses))
    if msg["Subject"] is not None:
        lines.append("SUBJECT " + str(msg["Subject"]))
    if msg["Date"] is not None:
        lines.append("DATE " + email.utils.parsedate_to_datetime(str(msg["Date"])).isoformat())
    lines.append("TYPE " + msg.get_content_type())
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        lines.append("PART %s %s %s %s %s" % (
            part.get_content_type(), part.get_content_charset() or "-",
            part.get_filename() or "-", part.get("Content-Transfer-Encoding", "-"),
            payload.hex()))
    return lines


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as message:
        for line in summarize(message.read()):
            print(line)
