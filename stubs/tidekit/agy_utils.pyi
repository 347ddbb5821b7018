"""
The AI agent runner and a text diff.
"""
from __future__ import annotations
import typing
__all__: list[str] = ['display_content_diff', 'run_agy']
def display_content_diff(old_content: typing.Any = '', new_content: typing.Any = '', from_file: typing.Any = '', to_file: typing.Any = '') -> str:
    """
    Print the unified difference of two texts (coloured on a terminal); returns it as text.
    """
def run_agy(file_path: typing.Any = None, goal_path: typing.Any = None, skill_path: typing.Any = None, prompt: typing.Any = None, default_model: typing.Any = None) -> bool:
    """
    Run the AI agent program named by TIDEPOOL_AGENT on a file and wait for it (at most TIDEPOOL_AGENT_TIMEOUT seconds, 600 by default); false when it could not run, failed or ran out of time.
    """
