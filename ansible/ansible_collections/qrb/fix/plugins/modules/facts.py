#!/usr/bin/python
# The fixes of a QRB system as host facts, through qrbadm.
# Copyright (C) 2026 qrbfix developers; terms as for qrbfix (packaging/copyright).

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: facts
short_description: The fixes of a QRB system as host facts
description:
  - Reads a QRB system's installation log with C(qrbadm status) and checks
    every module with C(qrbadm verify), and sets the fact C(qrb_fix) to the
    installed packages, the newest level of every module, an unfinished
    installation and the verify findings.
  - Changes nothing on the host; runs the same in check mode.
version_added: "1.0.0"
author:
  - qrbfix developers (@qrbfix)
extends_documentation_fragment:
  - qrb.fix.qrbadm
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.facts
attributes:
  check_mode:
    support: full
    details: Reads only; runs the same in check mode.
  diff_mode:
    support: none
  facts:
    support: full
  platform:
    platforms: posix
options:
  target:
    description: The drive of the QRB system.
    type: str
    default: "C:"
  verify:
    description: Whether to check every module with C(qrbadm verify).
    type: bool
    default: true
notes:
  - A log that cannot be read does not fail the task; the fact's
    C(problem) holds the installer's line and C(damaged) is true.
  - A target that the drive table does not name, or whose directory cannot
    be opened, is a wrong argument or a wrong drive table, not a damaged
    system; the task fails with qrbadm's line naming the table, and
    C(fault=argument).
requirements:
  - qrbadm on the managed host
'''

EXAMPLES = r'''
- name: "Read the fixes of C:"
  qrb.fix.facts:
    target: 'C:'
    drives: /etc/qrb/drives

- name: Say which fixes the host holds
  ansible.builtin.debug:
    msg: "{{ inventory_hostname }}: {{ qrb_fix.installed }}, damaged: {{ qrb_fix.damaged }}"
'''

RETURN = r'''
fault:
  description: C(argument) when the target is not a drive of the drive table, or cannot be opened.
  returned: when the task failed
  type: str
  sample: argument
ansible_facts:
  description: The fact C(qrb_fix).
  returned: always
  type: complex
  contains:
    qrb_fix:
      description: The fixes of the target.
      type: complex
      contains:
        drive:
          description: The target drive.
          type: str
          sample: "C:"
        installed:
          description: The package numbers of the log, in the order of their first record.
          type: list
          elements: int
          sample: [1234]
        packages:
          description:
            - Per package its modules as the log records them (C(module),
              C(pathname), C(flow), C(patched), C(copy), C(volume),
              C(base_size)).
          type: list
          elements: dict
        levels:
          description: For every module the package of its newest record.
          type: dict
          sample: {SHELL.DLL: 1234}
        unfinished:
          description:
            - C(work_copy), C(work_copy_merged), C(work_packages),
              C(change_note) and, with a note, C(note_damaged) and C(note),
              C(backout) and C(backout_package), as qrbadm status gives them.
          type: dict
        unfinished_installation:
          description: True when a work copy holds records the log lacks, or a change note is left.
          type: bool
        unfinished_backout:
          description:
            - What finishes a back-out that stopped half way (its work file
              LOGU001.BOT stands), as qrbadm says it; null when there is none.
              Its package may still be in the log, and its modules stand
              between two levels.
          type: str
        verify:
          description:
            - Per module C(module), C(package) and the checks C(file),
              C(archive) and C(backup), each with C(path), C(state) (C(ok),
              C(missing), C(mismatch), C(unreadable), C(no_digests),
              C(on_diskette)) and C(detail); null when not checked.
          type: list
          elements: dict
        findings:
          description: Every check whose state is C(missing), C(mismatch) or C(unreadable).
          type: list
          elements: dict
          sample: [{module: NET.DLL, package: 1234, check: file, path: 'C:\QRB\DLL\NET.DLL', state: missing, detail: ''}]
        mismatches:
          description: How many files verify found missing, unreadable or mismatching.
          type: int
        damaged:
          description:
            - True when verify found a finding or the log cannot be read. A
              target that is not a drive of the table is no damage; the
              task fails instead.
          type: bool
        problem:
          description: The installer's line for a log that cannot be used.
          type: str
          returned: when the log cannot be used
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qrb.fix.plugins.module_utils.qrbadm import COMMON_ARGS, Qrbadm

BAD_STATES = ('missing', 'mismatch', 'unreadable')


def main():
    argument_spec = dict(verify=dict(type='bool', default=True))
    argument_spec.update(COMMON_ARGS)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    adm = Qrbadm(module)
    target = module.params['target']

    status, _ = adm.run('status', target)
    fact = dict(drive=status.get('drive', target), installed=[], packages=[], levels={},
                unfinished={}, unfinished_installation=False, unfinished_backout=None,
                verify=[], findings=[],
                mismatches=0, damaged=False)
    if 'problem' in status and adm.drive_error(target):
        module.fail_json(msg='%s; the QRB system was not read' % adm.drive_error(target).split(': ', 1)[-1],
                         fault='argument', problem=status['problem'].strip())
    fact['unfinished_backout'] = status.get('backout_unfinished')
    if 'problem' in status:
        fact.update(problem=status['problem'].strip(), damaged=True)
        module.exit_json(changed=False, ansible_facts=dict(qrb_fix=fact))

    fact['packages'] = status.get('packages', [])
    fact['installed'] = [p.get('package') for p in fact['packages']]
    fact['levels'] = dict((n.get('module'), n.get('package')) for n in status.get('newest', []))
    unfinished = status.get('unfinished', {})
    fact['unfinished'] = unfinished
    fact['unfinished_installation'] = bool(
        (unfinished.get('work_copy') and not unfinished.get('work_copy_merged'))
        or unfinished.get('change_note'))

    if module.params['verify']:
        checked, _ = adm.run('verify', target)
        if 'problem' in checked:
            fact.update(problem=checked['problem'].strip(), damaged=True)
        else:
            fact['verify'] = checked.get('modules', [])
            fact['mismatches'] = checked.get('mismatches', 0)
            for entry in fact['verify']:
                for check in ('file', 'archive', 'backup'):
                    found = entry.get(check)
                    if found and found.get('state') in BAD_STATES:
                        fact['findings'].append(dict(module=entry.get('module'),
                                                     package=entry.get('package'),
                                                     check=check, **found))
            fact['damaged'] = bool(fact['findings']) or fact['mismatches'] > 0
    module.exit_json(changed=False, ansible_facts=dict(qrb_fix=fact))


if __name__ == '__main__':
    main()
