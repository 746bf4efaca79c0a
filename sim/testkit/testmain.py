"""unittest's main for the tests ctest runs with SKIP_RETURN_CODE 77.

unittest exits 0 when every test skipped, so a machine without a browser,
root or namespaces would show those tests as passed. Here a run in which no
test passed or failed, and something skipped, exits 77, which ctest shows as
skipped; a run that tested anything exits 0 or 1 as usual. A class skipped
in its setUpClass counts as one skip with no test run, so testsRun alone
cannot tell."""

import sys
import unittest

SKIP = 77


class _Counting(unittest.TextTestResult):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.passed = 0

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed += 1


class _Runner(unittest.TextTestRunner):
    # A class, not an instance, so that unittest.main still hands it -v.
    resultclass = _Counting


def run(argv=None):
    """Runs the calling module's tests (ARGV as unittest.main takes it) and
    returns the exit status: SKIP when nothing was tested and something
    skipped."""
    result = unittest.main(argv=argv, exit=False, testRunner=_Runner).result
    if not result.wasSuccessful():
        return 1
    tested = result.passed + len(result.expectedFailures) + len(result.unexpectedSuccesses)
    return SKIP if result.skipped and not tested else 0


def main(argv=None):
    sys.exit(run(argv))
