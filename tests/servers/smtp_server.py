#!/usr/bin/python3
"""SMTP server for the tests (python3-aiosmtpd 1.4; run it with /usr/bin/python3).

Listeners on 127.0.0.1, each on a port the system picks (written to --ports-file):
  smtp                    no AUTH needed (AUTH offered), STARTTLS offered
  smtp_starttls_required  STARTTLS required before MAIL; AUTH required (offered only after TLS)
  smtps                   implicit TLS; AUTH required
  smtp_auth               no TLS at all (no STARTTLS offered); AUTH required
  smtp_no_starttls        no TLS at all (no STARTTLS offered); no AUTH needed
  smtp_oauth              with --oauth-introspect: AUTH required, XOAUTH2 and OAUTHBEARER
                          (tokens checked at the token endpoint) besides PLAIN and LOGIN
  smtp_xoauth2            the same with XOAUTH2 only, as some providers offer
On every listener a sender or recipient in the domain reject.example is refused with 550 and
a recipient in defer.example with 450, so refusals can be tested.

Every mail received is stored in --store as NNNNNN.eml (the DATA as received, dots unstuffed)
and NNNNNN.json (the envelope: listener, mail_from, rcpt_tos, ...). The .json appears after
the .eml and before the 250 reply, so a client that got its 250 finds both.
The server stops on SIGTERM/SIGINT, or by itself after --lifetime seconds.
"""
import argparse
import asyncio
import base64
import collections
import json
import logging
import os
import signal
import ssl
import time
import urllib.parse
import urllib.request
import warnings

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword

REJECT_DOMAIN = 'reject.example'
DEFER_DOMAIN = 'defer.example'


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument('--store', required=True)
    ap.add_argument('--cert', required=True)
    ap.add_argument('--key', required=True)
    ap.add_argument('--ports-file', required=True)
    ap.add_argument('--user', default='relay')
    ap.add_argument('--password', default='secret')
    ap.add_argument('--lifetime', type=float, default=3600)
    ap.add_argument('--oauth-introspect', default=None,
                    help='introspection address of the token endpoint: adds the listeners '
                         'smtp_oauth (XOAUTH2 and OAUTHBEARER) and smtp_xoauth2 (XOAUTH2 only)')
    return ap.parse_args()


ARGS = parse_args()


def domain_of(address):
    return address.rpartition('@')[2].strip('<>').lower()


class StoreHandler:
    counter = 0

    def __init__(self, listener):
        self.listener = listener

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if domain_of(address) == REJECT_DOMAIN:
            return '550 5.7.1 <%s>: sender refused' % address
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return '250 OK'

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        domain = domain_of(address)
        if domain == REJECT_DOMAIN:
            return '550 5.1.1 <%s>: recipient refused' % address
        if domain == DEFER_DOMAIN:
            return '450 4.2.0 <%s>: try again later' % address
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        StoreHandler.counter += 1
        base = os.path.join(ARGS.store, '%06d' % StoreHandler.counter)
        raw = envelope.original_content if envelope.original_content is not None else envelope.content
        with open(base + '.eml', 'wb') as f:
            f.write(raw)
        ssl_object = server.transport.get_extra_info('ssl_object') if server.transport else None
        envelope_record = {
            'listener': self.listener,
            'mail_from': envelope.mail_from,
            'rcpt_tos': list(envelope.rcpt_tos),
            'mail_options': list(envelope.mail_options),
            'rcpt_options': list(envelope.rcpt_options),
            'helo': session.host_name,
            'authenticated': bool(session.authenticated),
            'auth_login': (session.auth_data.login.decode(errors='replace')
                           if isinstance(session.auth_data, (LoginPassword, BearerLogin))
                           else None),
            'auth_mechanism': (session.auth_data.mechanism
                               if isinstance(session.auth_data, BearerLogin) else None),
            'tls': ssl_object is not None,
            'tls_version': ssl_object.version() if ssl_object is not None else None,
            'peer': '%s:%s' % tuple(session.peer[:2]) if session.peer else None,
            'received_at': time.time(),
        }
        with open(base + '.json.tmp', 'w') as f:
            json.dump(envelope_record, f, indent=1)
        os.rename(base + '.json.tmp', base + '.json')
        return '250 2.0.0 OK queued as %06d' % StoreHandler.counter


class BearerLogin:
    """What an OAuth 2.0 log-in carried: the user and whether the token was good."""
    def __init__(self, login, mechanism):
        self.login = login
        self.mechanism = mechanism


def token_user(token):
    """The user the token endpoint names for an active token, else None."""
    body = urllib.parse.urlencode({'token': token}).encode()
    try:
        with urllib.request.urlopen(ARGS.oauth_introspect, data=body, timeout=5) as answer:
            document = json.loads(answer.read())
    except (OSError, ValueError):
        return None
    return document.get('username') if document.get('active') else None


def bearer_fields(text):
    """user= and auth=Bearer of an XOAUTH2 or OAUTHBEARER initial response."""
    fields = {}
    for part in text.split('\x01'):
        if part.startswith('auth=Bearer '):
            fields['token'] = part[len('auth=Bearer '):]
        elif part.startswith('user='):
            fields['user'] = part[len('user='):]
        elif part.startswith('n,a='):
            fields['user'] = part[len('n,a='):].rstrip(',')
    return fields


class OAuthStoreHandler(StoreHandler):
    """A store that also takes bearer tokens (checked at the token endpoint)."""

    async def _bearer(self, server, args, mechanism):
        if len(args) > 2:  # the initial response came with the command
            try:
                text = base64.b64decode(args[2], validate=True).decode(errors='replace')
            except ValueError:
                return AuthResult(success=False, handled=False)
        else:
            answer = await server.challenge_auth('')  # comes back decoded
            if answer is MISSING:
                return AuthResult(success=False, handled=False)
            text = answer.decode(errors='replace')
        return self._check(text, mechanism)

    def _check(self, text, mechanism):
        fields = bearer_fields(text)
        user = fields.get('user')
        if user and fields.get('token') and token_user(fields['token']) == user:
            return AuthResult(success=True, auth_data=BearerLogin(user.encode(), mechanism))
        return AuthResult(success=False, handled=False)

    async def auth_XOAUTH2(self, server, args):
        return await self._bearer(server, args, 'XOAUTH2')

    async def auth_OAUTHBEARER(self, server, args):
        return await self._bearer(server, args, 'OAUTHBEARER')


class LongLineSMTP(SMTP):
    """Takes the AUTH lines of real tokens (JWTs of 1.5-3 KB; the default limit is 512)."""
    line_length_limit = 16384
    command_size_limit = 16384
    command_size_limits = collections.defaultdict(lambda: 16384)


def authenticator(server, session, envelope, mechanism, auth_data):
    if (isinstance(auth_data, LoginPassword)
            and auth_data.login == ARGS.user.encode()
            and auth_data.password == ARGS.password.encode()):
        return AuthResult(success=True, auth_data=auth_data)
    return AuthResult(success=False, handled=False)


def server_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(ARGS.cert, ARGS.key)
    # TLS 1.0 and 1.1 stay allowed so that clients pinning an old version can be tested.
    ctx.set_ciphers('ALL:@SECLEVEL=0')
    ctx.minimum_version = ssl.TLSVersion.TLSv1
    return ctx


async def main():
    loop = asyncio.get_running_loop()
    ctx = server_context()
    common = dict(hostname='localhost', authenticator=authenticator, enable_SMTPUTF8=True,
                  data_size_limit=50 * 1024 * 1024, loop=loop)
    # name -> (SMTP keyword arguments, ssl context of the socket for implicit TLS)
    listeners = {
        'smtp': (dict(tls_context=ctx, require_starttls=False, auth_required=False,
                      auth_require_tls=False), None),
        'smtp_starttls_required': (dict(tls_context=ctx, require_starttls=True,
                                        auth_required=True, auth_require_tls=True), None),
        # Implicit TLS: aiosmtpd does not know the socket is already TLS, so it must neither
        # offer STARTTLS nor refuse AUTH for want of TLS.
        'smtps': (dict(tls_context=None, auth_required=True, auth_require_tls=False), ctx),
        'smtp_auth': (dict(tls_context=None, auth_required=True, auth_require_tls=False), None),
        'smtp_no_starttls': (dict(tls_context=None, auth_required=False,
                                  auth_require_tls=False), None),
    }
    if ARGS.oauth_introspect:
        oauth = dict(tls_context=None, auth_required=True, auth_require_tls=False)
        listeners['smtp_oauth'] = (oauth, None)
        listeners['smtp_xoauth2'] = (dict(oauth, auth_exclude_mechanism=['OAUTHBEARER']), None)
    servers, ports = [], {}
    for name, (options, socket_ssl) in listeners.items():
        def factory(name=name, options=options):
            if name in ('smtp_oauth', 'smtp_xoauth2'):
                return LongLineSMTP(OAuthStoreHandler(name), **options, **common)
            return SMTP(StoreHandler(name), **options, **common)
        server = await loop.create_server(factory, '127.0.0.1', 0, ssl=socket_ssl)
        servers.append(server)
        ports[name] = server.sockets[0].getsockname()[1]
    with open(ARGS.ports_file + '.tmp', 'w') as f:
        json.dump(ports, f)
    os.rename(ARGS.ports_file + '.tmp', ARGS.ports_file)

    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    print('smtp server ready: %s' % ports, flush=True)
    try:
        await asyncio.wait_for(stop, ARGS.lifetime)
    except asyncio.TimeoutError:
        print('lifetime over, stopping', flush=True)
    for server in servers:
        server.close()
        await server.wait_closed()


if __name__ == '__main__':
    warnings.simplefilter('ignore')
    logging.basicConfig(level=logging.ERROR)
    os.makedirs(ARGS.store, exist_ok=True)
    asyncio.run(main())
