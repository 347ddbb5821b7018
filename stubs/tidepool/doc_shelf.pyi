"""
doc_shelf: an index page of document cards kept in step with the newest version of each file, and an offline zip archive.
"""
from __future__ import annotations
import click.core
import tidekit.app_logging
import typing
__all__: list[str] = ['CARD_TEMPLATE', 'DEFAULT_YAML_CONTENT', 'DOC_SITE_BASE_URL', 'DocShelfApp', 'INDEX_TEMPLATE', 'clean_version', 'cmd_doc_shelf', 'extract_docs_and_find_actual_files', 'get_version_key', 'log', 'main', 'update_docs_to_latest_versions', 'zip_latest_version_files']
class DocShelfApp:
    """
    Keeps the index page and the offline archive in step with the newest version of each document.
    """
    config: typing.Any
    config_path: typing.Any
    def __init__(self, config_dict: dict[str, typing.Any], config_path: typing.Any = None) -> None:
        ...
    def run(self) -> tuple[bool, str]:
        """
        Builds the archive and the page, updating the configuration; returns (success, message).
        """
def clean_version(name: str) -> str:
    """
    The version-free, lower-case name of a file name or path.
    """
def extract_docs_and_find_actual_files(config_dict: dict[str, typing.Any]) -> tuple:
    """
    The document table of a configuration and the files of the working folder.
    """
def get_version_key(name: str) -> list:
    """
    The version key of a name: the numbers of its first _v/-v marker, or [0].
    """
def main() -> None:
    ...
def update_docs_to_latest_versions(docs: typing.Any, actual_files: typing.Any) -> tuple:
    """
    Re-points every document to its newest file, drops the missing ones; returns (docs, unlisted_files).
    """
def zip_latest_version_files(actual_files: typing.Any, zip_name: typing.Any, output_dir: typing.Any = './') -> typing.Any:
    """
    Packs the newest version of every file into one zip archive; returns its path or None.
    """
CARD_TEMPLATE: str
DEFAULT_YAML_CONTENT: str
DOC_SITE_BASE_URL: str = 'https://docs.example.com'
INDEX_TEMPLATE: str
cmd_doc_shelf: click.core.Command
log: tidekit.app_logging.LazyLogger
