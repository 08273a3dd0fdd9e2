"""Marks of the measurements that are run by hand."""

import os

import pytest


def measured_by_hand(variable):
    """The marks of a module of measurements: it runs only where `variable` is 1, and in the floods'
    group, never beside another flood."""
    return [
        pytest.mark.xdist_group("floods"),
        pytest.mark.skipif(
            os.environ.get(variable) != "1", reason=f"a measurement run by hand: {variable}=1"
        ),
    ]
