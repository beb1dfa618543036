#!/usr/bin/python3
"""Starts and stops the real servers the mail tests talk to, all on 127.0.0.1.

  servers.py start RUNDIR                  start everything, wait until each server accepts
  servers.py stop RUNDIR                   stop everything a start left running (idempotent)
  servers.py inject RUNDIR N [--unseen K] [--user NAME]
                                           put N mails into a mailbox, the last K unseen
  servers.py check                         name the missing packages (exit 3 when any)

RUNDIR (created) receives ports.json (ports and paths for the tests), state.json (what runs)
and logs/. The data (certificates, mailboxes, stored mails, FTP home) lives in a fresh
temporary folder that stop removes: it must be reachable by Dovecot's unprivileged users,
which a build folder below /root is not. See README.md for the keys of ports.json.
Works as root (mail owned by nobody) and as an ordinary user.
"""
import argparse
import json
import os
import pwd
import grp
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = '/usr/bin/python3'      # Debian's interpreter, the one that sees aiosmtpd and pyftpdlib
HOST = '127.0.0.1'
USER = 'relay'
PASSWORD = 'secret'
DENIED_USER = 'unknown'
START_ATTEMPTS = 5               # Dovecot binds ports picked beforehand; a clash means a retry
READY_SECONDS = 15.0
STOP_SECONDS = 5.0
DEFAULT_LIFETIME = 3600          # everything stops by itself after this many seconds


class HarnessError(Exception):
    pass


def say(text):
    print('servers: ' + text, flush=True)


# ------------------------------------------------------------------ processes

def process_start_time(pid):
    """The start time of a live process (not a zombie), or None."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            fields = f.read().rpartition(')')[2].split()
    except OSError:
        return None
    if fields[0] in ('Z', 'X'):
        return None
    return fields[19]


def is_same_process(record):
    start = process_start_time(record['pid'])
    return start is not None and start == record['start']


def children_of(pid):
    result = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                fields = f.read().rpartition(')')[2].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            result.append(int(entry))
    return result


def spawn(name, command, log_file, cwd):
    """Starts a server detached from us: its own session, no inherited pipes (CTest waits
    for the pipes of a test to close), output into its log file."""
    try:
        with open(log_file, 'ab') as out:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT, cwd=cwd, close_fds=True,
                                       start_new_session=True)
    except OSError as error:
        raise HarnessError('cannot start %s (%s): %s; are the packages of '
                           'scripts/install-deps installed?' % (name, command[0], error))
    start = None
    for _ in range(100):
        start = process_start_time(process.pid)
        if start is not None or process.poll() is not None:
            break
        time.sleep(0.01)
    return process, {'name': name, 'pid': process.pid, 'start': start}


def terminate(records):
    """TERM, wait, then KILL; for Dovecot also every process the master had started."""
    waiting = []
    for record in records:
        if record.get('start') is None or not is_same_process(record):
            continue
        children = [(pid, process_start_time(pid)) for pid in children_of(record['pid'])]
        try:
            os.kill(record['pid'], signal.SIGTERM)
        except ProcessLookupError:
            continue
        waiting.append(record)
        waiting.extend({'name': record['name'] + ' child', 'pid': pid, 'start': start}
                       for pid, start in children if start is not None)
    deadline = time.monotonic() + STOP_SECONDS
    while time.monotonic() < deadline and any(is_same_process(r) for r in waiting):
        time.sleep(0.05)
    for record in waiting:
        if is_same_process(record):
            say('%s (%d) ignored TERM, killing it' % (record['name'], record['pid']))
            try:
                os.kill(record['pid'], signal.SIGKILL)
            except ProcessLookupError:
                pass


# ------------------------------------------------------------------ files

def write_json(path, data):
    with open(path + '.tmp', 'w') as f:
        json.dump(data, f, indent=1, sort_keys=True)
    os.rename(path + '.tmp', path)


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def fill(template, values):
    with open(os.path.join(HERE, 'dovecot', template)) as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace('@%s@' % key, str(value))
    leftover = re.findall(r'@[A-Za-z_]+@', text)
    if leftover:
        raise HarnessError('unfilled field(s) in %s: %s' % (template, leftover))
    return text


# ------------------------------------------------------------------ ports

def free_ports(count):
    """Ports nothing listens on right now, all different (held open together while picked)."""
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind((HOST, 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def accepts(port):
    try:
        with socket.create_connection((HOST, port), timeout=0.5):
            return True
    except OSError:
        return False


def wait_until_accepting(name, process, ports, deadline):
    pending = list(ports)
    while pending:
        pending = [p for p in pending if not accepts(p)]
        if not pending:
            return
        if process.poll() is not None:
            raise HarnessError('%s exited with status %s before port(s) %s accepted'
                               % (name, process.returncode, pending))
        if time.monotonic() > deadline:
            raise HarnessError('%s: port(s) %s did not accept within %.0f s'
                               % (name, pending, READY_SECONDS))
        time.sleep(0.02)


def wait_for_ports_file(name, process, path, deadline):
    while True:
        ports = read_json(path)
        if ports:
            return ports
        if process.poll() is not None:
            raise HarnessError('%s exited with status %s before it listened'
                               % (name, process.returncode))
        if time.monotonic() > deadline:
            raise HarnessError('%s did not listen within %.0f s' % (name, READY_SECONDS))
        time.sleep(0.02)


# ------------------------------------------------------------------ identities

def identities():
    """Who owns the mail and which unprivileged users Dovecot runs as."""
    if os.geteuid() == 0:
        nobody = pwd.getpwnam('nobody')
        return dict(mail_uid=nobody.pw_uid, mail_gid=nobody.pw_gid, internal_user='dovecot',
                    internal_group='dovecot', login_user='dovenull')
    me = pwd.getpwuid(os.geteuid())
    return dict(mail_uid=me.pw_uid, mail_gid=os.getegid(), internal_user=me.pw_name,
                internal_group=grp.getgrgid(os.getegid()).gr_name, login_user=me.pw_name)


# ------------------------------------------------------------------ mail

_mail_sequence = [0]


def put_mail(maildir, raw, seen, uid, gid):
    """Writes a mail into tmp/ and renames it into new/ (unseen) or cur/ with the S flag."""
    _mail_sequence[0] += 1
    name = '%d.M%06dP%dQ%d.brevora-test' % (time.time(), _mail_sequence[0] % 1000000,
                                             os.getpid(), _mail_sequence[0])
    path = os.path.join(maildir, 'tmp', name)
    with open(path, 'wb') as f:
        f.write(raw)
    if os.geteuid() == 0:
        os.chown(path, uid, gid)
    target = os.path.join(maildir, 'cur', name + ':2,S') if seen else os.path.join(maildir, 'new', name)
    os.rename(path, target)


def make_maildir(mail_root, user, uid, gid):
    home = os.path.join(mail_root, user)
    maildir = os.path.join(home, 'Maildir')
    for folder in (home, maildir) + tuple(os.path.join(maildir, d) for d in ('new', 'cur', 'tmp')):
        os.makedirs(folder, exist_ok=True)
        if os.geteuid() == 0:
            os.chown(folder, uid, gid)
    return maildir


def sample_mail(number, user):
    return ('From: Sender %d <sender%d@example.test>\r\n'
            'To: %s@localhost\r\n'
            'Subject: test mail %d\r\n'
            'Message-ID: <%d.%d@brevora.test>\r\n'
            'Date: Thu, 01 Jan 2026 00:00:00 +0000\r\n'
            'MIME-Version: 1.0\r\n'
            'Content-Type: text/plain; charset=us-ascii\r\n'
            '\r\n'
            'line one of mail %d\r\n'
            '.line that starts with a dot\r\n'
            'last line\r\n' % (number, number, user, number, time.time_ns(), number, number)
            ).encode()


# ------------------------------------------------------------------ commands

def data_parent():
    """The temporary folder, unless Dovecot's unprivileged users could not reach into it
    (a TMPDIR below /root, say); then /tmp."""
    parent = os.path.realpath(tempfile.gettempdir())
    if os.geteuid() != 0:
        return parent
    folder = parent
    while True:
        if not os.stat(folder).st_mode & 0o001:
            return '/tmp'
        if folder == '/':
            return parent
        folder = os.path.dirname(folder)


def start(rundir, lifetime, oauth_endpoint=None):
    stop(rundir, quiet=True)
    began = time.monotonic()
    logs = os.path.join(rundir, 'logs')
    os.makedirs(logs, exist_ok=True)
    for entry in os.listdir(logs):
        os.remove(os.path.join(logs, entry))
    for stale in ('ports.json', 'state.json'):
        if os.path.exists(os.path.join(rundir, stale)):
            os.remove(os.path.join(rundir, stale))
    data = tempfile.mkdtemp(prefix='brevora-servers-', dir=data_parent())
    os.chmod(data, 0o755)
    state = {'data': data, 'processes': []}
    write_json(os.path.join(rundir, 'state.json'), state)
    try:
        ports = start_all(rundir, data, logs, state, lifetime, oauth_endpoint)
    except BaseException:
        stop(rundir, quiet=True)
        raise
    say('all servers up in %.2f s; ports and paths in %s'
        % (time.monotonic() - began, os.path.join(rundir, 'ports.json')))
    return ports


def start_all(rundir, data, logs, state, lifetime, oauth_endpoint):
    ids = identities()
    tls = os.path.join(data, 'tls')
    dovecot_dir = os.path.join(data, 'dovecot')
    mail_root = os.path.join(data, 'mail')
    store = os.path.join(data, 'smtp-store')
    ftp_root = os.path.join(data, 'ftp')
    for folder in (tls, dovecot_dir, mail_root, store, ftp_root):
        os.makedirs(folder)
    os.chmod(tls, 0o700)

    def record(process_record):
        state['processes'].append(process_record)
        write_json(os.path.join(rundir, 'state.json'), state)

    make_certificates(tls)

    ports = {}
    deadline = time.monotonic() + READY_SECONDS
    smtp_oauth_args = []
    if oauth_endpoint:
        # The token endpoint first: the SMTP server and Dovecot ask it about every token.
        ports['oauth_endpoint'] = start_oauth_endpoint(oauth_endpoint, logs, data, record, deadline)
        smtp_oauth_args = ['--oauth-introspect',
                           'http://%s:%d/introspect' % (HOST, ports['oauth_endpoint'])]

    # Python servers pick their own ports and report them; start them first, Dovecot meanwhile.
    lifetime_args = ['--lifetime', str(lifetime)]
    python_servers = [
        ('smtp', [PYTHON, os.path.join(HERE, 'smtp_server.py'), '--store', store,
                  '--cert', os.path.join(tls, 'server.crt'), '--key', os.path.join(tls, 'server.key'),
                  '--user', USER, '--password', PASSWORD] + smtp_oauth_args),
        ('ftp', [PYTHON, os.path.join(HERE, 'ftp_server.py'), '--root', ftp_root,
                 '--user', USER, '--password', PASSWORD, '--log', os.path.join(logs, 'ftp-sessions.log')]),
        ('stall', [PYTHON, os.path.join(HERE, 'stall_server.py')]),
    ]
    started = []
    for name, command in python_servers:
        ports_file = os.path.join(data, name + '-ports.json')
        process, process_record = spawn(
            name, command + ['--ports-file', ports_file] + lifetime_args,
            os.path.join(logs, name + '.log'), data)
        record(process_record)
        started.append((name, process, ports_file))

    with open(os.path.join(dovecot_dir, 'denied-users'), 'w') as f:
        f.write(DENIED_USER + ':\n')
    os.chmod(os.path.join(dovecot_dir, 'denied-users'), 0o644)
    common = dict(DOVECOT_DIR=dovecot_dir, PASSWORD=PASSWORD, MAIL_ROOT=mail_root,
                  MAIL_UID=ids['mail_uid'], MAIL_GID=ids['mail_gid'],
                  INTERNAL_USER=ids['internal_user'], INTERNAL_GROUP=ids['internal_group'],
                  LOGIN_USER=ids['login_user'], TLS_DIR=tls, LOG_DIR=logs)
    with open(os.path.join(dovecot_dir, 'common.conf'), 'w') as f:
        f.write(fill('common.conf.in', common))
    if os.geteuid() == 0:
        os.chown(mail_root, ids['mail_uid'], ids['mail_gid'])
    make_maildir(mail_root, USER, ids['mail_uid'], ids['mail_gid'])

    instances = [('dovecot', 'tls.conf.in', ['imap', 'imaps', 'pop3', 'pop3s']),
                 ('dovecot-no-starttls', 'no-starttls.conf.in', ['imap_no_starttls', 'pop3_no_starttls'])]
    if oauth_endpoint:
        # One instance offers both OAuth 2.0 mechanisms, one only XOAUTH2 (as some providers do).
        with open(os.path.join(dovecot_dir, 'oauth2.conf.ext'), 'w') as f:
            f.write('introspection_mode = post\n'
                    'introspection_url = http://%s:%d/introspect\n'
                    'force_introspection = yes\n'
                    'username_attribute = username\n' % (HOST, ports['oauth_endpoint']))
        os.chmod(os.path.join(dovecot_dir, 'oauth2.conf.ext'), 0o644)
        instances += [
            ('dovecot-oauth', 'oauth.conf.in', ['imap_oauth', 'pop3_oauth'],
             {'OAUTH_MECHANISMS': 'xoauth2 oauthbearer'}),
            ('dovecot-xoauth2', 'oauth.conf.in', ['imap_xoauth2', 'pop3_xoauth2'],
             {'OAUTH_MECHANISMS': 'xoauth2'}),
        ]
    for name, template, names, *extra in instances:
        values = dict(common, **(extra[0] if extra else {}))
        ports.update(start_dovecot(name, template, names, values, dovecot_dir, logs, data,
                                   record, deadline))

    for name, process, ports_file in started:
        reported = wait_for_ports_file(name, process, ports_file, deadline)
        wait_until_accepting(name, process, [p for n, p in reported.items() if n != 'refused'],
                             deadline)
        ports.update(reported)

    watchdog, watchdog_record = spawn(
        'watchdog', [PYTHON, os.path.abspath(__file__), 'watch', rundir, '--data', data,
                     '--lifetime', str(lifetime)],
        os.path.join(logs, 'watchdog.log'), data)
    record(watchdog_record)

    result = dict(ports)
    result.update({
        'host': HOST,
        'user': USER,
        'password': PASSWORD,
        'denied_user': DENIED_USER,
        'ca_file': os.path.join(tls, 'ca.crt'),
        'untrusted_ca_file': os.path.join(tls, 'untrusted-ca.crt'),
        'mail_root': mail_root,
        'maildir': os.path.join(mail_root, USER, 'Maildir'),
        'mail_uid': ids['mail_uid'],
        'mail_gid': ids['mail_gid'],
        'smtp_store': store,
        'smtp_reject_domain': 'reject.example',
        'smtp_defer_domain': 'defer.example',
        'ftp_user': USER,
        'ftp_password': PASSWORD,
        'ftp_root': ftp_root,
        'ftp_ridir': os.path.join(ftp_root, 'ridir'),
        'logs': logs,
        'data': data,
        # "name pid start-time" of every process, for the tests to see that all still run
        'processes': ['%s %d %s' % (p['name'], p['pid'], p['start'])
                      for p in state['processes'] if is_same_process(p)],
    })
    write_json(os.path.join(rundir, 'ports.json'), result)
    return result


def start_oauth_endpoint(program, logs, data, record, deadline):
    """The project's stand-in OAuth 2.0 token endpoint; tests add their clients at run time."""
    for attempt in range(1, START_ATTEMPTS + 1):
        port = free_ports(1)[0]
        process, process_record = spawn(
            'oauth-endpoint', [program, '--port', str(port), '--device-interval', '1',
                               '--call-log', os.path.join(logs, 'oauth-calls.jsonl')],
            os.path.join(logs, 'oauth-endpoint.log'), data)
        record(process_record)
        try:
            wait_until_accepting('oauth-endpoint', process, [port], deadline)
            return port
        except HarnessError:
            if process.poll() is None or attempt == START_ATTEMPTS:
                raise
    raise HarnessError('the OAuth 2.0 token endpoint did not start')


def dovecot_program():
    # an ordinary user's PATH often lacks the sbin folders
    search = os.environ.get('PATH', '') + ':/usr/sbin:/sbin'
    return shutil.which('dovecot', path=search) or 'dovecot'


def start_dovecot(name, template, names, common, dovecot_dir, logs, data, record, deadline):
    instance_dir = os.path.join(dovecot_dir, name)
    os.makedirs(os.path.join(instance_dir, 'state'), exist_ok=True)
    config = os.path.join(dovecot_dir, name + '.conf')
    log = os.path.join(logs, name + '.log')
    for attempt in range(1, START_ATTEMPTS + 1):
        ports = dict(zip(names, free_ports(len(names))))
        values = dict(common, INSTANCE='brevora-test-%s-%d' % (name, os.getpid()),
                      INSTANCE_DIR=instance_dir, INSTANCE_LOG=name)
        values.update({'PORT_' + n: p for n, p in ports.items()})
        values.update({'PORT_%d' % i: p for i, p in enumerate(ports.values())})
        with open(config, 'w') as f:
            f.write(fill(template, values))
        process, process_record = spawn(name, [dovecot_program(), '-F', '-c', config],
                                        os.path.join(logs, name + '.out'), data)
        record(process_record)
        try:
            wait_until_accepting(name, process, list(ports.values()), deadline)
            return ports
        except HarnessError as error:
            if process.poll() is None:
                raise
            text = ''
            for path in (log, os.path.join(logs, name + '.out')):
                if os.path.exists(path):
                    with open(path, errors='replace') as f:
                        text += f.read()
            if 'Address already in use' not in text or attempt == START_ATTEMPTS:
                raise HarnessError('%s; its log says:\n%s' % (error, text[-2000:]))
            say('%s: a picked port was taken meanwhile, trying other ports' % name)
    raise HarnessError('%s did not start' % name)


def make_certificates(tls):
    """A throwaway CA and a server certificate it signed (localhost, 127.0.0.1, ::1)."""
    def openssl(*arguments):
        result = subprocess.run(['openssl'] + list(arguments), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            raise HarnessError('openssl %s failed:\n%s' % (arguments[0], result.stdout.decode(errors='replace')))

    path = lambda name: os.path.join(tls, name)
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '7',
            '-subj', '/O=Brevora tests/CN=Brevora Test CA',
            '-addext', 'basicConstraints=critical,CA:TRUE',
            '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
            '-keyout', path('ca.key'), '-out', path('ca.crt'))
    openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/O=Brevora tests/CN=localhost',
            '-keyout', path('server.key'), '-out', path('server.csr'))
    with open(path('server.ext'), 'w') as f:
        f.write('basicConstraints=critical,CA:FALSE\n'
                'keyUsage=critical,digitalSignature,keyEncipherment\n'
                'extendedKeyUsage=serverAuth\n'
                'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n')
    openssl('x509', '-req', '-in', path('server.csr'), '-CA', path('ca.crt'), '-CAkey', path('ca.key'),
            '-CAcreateserial', '-days', '7', '-extfile', path('server.ext'), '-out', path('server.crt'))
    # A CA that signed nothing here: a CA file that must not make the servers trusted.
    openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
            '-days', '7', '-subj', '/O=Brevora tests/CN=Unrelated Test CA',
            '-addext', 'basicConstraints=critical,CA:TRUE',
            '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
            '-keyout', path('untrusted-ca.key'), '-out', path('untrusted-ca.crt'))
    os.chmod(tls, 0o755)          # the tests (any user) read the certificates; keys stay private
    for name in ('ca.key', 'server.key', 'untrusted-ca.key'):
        os.chmod(path(name), 0o600)
    for name in ('ca.crt', 'server.crt', 'untrusted-ca.crt'):
        os.chmod(path(name), 0o644)


def stop(rundir, quiet=False):
    state_file = os.path.join(rundir, 'state.json')
    state = read_json(state_file)
    if not state:
        if not quiet:
            say('nothing to stop in %s' % rundir)
        return
    processes = state.get('processes', [])
    # the watchdog first, so that it does not stop things at the same time
    terminate([p for p in processes if p['name'] == 'watchdog'])
    terminate([p for p in processes if p['name'] != 'watchdog'])
    data = state.get('data')
    if data and os.path.basename(data).startswith('brevora-servers-'):
        shutil.rmtree(data, ignore_errors=True)
    for name in ('ports.json', 'state.json'):
        try:
            os.remove(os.path.join(rundir, name))
        except FileNotFoundError:
            pass
    if not quiet:
        say('stopped %d process(es), removed %s' % (len(processes), data))


def watch(rundir, data, lifetime):
    """Runs beside the servers and stops them all when their lifetime is over, in case no one
    else does (a test run that was killed). Ends by itself when they were stopped."""
    deadline = time.monotonic() + lifetime
    state_file = os.path.join(rundir, 'state.json')
    while time.monotonic() < deadline:
        state = read_json(state_file)
        if not state or state.get('data') != data:
            return
        time.sleep(1)
    say('lifetime of %d s is over, stopping the servers' % lifetime)
    state = read_json(state_file)
    if state and state.get('data') == data:
        state['processes'] = [p for p in state['processes'] if p['name'] != 'watchdog']
        write_json(state_file, state)
        stop(rundir)


def missing_packages():
    """The Debian packages whose programs or modules the servers need and cannot find."""
    missing = []
    if shutil.which('dovecot', path=os.environ.get('PATH', '') + ':/usr/sbin:/sbin') is None:
        missing.append('dovecot-core')
    for package, program in (('dovecot-imapd', 'imap'), ('dovecot-pop3d', 'pop3')):
        if not os.path.exists(os.path.join('/usr/lib/dovecot', program)):
            missing.append(package)
    for package, module in (('python3-aiosmtpd', 'aiosmtpd'), ('python3-pyftpdlib', 'pyftpdlib')):
        try:
            __import__(module)
        except ImportError:
            missing.append(package)
    if shutil.which('openssl') is None:
        missing.append('openssl')
    return missing


def check():
    missing = missing_packages()
    if missing:
        print('servers: missing packages: ' + ' '.join(missing), flush=True)
        return 3
    say('every package the servers need is installed')
    return 0


def inject(rundir, count, unseen, user):
    ports = read_json(os.path.join(rundir, 'ports.json'))
    if not ports:
        raise HarnessError('no servers running in %s (no ports.json)' % rundir)
    maildir = make_maildir(ports['mail_root'], user, ports['mail_uid'], ports['mail_gid'])
    for number in range(1, count + 1):
        put_mail(maildir, sample_mail(number, user), number <= count - unseen,
                 ports['mail_uid'], ports['mail_gid'])
    say('put %d mail(s), %d unseen, into %s' % (count, min(unseen, count), maildir))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest='command', required=True)
    p = sub.add_parser('start')
    p.add_argument('rundir')
    p.add_argument('--lifetime', type=int,
                   default=int(os.environ.get('BREVORA_TEST_SERVERS_LIFETIME', DEFAULT_LIFETIME)))
    p.add_argument('--oauth-endpoint', default=None,
                   help='the oauth-token-endpoint program: also start it and two Dovecot '
                        'instances that take OAuth 2.0 log-ins')
    p = sub.add_parser('stop')
    p.add_argument('rundir')
    p = sub.add_parser('inject')
    p.add_argument('rundir')
    p.add_argument('count', type=int)
    p.add_argument('--unseen', type=int, default=None, help='how many of them unseen (default all)')
    p.add_argument('--user', default=USER)
    sub.add_parser('check')
    p = sub.add_parser('watch')
    p.add_argument('rundir')
    p.add_argument('--data', required=True)
    p.add_argument('--lifetime', type=int, required=True)
    args = parser.parse_args()
    if args.command == 'check':
        return check()

    os.makedirs(args.rundir, exist_ok=True)
    rundir = os.path.realpath(args.rundir)
    try:
        if args.command == 'start':
            start(rundir, args.lifetime, args.oauth_endpoint)
        elif args.command == 'stop':
            stop(rundir)
        elif args.command == 'inject':
            inject(rundir, args.count, args.count if args.unseen is None else args.unseen, args.user)
        else:
            watch(rundir, args.data, args.lifetime)
    except HarnessError as error:
        print('servers: ' + str(error), file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
