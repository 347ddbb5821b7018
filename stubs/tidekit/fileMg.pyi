"""
JSON configuration files and templates, folder and file checks, listings and the forced move.
"""
from __future__ import annotations
import collections.abc
import os
import typing
__all__: list[str] = ['checkFileOrDir', 'check_file_exists', 'find_files_with_extensions', 'generate_json_template', 'generate_output_path', 'get_folder_from_path', 'get_output_file_path', 'load_json_file', 'move_file_force']
def checkFileOrDir(path: str | os.PathLike[str]) -> int:
    """
    0 for a folder that can be listed; 1 when it does not exist, 2 when it is no folder, 3 when unreadable.
    """
def check_file_exists(path: str | os.PathLike[str], allowed_extensions: collections.abc.Iterable[str] | None = None) -> bool:
    """
    Whether the path is a regular file with one of the extensions (letter case aside).
    """
def find_files_with_extensions(in_path: str | os.PathLike[str], extensions: collections.abc.Iterable[str] | None = None, recursive: bool = False) -> tuple[list[str], list[str]]:
    """
    (paths, names) of the visible regular files with one of the extensions, sorted by path; a file given in place of a folder is listed alone.
    """
def generate_json_template(data: dict[str, typing.Any], file_name: str) -> str:
    """
    Write a JSON configuration template into the current folder (other content there is kept as a numbered backup); returns its path.
    """
def generate_output_path(folder: str | os.PathLike[str], sub_folder: str) -> str:
    """
    The path of a sub-folder of a folder; nothing is created.
    """
def get_folder_from_path(path: str | os.PathLike[str]) -> str:
    """
    The folder itself for a folder, else the folder that holds the path.
    """
def get_output_file_path(folder: str | os.PathLike[str], file_name: str) -> str:
    """
    The path of a file in a folder, which is created when missing.
    """
def load_json_file(path: str | os.PathLike[str], required_keys: collections.abc.Iterable[str] | None = ['config']) -> tuple[typing.Any, dict[str, typing.Any]] | None:
    """
    (section of the first required key, whole document) of a JSON configuration file; None, with the reason logged, when it cannot be used.
    """
def move_file_force(src: str | os.PathLike[str], dest: str | os.PathLike[str], backup: str | os.PathLike[str] | None = None) -> str:
    """
    Move a file, never replacing one at dest (FileExistsError), keeping a copy at backup (a numbered name when taken); returns dest.
    """
