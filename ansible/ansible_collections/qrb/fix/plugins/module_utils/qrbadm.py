# Running qrbadm for the qrb.fix modules.
# Copyright (C) 2026 qrbfix developers; terms as for qrbfix (packaging/copyright).

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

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

    def run(self, *words):
        """The JSON document of `qrbadm --json WORDS`, and its exit status.

        qrbadm ends with status 2 on a command line it refuses, which is no
        JSON; and with status 1 when the drive table cannot be used, one line
        on standard error and a document that holds nothing but that
        "problem". Both fail the task with what qrbadm said.
        """
        command = [self.path, '--json'] + list(words)
        rc, out, err = self.module.run_command(command, environ_update=self.environ, cwd='/')
        try:
            doc = json.loads(out)
        except ValueError:
            doc = None
        if rc == 2 or not isinstance(doc, dict) or list(doc) == ['problem']:
            said = doc['problem'] if isinstance(doc, dict) and 'problem' in doc else out + err
            self.module.fail_json(msg='qrbadm %s: %s' % (words[0], said.strip() or 'no output'),
                                  cmd=command, rc=rc, stdout=out, stderr=err)
        return doc, rc
