"""
Data input and output helpers (none yet).
"""
from __future__ import annotations
__all__: list[str] = list()
