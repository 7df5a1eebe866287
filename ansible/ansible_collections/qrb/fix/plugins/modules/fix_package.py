#!/usr/bin/python
# Install or back out a QRB fix package through qrbadm.
# Copyright (C) 2026 qrbfix developers; terms as for qrbfix (packaging/copyright).

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: fix_package
short_description: Install or back out a QRB fix package
description:
  - Installs a fix package on a QRB system with C(qrbadm install), or backs it
    out with C(qrbadm backout), on the managed host.
  - The plan comes first. A package that the installation log already shows
    installed (the fix itself, or a later cumulative package that includes
    it) gives C(changed=false) and C(outcome=already_installed); a later
    package that includes it is named in C(included_in). An install that
    would ask a question or would stop before it finishes, or that the log
    refuses, fails with the plan's reasons and changes nothing; an install
    that ran and failed fails with its cause, the modules its work copy
    holds, and the installer's messages.
  - With I(package_src), the package comes from a directory of the
    controller, packed into one file and sent with its digest only to a
    host whose I(package_dir) does not hold it already. In check mode it is
    unpacked outside every QRB drive and planned from there, so that the
    plan is the one of the package the real run installs.
  - The installation runs in a session of its own, detached from the
    connection's terminal; once started, it finishes even when the
    connection is lost. The task that lost its host says so; a rerun
    resumes or confirms the installation.
  - The results are those of C(qrbadm --json), never read from the
    installer's message texts.
  - With C(state=absent) a package that the log does not name gives
    C(changed=false); a back-out that cannot prove its safeguard copies
    fails with the reasons and changes nothing.
  - This module was called C(qrb.fix.package), which a play's
    C(collections) keyword let shadow the builtin C(package) module; the
    old name still works and leads here.
version_added: "1.0.0"
author:
  - qrbfix developers (@qrbfix)
extends_documentation_fragment:
  - qrb.fix.qrbadm
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
attributes:
  check_mode:
    support: full
    details: The plan (install) or the back-out's dry run; nothing is written on any QRB drive.
  diff_mode:
    support: full
    details: The module levels and the packages of the log, before and after.
  platform:
    platforms: posix
  action:
    support: full
  async:
    support: none
  bypass_host_loop:
    support: none
options:
  package:
    description:
      - The fix package, as the installer's first argument names it
        (C(A:), C(B:\FIXES)), on a drive of the drive table.
      - Needed with C(state=present). With C(state=absent) and no
        I(pak_num), the package number is read from its manifest.
    type: str
  target:
    description: The drive of the QRB system to fix.
    type: str
    default: "C:"
  archive:
    description:
      - The drive that receives the safeguard copies (the installer's third
        argument). Needed with C(state=present), and with C(state=absent)
        when the number is read from I(package).
    type: str
  pak_num:
    description:
      - The package number to back out with C(state=absent).
    type: int
  state:
    description:
      - C(present) installs the package, C(absent) backs it out.
    type: str
    choices: [present, absent]
    default: present
  package_src:
    description:
      - A directory of the controller that holds the package's files. They
        are placed in I(package_dir) first, replacing what it held, unless
        it holds exactly these files already (same names, permission bits
        and bytes).
      - With C(state=present) only.
    type: path
  package_dir:
    description:
      - The host directory that the drive of I(package) maps to; needed
        with I(package_src).
    type: path
  package_digest:
    description:
      - Set on the controller from I(package_src), never in a task; the
        digest of the package's files.
    type: str
  package_data:
    description:
      - Set on the controller from I(package_src), never in a task; the
        packed package, sent only to a host that asked for it.
    type: str
notes:
  - Check mode is supported; it runs the plan, or for C(state=absent) the
    back-out's dry run (C(qrbadm backout --dry-run)), and reports what would
    change. A back-out that would be refused fails in check mode with the
    reasons the back-out would give (a lock held by another installation, an
    unfinished run, a later package, a safeguard copy that cannot be
    proved), and so does one that would ask for a diskette.
  - An installation that asks a question (a missing module, diskettes for
    the archive) cannot run unattended; the task fails with the plan. A
    back-out that needs a diskette is refused for the same reason.
  - A back-out interrupted after the log had stopped naming the package
    (only its work file C(LOGU001.BOT) left) is finished by C(state=absent).
  - A drive that the drive table does not name, or whose directory cannot
    be opened, fails the task with C(fault=argument) and qrbadm's line
    naming the table; what the QRB system itself refuses has C(fault=host).
requirements:
  - qrbadm and qrbfix on the managed host
'''

EXAMPLES = r'''
- name: "Install fix 1234 from E: on C:, archive on D:"
  qrb.fix.fix_package:
    package: 'E:'
    target: 'C:'
    archive: 'D:'
    drives: /etc/qrb/drives

- name: "Send the package from the controller to E: first, then install it"
  qrb.fix.fix_package:
    package: 'E:'
    archive: 'D:'
    package_src: /srv/fixes/pak1234
    package_dir: /srv/qrb/fixes

- name: Back it out again
  qrb.fix.fix_package:
    pak_num: 1234
    target: 'C:'
    state: absent
'''

RETURN = r'''
outcome:
  description:
    - For C(present) C(applied), C(already_installed), C(refused) or
      C(failed) (qrbadm install); for C(absent) C(done), C(not_installed),
      C(refused) or C(failed) (qrbadm backout). In check mode
      C(would_apply) or C(would_back_out) when something would change.
  returned: always
  type: str
  sample: applied
package:
  description: The package number.
  returned: always
  type: int
  sample: 1234
included_in:
  description: The later cumulative package of the log that includes this one.
  returned: when outcome is already_installed through a later package
  type: int
  sample: 5
verdict:
  description: The plan's verdict, C(ready), C(asks), C(stops) or C(refused).
  returned: when a plan was made (state=present)
  type: str
  sample: ready
actions:
  description:
    - One entry per module of the plan (install) or of the back-out, in the
      order qrbadm gives them.
    - For an install C(module), C(path), C(flow) (C(first_fix) or C(refix)),
      C(action) (C(patch) or C(replace)), C(already_patched), C(size) and
      C(conditions); for a back-out C(module), C(path), C(flow), C(source)
      (the safeguard copy restored), C(proof) and C(already); in check mode
      also C(staged) and C(diskette), as C(qrbadm backout --dry-run) gives
      them.
  returned: always
  type: list
  elements: dict
  sample:
    - {module: SHELL.DLL, path: 'C:\QRB\DLL\SHELL.DLL', flow: first_fix, action: patch,
       already_patched: false, size: 20000, conditions: []}
reasons:
  description:
    - Why it was refused or failed; for an install every condition of the
      plan (C(code), C(kind), C(text)) or the log's reason; for a back-out
      qrbadm's reasons.
  returned: always
  type: list
  sample: [{code: module_missing, kind: asks, text: 'C:\QRB\DLL\NET.DLL is missing'}]
fault:
  description:
    - Whose the failure is. C(argument) for a drive that the drive table
      does not name or cannot open, or a package that cannot be read from
      its drive (a wrong argument, or a wrong drive table); C(host) for
      what the QRB system refuses or where its installation failed.
  returned: when the task failed
  type: str
  sample: argument
cause:
  description:
    - For a failed installation, the installer's last message and what the
      programs it ran wrote on their error output (a full disk, a tool that
      could not run).
  returned: when outcome is failed
  type: str
recorded:
  description: The modules that the install recorded in the log.
  returned: when the installer ran
  type: list
  elements: str
work_copy:
  description:
    - The modules of this package that the work copy C(LOGU001.BAK) holds
      after a failed installation, and C(change_note), the module the change
      note names (one that may have been changed but not recorded). A rerun
      resumes from there.
  returned: when outcome is failed
  type: dict
  sample: {modules: [SHELL.DLL], change_note: PRINT.DLL}
problem:
  description: The installer's line for a log of the target that cannot be used.
  returned: when the task failed on such a log
  type: str
package_copied:
  description:
    - Whether the package's files were placed in I(package_dir) (in check
      mode, whether they would be).
  returned: with package_src
  type: bool
installer_output:
  description: Everything the installer printed, when it ran.
  returned: when the installer ran
  type: str
later:
  description: Later packages that changed a module of this one and must be backed out first.
  returned: state=absent
  type: list
  elements: int
qrbadm:
  description: The whole JSON document of the last qrbadm command.
  returned: always
  type: dict
'''

import base64
import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qrb.fix.plugins.module_utils.qrbadm import COMMON_ARGS, Qrbadm
from ansible_collections.qrb.fix.plugins.module_utils import package_files

VOLUME_ATTRIBUTE = 'user.qrb.volume'


def plan_reasons(plan):
    """Every condition of a plan, the run's own and each module's, and a refusal."""
    reasons = []
    if plan.get('verdict') == 'refused' and plan.get('reason'):
        reasons.append({'code': 'refused', 'kind': 'stops', 'text': plan['reason']})
    for module in plan.get('modules', []):
        reasons.extend(module.get('conditions', []))
    reasons.extend(plan.get('conditions', []))
    return reasons


def install_actions(plan):
    keys = ('module', 'path', 'flow', 'action', 'already_patched', 'size', 'conditions')
    return [dict((k, m.get(k)) for k in keys) for m in plan.get('modules', [])]


def wrong_drive(module, adm):
    """qrbadm's line on a drive of the task's arguments that the table does
    not name or cannot open, from the last qrbadm command; '' when none."""
    p = module.params
    for drive in (p['target'], p['package'], p['archive']):
        if drive:
            line = adm.drive_error(drive)
            if line:
                return line
    return ''


def fail_argument(module, adm, line, **result):
    module.fail_json(msg='%s; nothing was changed on the QRB system' % line.split(': ', 1)[-1],
                     fault='argument', **result)


def refusal(module, adm, plan, **result):
    """Fails a plan that is not ready: the task's arguments, or the host."""
    line = wrong_drive(module, adm)
    if line:
        fail_argument(module, adm, line, **result)
    if not plan.get('package'):
        # No manifest at the package's place: a package drive or directory
        # that does not hold the package, not a refusal by the system.
        module.fail_json(msg='the package %s cannot be read: %s'
                             % (module.params['package'], plan.get('reason') or 'no manifest'),
                         fault='argument', **result)
    if plan.get('verdict') == 'refused' and not plan.get('refused_by'):
        # The log refuses the package: one that cannot be used is damage
        # on the system, reported with the installer's line.
        status, _ = adm.run('status', module.params['target'])
        if 'problem' in status:
            result['problem'] = status['problem'].strip()
    module.fail_json(msg=refusal_message(plan), fault='host', **result)


def refusal_message(plan):
    texts = [r['text'] for r in plan_reasons(plan)]
    return 'package %s not installed (plan: %s): %s' % (
        plan.get('package'), plan.get('verdict'), '; '.join(texts) or 'no reason given')


def log_view(status):
    """What diff mode shows of a target: the packages of its log and the
    level (the package of the newest record) of every module."""
    if 'problem' in status:
        return 'log: %s\n' % status['problem'].strip()
    lines = ['packages: %s' % ', '.join(str(p.get('package')) for p in status.get('packages', []))
             if status.get('packages') else 'packages: none', 'levels:']
    for entry in sorted(status.get('newest', []), key=lambda n: n.get('module', '')):
        lines.append('  %s: %s' % (entry.get('module'), entry.get('package')))
    return '\n'.join(lines) + '\n'


def planned_status(status, plan):
    """The status as the plan would leave it: the package in the log and
    every module of the plan at its level."""
    after = dict(status)
    number = plan.get('package')
    after['packages'] = list(status.get('packages', [])) + [{'package': number}]
    newest = dict((n.get('module'), n.get('package')) for n in status.get('newest', []))
    for m in plan.get('modules', []):
        newest[m.get('module')] = number
    after['newest'] = [{'module': k, 'package': v} for k, v in newest.items()]
    return after


def place_package(module, adm):
    """Brings the package from the controller, when the task names one.

    Returns whether its files were (or in check mode would be) placed. In
    check mode they are unpacked into the module's own scratch directory
    and the drive of the package is mapped there in a copy of the drive
    table, so that the plan reads the very package the real run installs
    and no QRB drive is written.
    """
    p = module.params
    if not p['package_digest']:
        return None
    if not p['package_dir']:
        module.fail_json(msg='package_src needs package_dir, the host directory of the drive %s'
                             % p['package'], fault='argument')
    if package_files.tree_digest(p['package_dir']) == p['package_digest']:
        return False
    if p['package_data'] is None:
        # The action plugin sends the package only when asked for it.
        module.exit_json(changed=False, package_wanted=True)
    data = base64.b64decode(p['package_data'])
    try:
        if not module.check_mode:
            package_files.place(data, p['package_digest'], p['package_dir'])
            return True
        scratch = os.path.join(module.tmpdir, 'package')
        package_files.unpack(data, scratch)
        if package_files.tree_digest(scratch) != p['package_digest']:
            module.fail_json(msg='the package arrived damaged; run the task again', fault='host')
        try:
            os.setxattr(scratch, VOLUME_ATTRIBUTE, os.getxattr(p['package_dir'], VOLUME_ATTRIBUTE))
        except OSError:
            pass
        table = os.path.join(module.tmpdir, 'drives')
        package_files.table_with_drive(adm.table(), p['package'][:2], scratch, table)
        adm.environ['QRB_DRIVES'] = table
    except (OSError, ValueError) as e:
        module.fail_json(msg='the package could not be placed in %s: %s' % (p['package_dir'], e),
                         fault='host')
    return True


def installer_cause(doc, adm):
    """The installer's last message, and what the tools it ran wrote on
    their error output (a full disk is said there, not by the installer)."""
    lines = [line for line in doc.get('installer_output', '').splitlines() if line.strip()]
    said = lines[-1].strip() if lines else 'the installer printed nothing'
    tools = [line.strip() for line in adm.stderr.splitlines() if line.strip()]
    return said + (' The programs it ran said: %s' % ' '.join(tools) if tools else '')


def unfinished_work(status, number):
    work = dict(modules=[], change_note=None)
    unfinished = status.get('unfinished', {})
    for entry in unfinished.get('work_packages', []):
        if entry.get('package') == number:
            work['modules'].extend(m.get('module') for m in entry.get('modules', []))
    note = unfinished.get('note') or {}
    if unfinished.get('change_note') and note.get('package') == number:
        work['change_note'] = note.get('module')
    return work


def present(module, adm):
    p = module.params
    copied = place_package(module, adm)
    extra = {} if copied is None else dict(package_copied=copied)
    before = adm.run('status', p['target'])[0] if module._diff else None

    if module.check_mode:
        plan, _ = adm.run('plan', p['package'], p['target'], p['archive'])
        result = dict(package=plan.get('package'), verdict=plan.get('verdict'),
                      actions=install_actions(plan), reasons=plan_reasons(plan), qrbadm=plan, **extra)
        # A package that an interrupted back-out left in the log is not
        # installed: qrbadm install refuses it until the back-out is finished.
        unfinished = any(c.get('code') == 'backout_unfinished' for c in plan.get('conditions', []))
        if plan.get('verdict') == 'refused' and plan.get('refused_by') and not unfinished:
            finish_installed(module, plan, bool(copied), before, **result)
        if plan.get('verdict') != 'ready':
            refusal(module, adm, plan, outcome='refused', **result)
        if before is not None:
            result['diff'] = dict(before=log_view(before), after=log_view(planned_status(before, plan)))
        module.exit_json(changed=True, outcome='would_apply', **result)

    doc, _ = adm.run_detached('install', p['package'], p['target'], p['archive'])
    plan = doc.get('plan', {})
    result = dict(outcome=doc.get('outcome'), package=doc.get('package'),
                  verdict=plan.get('verdict'), actions=install_actions(plan),
                  reasons=plan_reasons(plan), recorded=doc.get('recorded', []),
                  installer_output=doc.get('installer_output', ''), qrbadm=doc, **extra)
    outcome = doc.get('outcome')
    if outcome == 'already_installed':
        finish_installed(module, plan, bool(copied), before, **result)
    if outcome == 'refused':
        refusal(module, adm, plan, changed=bool(copied), **result)
    cause = installer_cause(doc, adm)
    if outcome == 'applied':
        if before is not None:
            result['diff'] = dict(before=log_view(before), after=log_view(adm.run('status', p['target'])[0]))
        module.exit_json(changed=True, **result)
    # The installer ran and the package does not stand: what it finished is
    # in its work copy, so the host has changed and a rerun resumes it.
    status, _ = adm.run('status', p['target'])
    if 'problem' in status:
        result['problem'] = status['problem'].strip()
    work = unfinished_work(status, doc.get('package'))
    held = ', '.join(work['modules']) or 'no module'
    note = (', and its change note names %s, which may be changed but not recorded'
            % work['change_note'] if work['change_note'] else '')
    module.fail_json(changed=bool(doc.get('ran')) or bool(copied), fault='host', cause=cause,
                     work_copy=work,
                     msg='package %s failed on %s: %s The work copy holds %s%s; once the cause is '
                         'mended, a rerun resumes the installation. The installer said:\n%s'
                         % (doc.get('package'), p['target'], cause, held, note,
                            doc.get('installer_output', '')), **result)


def finish_installed(module, plan, copied, before, **result):
    """The package, or a later one that includes it, is in the log: a
    success with nothing to install."""
    result['outcome'] = 'already_installed'
    if plan.get('refused_by') and plan.get('refused_by') != plan.get('package'):
        result['included_in'] = plan['refused_by']
    if before is not None:
        result['diff'] = dict(before=log_view(before), after=log_view(before))
    module.exit_json(changed=copied, **result)


def package_number(module, adm):
    p = module.params
    if p['pak_num'] is not None:
        return p['pak_num']
    plan, _ = adm.run('plan', p['package'], p['target'], p['archive'])
    if not plan.get('package'):
        line = wrong_drive(module, adm)
        if line:
            fail_argument(module, adm, line, qrbadm=plan)
        module.fail_json(msg='the package number could not be read: the package %s cannot be read: %s'
                             % (p['package'], plan.get('reason') or 'no manifest'),
                         fault='argument', qrbadm=plan)
    return plan['package']


def absent(module, adm):
    p = module.params
    number = package_number(module, adm)
    status, _ = adm.run('status', p['target'])
    if 'problem' in status:
        line = adm.drive_error(p['target'])
        if line:
            fail_argument(module, adm, line, outcome='refused', package=number, actions=[],
                          reasons=[line], later=[], qrbadm=status)
        module.fail_json(msg=status['problem'].strip(), outcome='refused', package=number, fault='host',
                         actions=[], reasons=[status['problem'].strip()], later=[], qrbadm=status)
    packages = [entry for entry in status.get('packages', []) if entry.get('package') == number]
    if not packages and not backout_unfinished(adm, p['target'], number):
        module.exit_json(changed=False, outcome='not_installed', package=number, actions=[],
                         reasons=[], later=[], qrbadm=status,
                         **(dict(diff=dict(before=log_view(status), after=log_view(status)))
                            if module._diff else {}))
    if module.check_mode:
        check_backout(module, adm, number, status)
    # A task has nobody to answer a question: a back-out that needs a
    # diskette is refused up front, not at the end of its input.
    doc, _ = adm.run_detached('--non-interactive', 'backout', p['target'], str(number))
    result = dict(outcome=doc.get('outcome'), package=number, actions=doc.get('modules', []),
                  reasons=doc.get('reasons', []), later=doc.get('later', []), qrbadm=doc)
    if doc.get('outcome') == 'done':
        if module._diff:
            result['diff'] = dict(before=log_view(status), after=log_view(adm.run('status', p['target'])[0]))
        module.exit_json(changed=True, **result)
    module.fail_json(changed=doc.get('outcome') == 'failed', fault='host',
                     msg='package %s not backed out (%s): %s' % (
                         number, doc.get('outcome'),
                         '; '.join(str(r) for r in doc.get('reasons', [])) or 'run it again'),
                     **result)


def backout_unfinished(adm, target, number):
    """Whether a back-out of the package was interrupted after the log had
    stopped naming it: its work file is left, and keeps every later install
    of the target out until the back-out runs again and finishes."""
    doc, _ = adm.run('backout', '--dry-run', target, str(number))
    return doc.get('outcome') == 'ready' and bool(doc.get('resumed'))


def check_backout(module, adm, number, status):
    """The back-out's own judgement (qrbadm backout --dry-run), changing nothing.

    A back-out that would be refused fails as the back-out itself would,
    with its reasons. One that would ask for a diskette fails as well: the
    task gives no answer, so the back-out would be refused at its first
    question.
    """
    doc, _ = adm.run('backout', '--dry-run', module.params['target'], str(number))
    result = dict(package=number, actions=doc.get('modules', []), reasons=doc.get('reasons', []),
                  later=doc.get('later', []), qrbadm=doc)
    if doc.get('outcome') != 'ready':
        module.fail_json(outcome='refused', fault='host',
                         msg='package %s not backed out (refused): %s' % (
                             number, '; '.join(str(r) for r in result['reasons']) or 'no reason given'),
                         **result)
    diskettes = ['%s in drive %s' % (d.get('volume'), d.get('drive')) for d in doc.get('diskettes', [])]
    if diskettes:
        result['reasons'] = ['the back-out would ask for the diskette %s' % d for d in diskettes]
        module.fail_json(outcome='refused', fault='host',
                         msg='package %s not backed out (refused): the back-out would ask for the '
                             'diskette %s, and a task gives no answer' % (number, ', '.join(diskettes)),
                         **result)
    if module._diff:
        after = dict(status)
        after['packages'] = [e for e in status.get('packages', []) if e.get('package') != number]
        levels = {}
        for entry in after['packages']:
            for m in entry.get('modules', []):
                levels[m.get('module')] = entry.get('package')
        after['newest'] = [{'module': k, 'package': v} for k, v in levels.items()]
        result['diff'] = dict(before=log_view(status), after=log_view(after))
    module.exit_json(changed=True, outcome='would_back_out', **result)


def main():
    argument_spec = dict(
        package=dict(type='str'),
        archive=dict(type='str'),
        pak_num=dict(type='int'),
        state=dict(type='str', choices=['present', 'absent'], default='present'),
        package_src=dict(type='path'),
        package_dir=dict(type='path'),
        # Set by the action plugin from package_src: the digest of the
        # package's files, and, when the host asked for them, the files.
        package_digest=dict(type='str'),
        package_data=dict(type='str', no_log=True),
    )
    argument_spec.update(COMMON_ARGS)
    module = AnsibleModule(
        argument_spec=argument_spec,
        required_if=[('state', 'present', ('package', 'archive'))],
        supports_check_mode=True,
    )
    p = module.params
    if p['state'] == 'absent' and p['pak_num'] is None and not (p['package'] and p['archive']):
        module.fail_json(msg='state is absent but pak_num is missing (or package and archive to read it from)')
    if p['package_src']:
        module.fail_json(msg='package_src is read on the controller, by the action of '
                             'qrb.fix.fix_package; this run of the module did not go through it',
                         fault='argument')
    adm = Qrbadm(module)
    if p['state'] == 'present':
        present(module, adm)
    else:
        absent(module, adm)


if __name__ == '__main__':
    main()
