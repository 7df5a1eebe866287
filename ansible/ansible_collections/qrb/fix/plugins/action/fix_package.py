# The controller's side of qrb.fix.fix_package: the package sent to a host.
# Copyright (C) 2026 qrbfix developers; terms as for qrbfix (packaging/copyright).

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import base64
import os
import tempfile

from ansible import constants as C
from ansible.errors import AnsibleActionFail, AnsibleConnectionFailure
from ansible.plugins.action import ActionBase
from ansible_collections.qrb.fix.plugins.module_utils import package_files

MODULE = 'qrb.fix.fix_package'


def packed(directory, digest):
    """The packed package directory with the digest DIGEST, base64-encoded.

    Packing takes a good part of a second for a package with a large patch
    tool, and every task of every host runs in a worker process of its own:
    the first worker that needs it keeps the packed file in the run's local
    temporary directory under the package's digest, and the others read it
    from there.
    """
    kept = os.path.join(C.DEFAULT_LOCAL_TMP, 'qrb-fix-package-%s.tar.gz' % digest)
    try:
        with open(kept, 'rb') as f:
            data = f.read()
    except (IOError, OSError):
        data, digest_now = package_files.pack(directory)
        if digest_now != digest:
            raise AnsibleActionFail('package_src %s changed while it was being packed' % directory)
        fd, partial = tempfile.mkstemp(prefix='.qrb-fix-package-', dir=C.DEFAULT_LOCAL_TMP)
        with os.fdopen(fd, 'wb') as f:
            f.write(data)
        os.rename(partial, kept)
    return base64.b64encode(data).decode('ascii')


class ActionModule(ActionBase):
    """Packs package_src into one file with its digest and runs the module.

    The module first gets the digest alone: a host whose package directory
    holds exactly these files goes on with the install at once, in one
    module run. Only a host that lacks them asks, and gets the packed
    package inside the module's arguments, one transfer on the connection
    the module uses anyway (with pipelining, its standard input).
    """

    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset()

    def run(self, tmp=None, task_vars=None):
        if self._task.action == 'package':
            # The bare name of Ansible's own package module, found here only
            # through a play's collections keyword and the old name's
            # redirect: it means Ansible's module.
            return self._shared_loader_obj.action_loader.get(
                'ansible.builtin.package', task=self._task, connection=self._connection,
                play_context=self._play_context, loader=self._loader, templar=self._templar,
                shared_loader_obj=self._shared_loader_obj).run(tmp, task_vars)
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        args = dict(self._task.args)
        source = args.pop('package_src', None)
        try:
            if source:
                if args.get('state', 'present') != 'present':
                    result.update(failed=True, fault='argument',
                                  msg='package_src is for state=present, not state=%s' % args.get('state'))
                    return result
                if not os.path.isdir(source):
                    result.update(failed=True, fault='argument',
                                  msg='package_src %s is not a directory of the controller' % source)
                    return result
                digest = package_files.tree_digest(source)
                args['package_digest'] = digest
                answer = self._execute_module(MODULE, module_args=args, task_vars=task_vars)
                if answer.get('package_wanted'):
                    args['package_data'] = packed(source, digest)
                    answer = self._execute_module(MODULE, module_args=args, task_vars=task_vars)
            else:
                answer = self._execute_module(MODULE, module_args=args, task_vars=task_vars)
        except AnsibleConnectionFailure as e:
            if not self._play_context.check_mode:
                if args.get('state', 'present') == 'present':
                    lost = ('The connection was lost while the package was being installed: the '
                            'installation runs on by itself, so the host may be mid-install; run the task '
                            'again to resume it or to confirm that it finished.')
                else:
                    lost = ('The connection was lost while the package was being backed out: the '
                            'back-out runs on by itself, so the host may be mid-back-out; run the task '
                            'again to finish it or to confirm that it finished.')
                raise AnsibleConnectionFailure('%s. %s' % (str(e).rstrip('.'), lost))
            raise
        answer.pop('package_wanted', None)
        result.update(answer)
        return result
