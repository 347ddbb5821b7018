"""
The tide-pool command program.
"""
from __future__ import annotations
__all__: list[str] = ['main']
def main() -> None:
    """
    Run tide-pool with the process's command line.
    """
