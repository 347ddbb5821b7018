"""
chartpress: Mermaid diagrams and Markdown files of a folder become static HTML pages with an index.
"""
from __future__ import annotations
import click.core
import tidekit.app_logging
import typing
__all__: list[str] = ['DEFAULT_CONFIG', 'HAS_MD', 'INDEX_TEMPLATE', 'MermaidConverter', 'PAGE_TEMPLATE', 'cmd_chartpress', 'log', 'main']
class MermaidConverter:
    """
    Turns the .md and .mmd files of one input folder into HTML pages with an index.
    """
    chart_titles: typing.Any
    conf: typing.Any
    doc_titles: typing.Any
    index_title: typing.Any
    input_folder: typing.Any
    output_folder: typing.Any
    def __init__(self, config_dict: dict[str, typing.Any]) -> None:
        ...
    def _check_mmdc(self) -> bool:
        """
        True when an mmdc program is found on PATH.
        """
    def _prepare_output_dir(self) -> None:
        """
        Creates the output folder when nothing is there.
        """
    def run(self) -> tuple[bool, str]:
        """
        Builds the site; returns (success, message).
        """
def main() -> None:
    """
    Run the command chartpress on the process's own command line.
    """
DEFAULT_CONFIG: dict = {'config': {'input_folder': './data_chartpress', 'output_folder': './data_chartpress/html_out', 'index_title': 'Project Documentation', 'doc_titles': {'README.md': 'README (v0.1)', 'test.md': 'Test MarkDown Document (v0.1)'}, 'chart_titles': {'ab.mmd': 'A to B Flow', 'cd.mmd': 'C to D Flow'}}}
HAS_MD: bool = True
INDEX_TEMPLATE: str
PAGE_TEMPLATE: str
cmd_chartpress: click.core.Command
log: tidekit.app_logging.LazyLogger
