#!/usr/bin/python3
"""Misbehaving servers for time-out and refusal tests, all on 127.0.0.1 (run with /usr/bin/python3).

Each listener gets a port the system picks; the ports go to --ports-file:
  stall                accepts and never sends a byte (no greeting)
  stall_pop3_greeting  sends a POP3 greeting, then reads and never answers
  stall_imap_greeting  sends an IMAP greeting, then reads and never answers
  stall_smtp_greeting  sends an SMTP greeting, then reads and never answers
  stall_pop3_body      a minimal POP3 server whose RETR sends half a message and then stalls
  refused              a port held bound but not listening: every connection is refused
The process stops on SIGTERM/SIGINT, or by itself after --lifetime seconds.
"""
import argparse
import json
import os
import signal
import socket
import threading

ap = argparse.ArgumentParser()
ap.add_argument('--ports-file', required=True)
ap.add_argument('--lifetime', type=float, default=3600)
args = ap.parse_args()

stop = threading.Event()
held = []          # accepted connections stay open until the process ends
held_lock = threading.Lock()


def listen(handler):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(('127.0.0.1', 0))
    s.listen(64)

    def accept_loop():
        while not stop.is_set():
            connection, _ = s.accept()
            with held_lock:
                held.append(connection)
            threading.Thread(target=handler, args=(connection,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return s.getsockname()[1]


def silent(connection):
    stop.wait()


def greeter(greeting):
    def handler(connection):
        try:
            connection.sendall(greeting)
            while not stop.is_set() and connection.recv(4096):
                pass
        except OSError:
            pass
        stop.wait()
    return handler


def pop3_stalling_body(connection):
    try:
        connection.sendall(b'+OK stalling pop3 ready\r\n')
        for line in connection.makefile('rb'):
            command = line.strip().split(b' ')[0].upper()
            if command == b'CAPA':
                connection.sendall(b'+OK\r\nUSER\r\n.\r\n')
            elif command == b'STAT':
                connection.sendall(b'+OK 1 1000\r\n')
            elif command == b'RETR':
                connection.sendall(b'+OK 1000 octets\r\nSubject: half\r\n\r\n' + b'x' * 400)
                break
            elif command == b'QUIT':
                connection.sendall(b'+OK bye\r\n')
                return
            else:
                connection.sendall(b'+OK\r\n')
    except OSError:
        return
    stop.wait()


ports = {
    'stall': listen(silent),
    'stall_pop3_greeting': listen(greeter(b'+OK ready\r\n')),
    'stall_imap_greeting': listen(greeter(b'* OK ready\r\n')),
    'stall_smtp_greeting': listen(greeter(b'220 localhost ESMTP ready\r\n')),
    'stall_pop3_body': listen(pop3_stalling_body),
}
refused = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
refused.bind(('127.0.0.1', 0))     # bound, never listening: connections get a reset
ports['refused'] = refused.getsockname()[1]

with open(args.ports_file + '.tmp', 'w') as f:
    json.dump(ports, f)
os.rename(args.ports_file + '.tmp', args.ports_file)

signal.signal(signal.SIGTERM, lambda *a: stop.set())
signal.signal(signal.SIGINT, lambda *a: stop.set())
print('stall servers ready: %s' % ports, flush=True)
stop.wait(args.lifetime)
stop.set()
