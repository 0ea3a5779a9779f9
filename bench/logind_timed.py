# logind stand-in for the benchmarks: python-dbusmock's stock logind template,
# plus a CLOCK_MONOTONIC stamp (microseconds) for each power request, appended
# to the file named by $QUILLAMAR_BENCH_CALLS. The stock call log keeps whole
# seconds only, too coarse to time a countdown against.
# Load with: python3 -m dbusmock --system --template bench/logind_timed.py
import os
import time

from dbusmock.templates import logind as _stock
from dbusmock.templates.logind import *  # noqa: F401,F403 (the stock methods dbusmock collects)

BUS_NAME = _stock.BUS_NAME
MAIN_OBJ = _stock.MAIN_OBJ
MAIN_IFACE = _stock.MAIN_IFACE
SYSTEM_BUS = True

_REQUESTS = [
    ('PowerOff', 'b'),
    ('Reboot', 'b'),
    ('Suspend', 'b'),
    ('Hibernate', 'b'),
    ('HybridSleep', 'b'),
    ('SuspendThenHibernate', 'b'),
    ('TerminateSession', 's'),
    ('TerminateUser', 'u'),
]


def _stamper(name):
    def stamp(_self, *args):
        now = time.monotonic()
        with open(os.environ['QUILLAMAR_BENCH_CALLS'], 'a', encoding='utf-8') as log:
            log.write(f'{now:.6f} {name} {" ".join(str(a) for a in args)}\n')
    return stamp


def load(mock, parameters):
    _stock.load(mock, parameters)
    for name, signature in _REQUESTS:
        mock.AddMethod(MAIN_IFACE, name, signature, '', _stamper(name))
