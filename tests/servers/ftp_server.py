#!/usr/bin/python3
"""FTP server for the tests (python3-pyftpdlib 1.5; run it with /usr/bin/python3).

One user (--user/--password) whose home --root holds the folder ridir. The control port and
every passive data port are picked by the system (no fixed range), so parallel runs never
clash; the control port is written to --ports-file as {"ftp": port}. Active mode works too.
The server stops on SIGTERM/SIGINT, or by itself after --lifetime seconds.
"""
import argparse
import json
import logging
import os
import signal
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

ap = argparse.ArgumentParser()
ap.add_argument('--root', required=True)
ap.add_argument('--ports-file', required=True)
ap.add_argument('--user', default='relay')
ap.add_argument('--password', default='secret')
ap.add_argument('--log', default=None)
ap.add_argument('--lifetime', type=float, default=3600)
args = ap.parse_args()

os.makedirs(os.path.join(args.root, 'ridir'), exist_ok=True)
authorizer = DummyAuthorizer()
# e=CWD l=LIST r=RETR a=APPE d=DELE f=RNFR/RNTO m=MKD w=STOR M=SITE CHMOD T=MFMT
authorizer.add_user(args.user, args.password, args.root, perm='elradfmwMT')


class Handler(FTPHandler):
    banner = 'brevora test ftp ready'
    passive_ports = None          # the system picks a free port for every data connection
    permit_foreign_addresses = False
    timeout = 60
    auth_failed_timeout = 0       # answer a wrong password at once

    def pre_process_command(self, line, cmd, arg):
        # Every command as received, the password's too: tests check what reached the server.
        logging.info('C: %s', line)
        return FTPHandler.pre_process_command(self, line, cmd, arg)


Handler.authorizer = authorizer
logging.basicConfig(filename=args.log, level=logging.INFO, format='%(asctime)s %(message)s')

server = FTPServer(('127.0.0.1', 0), Handler)
server.max_cons = 64
with open(args.ports_file + '.tmp', 'w') as f:
    json.dump({'ftp': server.address[1]}, f)
os.rename(args.ports_file + '.tmp', args.ports_file)

stopping = []
signal.signal(signal.SIGTERM, lambda *a: stopping.append(1))
signal.signal(signal.SIGINT, lambda *a: stopping.append(1))
print('ftp server ready on port %d' % server.address[1], flush=True)
deadline = time.monotonic() + args.lifetime
while not stopping and time.monotonic() < deadline:
    server.serve_forever(timeout=0.2, blocking=False, handle_exit=False)
server.close_all()
