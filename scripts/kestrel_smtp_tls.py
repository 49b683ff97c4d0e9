"""The SMTP servers with TLS and login for the tests, in one process.

  /usr/bin/python3 kestrel_smtp_tls.py SPOOL CERT KEY STARTTLS_PORT SMTPS_PORT AUTH_PORT

  STARTTLS_PORT  STARTTLS required before anything else, then AUTH required
  SMTPS_PORT     TLS from the first byte, AUTH required
  AUTH_PORT      plain text, AUTH required (for a client on this machine)
The only login is smtpuser / smtppass (LOGIN or PLAIN). Accepted messages go
to SPOOL as with kestrel_smtp_sink.SpoolHandler.
"""

import asyncio
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

from kestrel_smtp_sink import SpoolHandler

warnings.filterwarnings("ignore")


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == b"smtpuser"
          and auth_data.password == b"smtppass")
    # handled=False: the server sends its own 535 reply.
    return AuthResult(success=True) if ok else AuthResult(success=False, handled=False)


async def main():
    spool, cert, key, starttls_port, smtps_port, auth_port = sys.argv[1:7]
    handler = SpoolHandler(spool)
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    common = dict(authenticator=authenticator, auth_required=True, hostname="localhost")
    loop = asyncio.get_running_loop()
    await loop.create_server(
        lambda: SMTP(handler, tls_context=ctx, require_starttls=True, auth_require_tls=True, **common),
        "127.0.0.1", int(starttls_port))
    # aiosmtpd counts only STARTTLS as TLS: on the implicit port AUTH must be
    # allowed "without" it.
    await loop.create_server(lambda: SMTP(handler, auth_require_tls=False, **common),
                             "127.0.0.1", int(smtps_port), ssl=ctx)
    await loop.create_server(lambda: SMTP(handler, auth_require_tls=False, **common),
                             "127.0.0.1", int(auth_port))
    await asyncio.Event().wait()


if __name__ == "__main__":
    asyncio.run(main())
