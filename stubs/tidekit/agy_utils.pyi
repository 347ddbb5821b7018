"""
The AI agent runner and a text diff.
"""
from __future__ import annotations
import collections.abc
import os
import typing
__all__: list[str] = ['display_content_diff', 'run_agy']
def display_content_diff(old_content: str | None = '', new_content: str | None = '', from_file: str | None = '', to_file: str | None = '') -> str:
    """
    Print the unified difference of two texts (coloured on a terminal); returns it as text.
    """
def run_agy(file_path: str | os.PathLike[str] | None = None, goal_path: str | os.PathLike[str] | None = None, skill_path: str | os.PathLike[str] | collections.abc.Iterable[str | os.PathLike[str]] | None = None, prompt: str | None = None, default_model: str | None = None) -> bool:
    """
    Run the AI agent program named by TIDEPOOL_AGENT on a file and wait for it (at most TIDEPOOL_AGENT_TIMEOUT seconds, 600 by default); false when it could not run, failed or ran out of time.
    """
