"""SMTP handler for the test servers: stores every accepted message.

Run with Debian's Python:
  /usr/bin/python3 -m aiosmtpd -n -l 127.0.0.1:PORT \
      -c kestrel_smtp_sink.SpoolHandler -- SPOOL_DIR

Each accepted message becomes two files in SPOOL_DIR:
  <seq>.env  lines "HELO <arg>", "MAIL FROM:<addr>", "RCPT TO:<addr>" (one per
             accepted recipient)
  <seq>.eml  the message data exactly as received (dot-unstuffed, CR LF)
Both are written to a temporary name and renamed; the .env first, so once the
.eml is there the pair is complete.

RCPT for an address whose local part starts with "refuse" is answered
"550 5.1.1 Recipient refused". The end of data is answered
"554 5.7.1 Message refused" (and nothing is stored) when an accepted
recipient's local part starts with "rejectdata", and "452 4.5.3 Too many
messages" (nothing stored) once N messages were accepted on the same
connection when a recipient's local part starts with "fullafter<N>".

MAIL and RCPT with a blank after the colon ("MAIL FROM: <a@b>"), which
RFC 5321 does not allow, are answered "501 5.5.4 ...", as strict servers do.
"""

import functools
import os
import re
import threading

from aiosmtpd import smtp as _smtp


def _strict(command, keyword):
    original = getattr(_smtp.SMTP, command)

    @functools.wraps(original)
    async def strict(self, arg):
        if arg is not None and re.match(keyword + r":\s", arg, re.IGNORECASE):
            return await self.push("501 5.5.4 Syntax: no blank allowed after %s:" % keyword)
        return await original(self, arg)

    setattr(_smtp.SMTP, command, strict)


_strict("smtp_MAIL", "FROM")
_strict("smtp_RCPT", "TO")


def _local_part(address):
    address = address.strip()
    if address.startswith("<") and address.endswith(">"):
        address = address[1:-1]
    return address.rsplit("@", 1)[0].lower()


class SpoolHandler:
    def __init__(self, spool):
        self.spool = os.path.abspath(spool)
        os.makedirs(self.spool, exist_ok=True)
        self._lock = threading.Lock()
        self._seq = 0
        for name in os.listdir(self.spool):
            stem = name.split(".", 1)[0]
            if stem.isdigit():
                self._seq = max(self._seq, int(stem))

    @classmethod
    def from_cli(cls, parser, *args):
        if len(args) != 1:
            parser.error("SpoolHandler takes one argument: the spool directory")
        return cls(args[0])

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if _local_part(address).startswith("refuse"):
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if any(_local_part(a).startswith("rejectdata") for a in envelope.rcpt_tos):
            return "554 5.7.1 Message refused"
        accepted = getattr(session, "kestrel_accepted", 0)
        for a in envelope.rcpt_tos:
            m = re.match(r"fullafter(\d+)", _local_part(a))
            if m and accepted >= int(m.group(1)):
                return "452 4.5.3 Too many messages"
        session.kestrel_accepted = accepted + 1
        with self._lock:
            self._seq += 1
            seq = self._seq
        lines = ["HELO %s" % (session.host_name or ""),
                 "MAIL FROM:<%s>" % (envelope.mail_from or "")]
        lines += ["RCPT TO:<%s>" % a for a in envelope.rcpt_tos]
        env_bytes = ("\n".join(lines) + "\n").encode("utf-8", "surrogateescape")
        data = envelope.original_content or b""
        self._store("%d.env" % seq, env_bytes)
        self._store("%d.eml" % seq, data)
        return "250 2.0.0 OK queued as %d" % seq

    def _store(self, name, data):
        tmp = os.path.join(self.spool, ".tmp." + name)
        with open(tmp, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        os.rename(tmp, os.path.join(self.spool, name))
