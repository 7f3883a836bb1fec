#!/usr/bin/python3
"""SMTP server peer for the mail library's tests: aiosmtpd on 127.0.0.1, on a
port the system picks, offering AUTH LOGIN with the prompts "Username:" and
"Password:", and STARTTLS when given a certificate. It prints, one item a line:

READY port                      once it listens
AUTH login password accepted|refused [tls]   for each authentication; "tls"
                                when it came over TLS
MESSAGE, MAIL sender, RCPT recipient..., the mime_summary.py lines, END
                                for each message accepted

Usage: smtp_peer.py [--user U --password P] [--require-auth]
                    [--address A --port N]   (127.0.0.1 and a free port by default)
                    [--tls-cert PEM --tls-key PEM]   offer STARTTLS
It prints FAILED and ends when it cannot listen.
It ends on SIGTERM or when its standard input closes.
"""
import argparse
import asyncio
import os
import signal
import ssl
import sys
import warnings

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mime_summary  # noqa: E402
from aiosmtpd.smtp import SMTP, AuthResult  # noqa: E402


def say(line):
    print(line, flush=True)


class Server(SMTP):
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"


class Handler:
    async def handle_DATA(self, server, session, envelope):
        say("MESSAGE")
        say("MAIL " + envelope.mail_from)
        for recipient in envelope.rcpt_tos:
            say("RCPT " + recipient)
        for line in mime_summary.summarize(envelope.original_content):
            say(line)
        say("END")
        return "250 OK"


def main():
    warnings.simplefilter("ignore")
    parser = argparse.ArgumentParser()
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--require-auth", action="store_true")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    tls_context = None
    if args.tls_cert:
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.load_cert_chain(args.tls_cert, args.tls_key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode("utf-8", "replace")
        password = auth_data.password.decode("utf-8", "replace")
        accepted = args.user is not None and login == args.user and password == args.password
        secured = " tls" if session.ssl is not None else ""
        say("AUTH %s %s %s%s" % (login, password, "accepted" if accepted else "refused", secured))
        return AuthResult(success=accepted, handled=False)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        return Server(Handler(), hostname="peer.test", auth_require_tls=False,
                      auth_required=args.require_auth, authenticator=authenticator, loop=loop,
                      tls_context=tls_context)

    try:
        server = loop.run_until_complete(loop.create_server(factory, args.address, args.port))
    except OSError as error:
        say("FAILED %s" % error)
        return
    say("READY %d" % server.sockets[0].getsockname()[1])
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    stdin = sys.stdin.fileno()
    loop.add_reader(stdin, lambda: os.read(stdin, 4096) or loop.stop())
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
