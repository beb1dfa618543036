#!/usr/bin/env bash
# Starts and stops the test servers (Dovecot, SMTP, FTP, stalling server) on 127.0.0.1.
#   servers.sh start RUNDIR | stop RUNDIR | inject RUNDIR N [--unseen K] [--user NAME] | check
# The work is done by servers.py with Debian's own Python, the one that sees the
# python3-aiosmtpd and python3-pyftpdlib packages. See README.md.
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/servers.py" "$@"
