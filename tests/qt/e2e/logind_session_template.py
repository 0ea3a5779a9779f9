'''logind mock for the end-to-end tests: the stock dbusmock template plus
what the program needs of logind that the stock one lacks, namely
GetSessionByPID and a session of the caller's own for TerminateSession.
'''

import os

# pylint: disable=wildcard-import,unused-wildcard-import
from dbusmock.templates.logind import *  # noqa: F401,F403
from dbusmock.templates import logind as _stock

SESSION_ID = 'e2e1'


def load(mock, parameters):
    _stock.load(mock, parameters)
    mock.AddSession(SESSION_ID, 'seat0', os.getuid(), 'e2e', True)
    # Every process is taken for a member of the test session.
    mock.AddMethod(_stock.MAIN_IFACE, 'GetSessionByPID', 'u', 'o',
                   f'ret = "/org/freedesktop/login1/session/{SESSION_ID}"')
