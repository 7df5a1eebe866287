# The report of a fleet: every host in one class, with its reason.
# Copyright (C) 2026 qrbfix developers; terms as for qrbfix (packaging/copyright).

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
name: fleet_report
short_description: Every host of a rollout in one class, with its reason
description:
  - Reads, for each host, what the report's C(qrb.fix.facts) found and what
    the rollout's or the back-out's tasks registered, and puts the host in
    exactly one class, the first that fits of C(unreachable), C(failed),
    C(damaged), C(unfinished), C(later) (the package is included in a later
    cumulative package the host holds) and C(done).
  - Returns one line per host (the host, its class and its reason, each
    followed by a colon but the last), and the totals.
version_added: "1.1.0"
author:
  - qrbfix developers (@qrbfix)
options:
  _input:
    description: The host names, in the order of the lines.
    type: list
    elements: str
    required: true
  hostvars:
    description: The play's C(hostvars).
    type: dict
    required: true
'''

EXAMPLES = r'''
- name: Summary of the fleet
  ansible.builtin.debug:
    msg: "{{ ansible_play_hosts_all | qrb.fix.fleet_report(hostvars) }}"
  run_once: true
'''

RETURN = r'''
_value:
  description: One line per host, then the totals.
  type: list
  elements: str
'''

CLASSES = ('done', 'later', 'unfinished', 'damaged', 'unreachable', 'failed')
WORDS = {'later': 'at a later level'}

# The tasks whose registered results tell what became of a host, latest last.
TASKS = ('qrb_install', 'qrb_backout', 'qrb_verified', 'qrb_stands', 'qrb_read')


def one_line(text):
    return ' '.join(str(text).split())


def finding_text(finding):
    words = '%s %s' % (finding.get('path'), finding.get('state'))
    if finding.get('detail'):
        words += ' (%s)' % finding['detail']
    return words


def fact_class(fact, task):
    """The class of a host whose facts were read, or None when they show
    nothing that needs attention."""
    if fact.get('damaged'):
        if fact.get('problem'):
            return 'damaged', one_line(fact['problem'])
        return 'damaged', '; '.join(finding_text(f) for f in fact.get('findings', [])) or 'verify failed'
    if fact.get('unfinished_backout'):
        return 'unfinished', one_line(fact['unfinished_backout'])
    if fact.get('unfinished_installation'):
        unfinished = fact.get('unfinished') or {}
        parts = []
        for entry in unfinished.get('work_packages') or []:
            parts.append('the work copy holds %s of package %s' % (
                ', '.join(m.get('module') for m in entry.get('modules', [])), entry.get('package')))
        note = unfinished.get('note') or {}
        if unfinished.get('change_note'):
            parts.append('the change note names %s of package %s' % (note.get('module'), note.get('package'))
                         if note else 'a damaged change note is left')
        why = '; '.join(parts) or 'an installation is unfinished'
        if isinstance(task, dict) and task.get('cause'):
            why = one_line(task['cause']) + '; ' + why
        return 'unfinished', why + '; a rerun resumes it'
    return None


def task_class(task):
    """The class of a host whose install or back-out task failed."""
    if task.get('problem'):
        return 'damaged', one_line(task['problem'])
    work = task.get('work_copy')
    if task.get('outcome') == 'failed' and isinstance(work, dict):
        parts = ['the work copy holds %s of package %s' % (', '.join(work.get('modules') or []) or 'no module',
                                                           task.get('package'))]
        if work.get('change_note'):
            parts.append('the change note names %s of package %s' % (work['change_note'], task.get('package')))
        cause = one_line(task.get('cause', ''))
        return 'unfinished', '; '.join(([cause] if cause else []) + parts) + '; a rerun resumes it'
    return 'failed', one_line(task.get('msg', 'the task failed'))


def classify(vars_of_host):
    """(class, reason) of one host."""
    results = dict((name, vars_of_host.get(name)) for name in TASKS)
    read = results['qrb_read']
    install, backout = results['qrb_install'], results['qrb_backout']
    task = backout if isinstance(backout, dict) else install
    if isinstance(read, dict):
        # Read by the report: judged by what it holds now.
        if read.get('unreachable'):
            return 'unreachable', one_line(read.get('msg', 'the host could not be reached'))
        if read.get('failed'):
            return 'failed', one_line(read.get('msg', 'the facts could not be read'))
        fact = vars_of_host.get('qrb_fix') or {}
        found = fact_class(fact, task)
        if found:
            return found
        if isinstance(results['qrb_stands'], dict) and results['qrb_stands'].get('failed'):
            return 'failed', one_line(results['qrb_stands'].get('msg', ''))
    else:
        # Out of the play by now: judged by the results its tasks left.
        for name in TASKS[:-1]:
            result = results[name]
            if isinstance(result, dict) and result.get('unreachable'):
                return 'unreachable', one_line(result.get('msg', 'the host could not be reached'))
        if isinstance(task, dict) and task.get('failed'):
            return task_class(task)
        verified = results['qrb_verified']
        if isinstance(verified, dict) and verified.get('failed'):
            return 'failed', one_line(verified.get('msg', 'the facts could not be read'))
        fact = vars_of_host.get('qrb_fix') if isinstance(verified, dict) else None
        if not isinstance(fact, dict):
            return 'failed', 'the host was not read'
        found = fact_class(fact, task)
        if found:
            return found
        stands = results['qrb_stands']
        if isinstance(stands, dict) and stands.get('failed'):
            return 'failed', one_line(stands.get('msg', ''))
    installed = ', '.join(str(n) for n in fact.get('installed', [])) or 'none'
    if isinstance(task, dict) and task.get('outcome') in ('would_apply', 'would_back_out'):
        return 'done', '%s package %s (installed %s)' % (
            'would install' if task['outcome'] == 'would_apply' else 'would back out',
            task.get('package'), installed)
    if isinstance(task, dict) and task.get('included_in'):
        return 'later', 'package %s is included in package %s (installed %s)' % (
            task.get('package'), task['included_in'], installed)
    return 'done', 'installed %s' % installed


def fleet_report(hosts, hostvars):
    lines, counts = [], dict((c, 0) for c in CLASSES)
    for host in hosts:
        kind, why = classify(hostvars[host])
        counts[kind] += 1
        lines.append('%s: %s: %s' % (host, WORDS.get(kind, kind), why))
    lines.append('%d %s: %s' % (len(hosts), 'host' if len(hosts) == 1 else 'hosts', ', '.join(
        '%d %s' % (counts[c], WORDS.get(c, c)) for c in CLASSES)))
    return lines


class FilterModule(object):
    def filters(self):
        return {'fleet_report': fleet_report}
