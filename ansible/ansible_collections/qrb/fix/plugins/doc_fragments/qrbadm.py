# The options every module of the collection passes to qrbadm.
# Copyright (C) 2026 qrbfix developers; terms as for qrbfix (packaging/copyright).

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):
    # Documented once: module_utils/qrbadm.py gives both modules these two
    # arguments with one meaning.
    DOCUMENTATION = r'''
options:
  drives:
    description:
      - The drive table file, passed to qrbadm as C(QRB_DRIVES).
      - When not given, qrbadm reads the tools' default, C(QRB_DRIVES) of the
        managed host's environment, C(/etc/qrb/drives) when it is not set.
    type: path
  qrbadm:
    description:
      - The path of qrbadm. By default it is looked up on C(PATH), then in
        C(/usr/sbin) and C(/usr/local/sbin).
    type: path
'''
