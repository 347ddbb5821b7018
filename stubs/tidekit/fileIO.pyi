"""
YAML configuration, file listings, console choosers, text files and folders.
"""
from __future__ import annotations
import collections.abc
import logging
import os
import tidekit.app_logging
import types
import typing
__all__: list[str] = ['find_files_with_extensions', 'get_resource_path', 'interactive_select_files', 'load_local_file_content', 'load_yaml_config', 'load_yaml_string', 'save_local_file_content', 'save_yaml_config', 'save_yaml_template', 'scan_and_select_files', 'select_option', 'setup_output_dir', 'setup_output_file']
def find_files_with_extensions(path: str | os.PathLike[str], extensions: collections.abc.Iterable[str] | None = None, recursive: bool = False, exclude_paths: collections.abc.Iterable[str | os.PathLike[str]] | None = None, prefix: str | None = None, logger: logging.Logger | tidekit.app_logging.LazyLogger | None = None) -> tuple[list[str], list[str]]:
    """
    (paths, names relative to the folder) of the visible regular files whose name ends with one of the extensions, sorted.
    """
def get_resource_path(package_name: str | types.ModuleType | None = None, resource_name: str | None = None, fallback_dir: str | os.PathLike[str] | None = None, logger: logging.Logger | tidekit.app_logging.LazyLogger | None = None) -> str | None:
    """
    The path of a package's resource, else of the file in fallback_dir; None when neither exists.
    """
def interactive_select_files(paths: list[str], names: list[str], extension: str = '') -> list[tuple[str, str]]:
    """
    Ask on the console for files by number ("1,3"); the chosen (path, name) pairs, empty when none.
    """
def load_local_file_content(path: str | os.PathLike[str], label: str = '檔案', logger: logging.Logger | tidekit.app_logging.LazyLogger | None = None) -> str | None:
    """
    A UTF-8 text file's content; None, with the reason logged, when unreadable.
    """
def load_yaml_config(path: str | os.PathLike[str]) -> dict[str, typing.Any] | None:
    """
    The mapping a YAML configuration file holds (a regular file of at most 10 MB); None, with the reason logged, when it cannot be used.
    """
def load_yaml_string(text: str, label: str = '') -> dict[str, typing.Any] | None:
    """
    The mapping a YAML text holds ({} for an empty one); None, with the reason logged, when it holds none.
    """
def save_local_file_content(path: str | os.PathLike[str], text: str, label: str = '檔案', logger: logging.Logger | tidekit.app_logging.LazyLogger | None = None) -> tuple[bool, str]:
    """
    Replace a file with UTF-8 text (all or nothing); (written, error text).
    """
def save_yaml_config(path: str | os.PathLike[str], data: dict[str, typing.Any], logger: logging.Logger | tidekit.app_logging.LazyLogger | None = None) -> bool:
    """
    Write a configuration back as YAML, keys in their order; False, with the reason logged, when it failed.
    """
def save_yaml_template(text: str, file_name: str) -> str:
    """
    Write a YAML configuration template into the current folder (other content there is kept as a numbered backup); returns its path.
    """
def scan_and_select_files(path: str | os.PathLike[str], extensions: collections.abc.Iterable[str] | None = None, exclude_paths: collections.abc.Iterable[str | os.PathLike[str]] | None = None, label: str = '檔案', logger: logging.Logger | tidekit.app_logging.LazyLogger | None = None, auto_select_single: bool = True, recursive: bool = False) -> list[tuple[str, str]]:
    """
    The files of a folder that the user chooses (a single one taken without asking); (path, name) pairs.
    """
def select_option(prompt_text: str = '請選擇', option_array: collections.abc.Iterable[typing.Any] = [], default: str | int | None = None, title: str | None = None, default_at_end: bool = True) -> typing.Any:
    """
    Ask on the console for one option by number; the option, or None when none was chosen.
    """
def setup_output_dir(folder: str | os.PathLike[str], logger: logging.Logger | tidekit.app_logging.LazyLogger | None = None) -> str | None:
    """
    Create a folder (and its parents) when missing; the folder, or None when it cannot be made.
    """
def setup_output_file(folder: str | os.PathLike[str], file_name: str, logger: logging.Logger | tidekit.app_logging.LazyLogger | None = None) -> str:
    """
    The path of a file in a folder, which is created when missing.
    """
