"""
The tide-pool command program.
"""
from __future__ import annotations
__all__: list[str] = ['TOOLS', 'main']
def main() -> None:
    """
    Run tide-pool with the process's command line.
    """
TOOLS: tuple = ('notepress', 'chartpress', 'doc-shelf', 'draft-poster', 'slide-crop', 'page-weave', 'claim-sorter', 'order-match')
