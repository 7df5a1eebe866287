#!/usr/bin/python
# Install or back out a QRB fix package through qrbadm.
# Copyright (C) 2026 qrbfix developers; terms as for qrbfix (packaging/copyright).

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: package
short_description: Install or back out a QRB fix package
description:
  - Installs a fix package on a QRB system with C(qrbadm install), or backs it
    out with C(qrbadm backout), on the managed host.
  - The plan comes first. A package that the installation log already shows
    installed (the fix itself, or a later cumulative package that includes
    it) gives C(changed=false). An install that would ask a question or
    would stop before it finishes, or that the log refuses, fails with the
    plan's reasons and changes nothing; an install that ran and failed
    fails with the installer's messages.
  - The results are those of C(qrbadm --json), never read from the
    installer's message texts.
  - With C(state=absent) a package that the log does not name gives
    C(changed=false); a back-out that cannot prove its safeguard copies
    fails with the reasons and changes nothing.
version_added: "1.0.0"
author:
  - qrbfix developers
extends_documentation_fragment:
  - qrb.fix.qrbadm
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
requirements:
  - qrbadm and qrbfix on the managed host
'''

EXAMPLES = r'''
- name: Install fix 1234 from E: on C:, archive on D:
  qrb.fix.package:
    package: 'E:'
    target: 'C:'
    archive: 'D:'
    drives: /etc/qrb/drives

- name: Back it out again
  qrb.fix.package:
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
recorded:
  description: The modules that the install recorded in the log.
  returned: when the installer ran
  type: list
  elements: str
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

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qrb.fix.plugins.module_utils.qrbadm import COMMON_ARGS, Qrbadm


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


def present(module, adm):
    p = module.params
    if module.check_mode:
        plan, _ = adm.run('plan', p['package'], p['target'], p['archive'])
        result = dict(package=plan.get('package'), verdict=plan.get('verdict'),
                      actions=install_actions(plan), reasons=plan_reasons(plan), qrbadm=plan)
        # A package that an interrupted back-out left in the log is not
        # installed: qrbadm install refuses it until the back-out is finished.
        unfinished = any(c.get('code') == 'backout_unfinished' for c in plan.get('conditions', []))
        if plan.get('verdict') == 'refused' and plan.get('refused_by') and not unfinished:
            module.exit_json(changed=False, outcome='already_installed', **result)
        if plan.get('verdict') != 'ready':
            module.fail_json(msg=refusal_message(plan), outcome='refused', **result)
        module.exit_json(changed=True, outcome='would_apply', **result)

    doc, _ = adm.run('install', p['package'], p['target'], p['archive'])
    plan = doc.get('plan', {})
    result = dict(outcome=doc.get('outcome'), package=doc.get('package'),
                  verdict=plan.get('verdict'), actions=install_actions(plan),
                  reasons=plan_reasons(plan), recorded=doc.get('recorded', []),
                  installer_output=doc.get('installer_output', ''), qrbadm=doc)
    outcome = doc.get('outcome')
    if outcome == 'already_installed':
        module.exit_json(changed=False, **result)
    if outcome == 'applied':
        module.exit_json(changed=True, **result)
    if outcome == 'refused':
        module.fail_json(msg=refusal_message(plan), **result)
    # The installer ran and the package does not stand: what it changed is
    # in its work copy, so the host has changed and a rerun resumes it.
    module.fail_json(changed=bool(doc.get('ran')),
                     msg='package %s failed; the installer said:\n%s'
                         % (doc.get('package'), doc.get('installer_output', '')), **result)


def refusal_message(plan):
    texts = [r['text'] for r in plan_reasons(plan)]
    return 'package %s not installed (plan: %s): %s' % (
        plan.get('package'), plan.get('verdict'), '; '.join(texts) or 'no reason given')


def package_number(module, adm):
    p = module.params
    if p['pak_num'] is not None:
        return p['pak_num']
    plan, _ = adm.run('plan', p['package'], p['target'], p['archive'])
    if not plan.get('package'):
        module.fail_json(msg='the package number could not be read: %s' % refusal_message(plan),
                         qrbadm=plan)
    return plan['package']


def absent(module, adm):
    p = module.params
    number = package_number(module, adm)
    status, _ = adm.run('status', p['target'])
    if 'problem' in status:
        module.fail_json(msg=status['problem'].strip(), outcome='refused', package=number,
                         actions=[], reasons=[status['problem'].strip()], later=[], qrbadm=status)
    packages = [entry for entry in status.get('packages', []) if entry.get('package') == number]
    if not packages and not backout_unfinished(adm, p['target'], number):
        module.exit_json(changed=False, outcome='not_installed', package=number, actions=[],
                         reasons=[], later=[], qrbadm=status)
    if module.check_mode:
        check_backout(module, adm, number)
    # A task has nobody to answer a question: a back-out that needs a
    # diskette is refused up front, not at the end of its input.
    doc, _ = adm.run('--non-interactive', 'backout', p['target'], str(number))
    result = dict(outcome=doc.get('outcome'), package=number, actions=doc.get('modules', []),
                  reasons=doc.get('reasons', []), later=doc.get('later', []), qrbadm=doc)
    if doc.get('outcome') == 'done':
        module.exit_json(changed=True, **result)
    module.fail_json(changed=doc.get('outcome') == 'failed',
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


def check_backout(module, adm, number):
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
        module.fail_json(outcome='refused',
                         msg='package %s not backed out (refused): %s' % (
                             number, '; '.join(str(r) for r in result['reasons']) or 'no reason given'),
                         **result)
    diskettes = ['%s in drive %s' % (d.get('volume'), d.get('drive')) for d in doc.get('diskettes', [])]
    if diskettes:
        result['reasons'] = ['the back-out would ask for the diskette %s' % d for d in diskettes]
        module.fail_json(outcome='refused',
                         msg='package %s not backed out (refused): the back-out would ask for the '
                             'diskette %s, and a task gives no answer' % (number, ', '.join(diskettes)),
                         **result)
    module.exit_json(changed=True, outcome='would_back_out', **result)


def main():
    argument_spec = dict(
        package=dict(type='str'),
        archive=dict(type='str'),
        pak_num=dict(type='int'),
        state=dict(type='str', choices=['present', 'absent'], default='present'),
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
    adm = Qrbadm(module)
    if p['state'] == 'present':
        present(module, adm)
    else:
        absent(module, adm)


if __name__ == '__main__':
    main()
