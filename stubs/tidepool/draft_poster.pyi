"""
draft_poster: a Markdown report becomes a mail draft for a recipient group.
"""
from __future__ import annotations
import click.core
import tidekit.app_logging
from tidepool import _outlook as win32
import typing
__all__: list[str] = ['DEFAULT_YAML_CONTENT', 'DraftPosterApp', 'EMAIL_HTML_TEMPLATE', 'cmd_draft_poster', 'log', 'main', 'resolve_markdown_file', 'win32']
class DraftPosterApp:
    """
    A mail draft for one recipient group from a Markdown report.
    """
    config: typing.Any
    groups: typing.Any
    mail_cc: typing.Any
    mail_content: typing.Any
    mail_to: typing.Any
    selected_group: typing.Any
    def __init__(self, config_dict: dict[str, typing.Any], group_name: typing.Any = None, interactive: typing.Any = True) -> None:
        ...
    def create_and_display_mail(self, md_content: typing.Any, subject: typing.Any = None, to: typing.Any = None, cc: typing.Any = None, attachments: typing.Any = None, base_dir: typing.Any = None) -> tuple[bool, str]:
        ...
    def extract_toc_summary_from_attachment(self, attachment_path: typing.Any) -> str:
        ...
    def list_groups(self) -> None:
        ...
    def run(self, input_file: typing.Any = None, attachments: typing.Any = None, no_ai: typing.Any = False) -> tuple[bool, str]:
        ...
def _extract_subject_from_markdown(content: typing.Any) -> tuple:
    ...
def _format_attachments(attachments: typing.Any) -> list:
    ...
def _format_recipients(recipients: typing.Any) -> str:
    ...
def main() -> None:
    ...
def resolve_markdown_file(input_file: typing.Any = None, default_file: typing.Any = None, scan_dir: typing.Any = './', extensions: typing.Any = None, logger: typing.Any = None) -> tuple:
    ...
DEFAULT_YAML_CONTENT: str
EMAIL_HTML_TEMPLATE: str
cmd_draft_poster: click.core.Command
log: tidekit.app_logging.LazyLogger
