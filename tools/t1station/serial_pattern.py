"""A plan's serial pattern, matched in time linear in the serial.

Python's own regular expressions backtrack: a pattern such as (a*)*b takes
exponential time on a serial of a's, and the station matches every scan on
its event loop, so one scan would freeze every slot. Here the pattern is
parsed by Python (its syntax and its errors stay the familiar ones), then
turned into a Thompson automaton that follows every alternative at once:
a scan costs at most (serial length) x (pattern size) steps, whatever the
pattern. The constructs that an automaton cannot follow (back-references,
look-arounds, atomic groups, possessive repeats, word boundaries) are
refused when the plan is loaded.
"""

import re

try:
    from re import _parser as sre_parse, _constants as sre_c
except ImportError:  # Python before 3.11
    import sre_parse
    import sre_constants as sre_c

MAX_STATES = 2000  # a pattern's automaton: about [0-9]{1,900}, far beyond any serial
MAX_SERIAL = 128  # longer scans are refused before any matching

_CHAR, _SPLIT, _ASSERT, _MATCH = range(4)
_CLASSES = {
    sre_c.CATEGORY_DIGIT: r"\d",
    sre_c.CATEGORY_NOT_DIGIT: r"\D",
    sre_c.CATEGORY_SPACE: r"\s",
    sre_c.CATEGORY_NOT_SPACE: r"\S",
    sre_c.CATEGORY_WORD: r"\w",
    sre_c.CATEGORY_NOT_WORD: r"\W",
}
_REFUSED = {
    sre_c.GROUPREF: "back-references",
    sre_c.GROUPREF_EXISTS: "conditional groups",
    sre_c.ASSERT: "look-arounds",
    sre_c.ASSERT_NOT: "look-arounds",
}
for _name, _what in (("ATOMIC_GROUP", "atomic groups"), ("POSSESSIVE_REPEAT", "possessive repeats")):
    if hasattr(sre_c, _name):
        _REFUSED[getattr(sre_c, _name)] = _what


class PatternError(ValueError):
    pass


def _folded(pred):
    return lambda ch: pred(ch) or pred(ch.lower()) or pred(ch.upper())


class SerialPattern:
    """compile()'s counterpart with fullmatch() only, in bounded time."""

    def __init__(self, text):
        try:
            re.compile(text)
        except re.error as e:
            raise PatternError(str(e))
        tree = sre_parse.parse(text)
        flags = tree.state.flags
        self.pattern = text
        self.dotall = bool(flags & re.DOTALL)
        # One character against \d, \w or \s, as Python's own engine sees it
        # (Unicode, or ASCII under (?a)).
        self.classes = {k: re.compile(v, flags & re.ASCII) for k, v in _CLASSES.items()}
        self.states = [(_MATCH,)]
        self.start = self._seq(list(tree), 0, bool(flags & re.IGNORECASE))

    # ---- building

    def _new(self, state):
        if len(self.states) >= MAX_STATES:
            raise PatternError("the pattern is too large (repeat counts too high)")
        self.states.append(state)
        return len(self.states) - 1

    def _seq(self, items, nxt, icase):
        for op, av in reversed(items):
            nxt = self._item(op, av, nxt, icase)
        return nxt

    def _char(self, pred, nxt, icase):
        return self._new((_CHAR, _folded(pred) if icase else pred, nxt))

    def _item(self, op, av, nxt, icase):
        if op in _REFUSED:
            raise PatternError("%s cannot be used in a serial pattern" % _REFUSED[op])
        if op is sre_c.LITERAL:
            c = chr(av)
            return self._char(lambda ch: ch == c, nxt, icase)
        if op is sre_c.NOT_LITERAL:
            c = chr(av)
            if icase:
                return self._new((_CHAR, lambda ch: ch.lower() != c.lower(), nxt))
            return self._char(lambda ch: ch != c, nxt, False)
        if op is sre_c.ANY:
            dotall = self.dotall
            return self._char(lambda ch: dotall or ch != "\n", nxt, False)
        if op is sre_c.IN:
            return self._set(av, nxt, icase)
        if op is sre_c.SUBPATTERN:
            _group, add, remove, sub = av
            icase = (icase or bool(add & re.IGNORECASE)) and not remove & re.IGNORECASE
            return self._seq(list(sub), nxt, icase)
        if op is sre_c.BRANCH:
            return self._new((_SPLIT, [self._seq(list(alt), nxt, icase) for alt in av[1]]))
        if op in (sre_c.MAX_REPEAT, sre_c.MIN_REPEAT):
            low, high, sub = av
            sub = list(sub)
            if high == sre_c.MAXREPEAT:
                loop = self._new((_SPLIT, []))
                body = self._seq(sub, loop, icase)
                self.states[loop] = (_SPLIT, [body, nxt])
                tail = loop
            else:
                tail = nxt
                for _ in range(high - low):
                    tail = self._new((_SPLIT, [self._seq(sub, tail, icase), tail]))
            for _ in range(low):
                tail = self._seq(sub, tail, icase)
            return tail
        if op is sre_c.AT:
            if av in (sre_c.AT_BEGINNING, sre_c.AT_BEGINNING_STRING):
                return self._new((_ASSERT, lambda pos, n: pos == 0, nxt))
            if av in (sre_c.AT_END, sre_c.AT_END_STRING):
                return self._new((_ASSERT, lambda pos, n: pos == n, nxt))
            raise PatternError("word boundaries cannot be used in a serial pattern")
        raise PatternError("%s cannot be used in a serial pattern" % str(op).lower())

    def _set(self, items, nxt, icase):
        negate = False
        preds = []
        for op, av in items:
            if op is sre_c.NEGATE:
                negate = True
            elif op is sre_c.LITERAL:
                preds.append(lambda ch, c=chr(av): ch == c)
            elif op is sre_c.RANGE:
                preds.append(lambda ch, lo=av[0], hi=av[1]: lo <= ord(ch) <= hi)
            elif op is sre_c.CATEGORY and av in self.classes:
                preds.append(lambda ch, r=self.classes[av]: r.match(ch) is not None)
            else:
                raise PatternError("%s cannot be used in a serial pattern" % str(op).lower())

        def member(ch):
            return any(p(ch) for p in preds)

        if icase:
            member = _folded(member)
        if negate:
            return self._new((_CHAR, lambda ch: not member(ch), nxt))
        return self._new((_CHAR, member, nxt))

    # ---- matching

    def _closure(self, starts, pos, n):
        seen, todo, out = set(), list(starts), set()
        while todo:
            s = todo.pop()
            if s in seen:
                continue
            seen.add(s)
            st = self.states[s]
            if st[0] == _SPLIT:
                todo.extend(st[1])
            elif st[0] == _ASSERT:
                if st[1](pos, n):
                    todo.append(st[2])
            else:
                out.add(s)
        return out

    def fullmatch(self, text):
        """True when TEXT, whole, is a serial of this pattern."""
        n = len(text)
        if n > MAX_SERIAL:
            return False
        current = self._closure([self.start], 0, n)
        for i, ch in enumerate(text):
            step = {
                self.states[s][2] for s in current if self.states[s][0] == _CHAR and self.states[s][1](ch)
            }
            if not step:
                return False
            current = self._closure(step, i + 1, n)
        return 0 in current
