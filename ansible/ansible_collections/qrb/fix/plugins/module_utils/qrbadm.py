# Running qrbadm for the qrb.fix modules.
# Copyright (C) 2026 qrbfix developers; terms as for qrbfix (packaging/copyright).

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import re
import subprocess
import tempfile

# Shared by both modules: where qrbadm is and which drive table it reads.
COMMON_ARGS = dict(
    target=dict(type='str', default='C:'),
    drives=dict(type='path'),
    qrbadm=dict(type='path'),
)


class Qrbadm(object):
    """qrbadm with --json, under the drive table the task names.

    Without `drives`, qrbadm reads the table as every QRB tool does:
    QRB_DRIVES of the managed host's environment, /etc/qrb/drives when it
    is not set.
    """

    def __init__(self, module):
        self.module = module
        if module.params['qrbadm']:
            self.path = module.params['qrbadm']
        else:
            self.path = module.get_bin_path('qrbadm', opt_dirs=['/usr/sbin', '/usr/local/sbin'])
            if not self.path:
                module.fail_json(msg='qrbadm was not found on PATH, in /usr/sbin or /usr/local/sbin; '
                                     'give its path in the qrbadm argument')
        self.environ = {}
        if module.params['drives']:
            self.environ['QRB_DRIVES'] = module.params['drives']
        self.stderr = ''

    def table(self):
        """The drive table that qrbadm reads."""
        return self.environ.get('QRB_DRIVES') or os.environ.get('QRB_DRIVES') or '/etc/qrb/drives'

    def drive_error(self, drive):
        """qrbadm's line on a drive that the table does not name, or whose
        directory cannot be opened, from the last command; '' when none.

        Such a drive is a mistake in the task's arguments or in the drive
        table, not damage on the QRB system.
        """
        letter = re.escape(drive[:2].upper())
        for line in self.stderr.splitlines():
            if re.match(r'^\w+: drive %s (is not in|is mapped on)' % letter, line, re.I):
                return line
        return ''

    def run(self, *words):
        """The JSON document of `qrbadm --json WORDS`, and its exit status.

        qrbadm ends with status 2 on a command line it refuses, which is no
        JSON; and with status 1 when the drive table cannot be used, one line
        on standard error and a document that holds nothing but that
        "problem". Both fail the task with what qrbadm said.
        """
        command = [self.path, '--json'] + list(words)
        rc, out, err = self.module.run_command(command, environ_update=self.environ, cwd='/')
        return self.judge(command, words, rc, out, err)

    def judge(self, command, words, rc, out, err):
        self.stderr = err
        try:
            doc = json.loads(out)
        except ValueError:
            doc = None
        if rc == 2 or not isinstance(doc, dict) or list(doc) == ['problem']:
            said = doc['problem'] if isinstance(doc, dict) and 'problem' in doc else out + err
            self.module.fail_json(msg='qrbadm %s: %s' % (words[0], said.strip() or 'no output'),
                                  cmd=command, rc=rc, stdout=out, stderr=err)
        return doc, rc

    def run_detached(self, *words):
        """Like run(), with qrbadm in a session of its own.

        An installation, once started, has to finish whatever becomes of
        the connection that started it: on a pseudo-terminal the hang-up of
        a lost ssh connection ends its whole session, and a pipe whose
        reader died ends a writer. qrbadm runs in a new session with no
        terminal, reading nothing and writing into files, so that neither
        reaches it or the installer; this module waits for it and reads its
        document afterwards.
        """
        command = [self.path, '--json'] + list(words)
        env = dict(os.environ)
        env.update(self.environ)
        scratch = tempfile.mkdtemp(prefix='qrb-fix.', dir=self.module.tmpdir)
        out_path = os.path.join(scratch, 'out')
        err_path = os.path.join(scratch, 'err')
        try:
            with open(os.devnull, 'rb') as nothing, open(out_path, 'wb') as out_file, \
                    open(err_path, 'wb') as err_file:
                child = subprocess.Popen(command, stdin=nothing, stdout=out_file, stderr=err_file,
                                         cwd='/', env=env, start_new_session=True, close_fds=True)
        except OSError as e:
            self.module.fail_json(msg='qrbadm %s: %s cannot run: %s' % (words[0], self.path, e.strerror),
                                  cmd=command, rc=None)
        rc = child.wait()
        with open(out_path, 'rb') as f:
            out = f.read().decode('utf-8', 'replace')
        with open(err_path, 'rb') as f:
            err = f.read().decode('utf-8', 'replace')
        return self.judge(command, words, rc, out, err)
