"""Waiting for a condition rather than for time."""

import os
import time

# Generous, because it is only ever spent in full by a test that fails.
TIMEOUT = float(os.environ.get("TOVAK_TEST_TIMEOUT", 60))
# How many times longer than a test's own figures a program may take to answer: more than 1 for
# the sanitizer builds, which run several times slower, so that a flood still judges them.
SLOWDOWN = float(os.environ.get("TOVAK_TEST_SLOWDOWN", 1))


def wait_for(condition, what="the condition", timeout=TIMEOUT):
    """Polls `condition` until it gives a true value, and returns that.

    An OSError (nobody listens yet, no such file yet) counts as "not yet". `what` completes the
    sentence "timed out waiting for"; a callable is only asked once the wait has failed.
    """
    __tracebackhide__ = True
    deadline = time.monotonic() + timeout
    pause = 0.005
    while True:
        try:
            if last := condition():
                return last
        except OSError as error:
            last = error
        if time.monotonic() >= deadline:
            what = what() if callable(what) else what
            raise AssertionError(f"timed out ({timeout:g}s, last: {last!r}) waiting for {what}")
        time.sleep(pause)
        pause = min(pause * 1.5, 0.1)
