#!/usr/bin/python3
'''Reads the program's accessible tree as a screen reader does, through
AT-SPI (pyatspi), and prints it as JSON: one entry per node, depth first,
{"role": ..., "name": ..., "labelled_by": [...], "states": [...]}. Prints
nothing and exits 1 while the application named by the only argument is not
on the accessibility bus yet.'''

import json
import sys

import pyatspi


def nodes(node):
    labelled_by = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            labelled_by += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    states = node.getState()
    yield {
        'role': node.getRoleName(),
        'name': node.name,
        'labelled_by': labelled_by,
        'states': [name for name, state in (('enabled', pyatspi.STATE_ENABLED),
                                            ('showing', pyatspi.STATE_SHOWING))
                   if states.contains(state)],
    }
    for i in range(node.childCount):
        yield from nodes(node.getChildAtIndex(i))


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == sys.argv[1]:
            print(json.dumps(list(nodes(app))))
            return 0
    return 1


if __name__ == '__main__':
    sys.exit(main())
