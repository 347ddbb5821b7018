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
    def __init__(self, config_dict: typing.Any, group_name: typing.Any = None, interactive: typing.Any = True) -> None:
        ...
    def create_and_display_mail(self, md_content: typing.Any, subject: typing.Any = None, to: typing.Any = None, cc: typing.Any = None, attachments: typing.Any = None) -> tuple:
        ...
    def extract_toc_summary_from_attachment(self, attachment_path: typing.Any) -> str:
        ...
    def list_groups(self) -> None:
        ...
    def run(self, input_file: typing.Any = None, attachments: typing.Any = None, no_ai: typing.Any = False) -> tuple:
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
DEFAULT_YAML_CONTENT: str = 'config:\n  default_group: "empty"\n  groups:\n    weekly_report_to_boss:\n      mail_to: "boss@example.com"\n      mail_cc: \n      mail_content: "C:/Users/me/Documents/data_draft_poster/weekly_report_to_boss.md"\n    radar_issue_to_pvx:\n      mail_to: "pvx-lead@example.com"\n      mail_cc: "pvx-team@example.com;alice@example.com;bob@example.com"\n      mail_content: "C:/Users/me/Documents/data_draft_poster/radar_issue_to_pvx.md"\n    empty:\n      mail_to: ""\n      mail_cc: ""\n      mail_content: ""\n'
EMAIL_HTML_TEMPLATE: str = '<!DOCTYPE html>\n<html>\n<head>\n<meta charset="UTF-8">\n<style>\nbody, p, div, table, td, th, li, span {{\n    font-family: \'Aptos\', \'Segoe UI\', Calibri, Arial, sans-serif;\n    font-size: 12pt;\n    line-height: 1.5;\n    color: #222222;\n}}\npre, code {{\n    font-family: \'Consolas\', \'Courier New\', monospace;\n    background-color: #f4f4f4;\n    padding: 2px 4px;\n    border-radius: 3px;\n}}\ntable {{\n    border-collapse: collapse;\n    margin: 10px 0;\n}}\nth, td {{\n    border: 1px solid #dddddd;\n    padding: 6px 10px;\n    text-align: left;\n}}\nth {{\n    background-color: #f8f9fa;\n}}\nblockquote {{\n    border-left: 3px solid #0078d4;\n    padding-left: 10px;\n    color: #555555;\n    margin-left: 0;\n}}\n.toc ul {{\n    padding-left: 24px;\n    margin: 4px 0;\n}}\n.toc li {{\n    margin: 3px 0;\n}}\n.toc a {{\n    color: #0078d4;\n    text-decoration: none;\n}}\n.toc a:hover {{\n    text-decoration: underline;\n}}\n</style>\n</head>\n<body style="font-family: \'Aptos\', \'Segoe UI\', Calibri, Arial, sans-serif; font-size: 12pt; line-height: 1.5; color: #222222;">\n<div style="font-family: \'Aptos\', \'Segoe UI\', Calibri, Arial, sans-serif; font-size: 12pt; line-height: 1.5; color: #222222;">\n{body_content}\n</div>\n</body>\n</html>'
cmd_draft_poster: click.core.Command
log: tidekit.app_logging.LazyLogger
