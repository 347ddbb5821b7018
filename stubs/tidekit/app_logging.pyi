"""
Module loggers and console logging set-up.
"""
from __future__ import annotations
import logging
import os
import typing
__all__: list[str] = ['LazyLogger', 'lazy_logger', 'setup_logging']
class _StderrProxy:
    """
    A stream that writes to whatever sys.stderr is when it writes.
    """
    def __init__(self) -> None:
        ...
    def flush(self) -> None:
        ...
    def write(self, text: str) -> None:
        ...
class LazyLogger:
    """
    A module logger that finds its logging.Logger by name at each call.
    """
    def __init__(self, name: str) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def critical(self, msg: typing.Any, *args: typing.Any, **kwargs: typing.Any) -> None:
        """
        Log msg (formatted with args, as logging does) at this method's level.
        """
    def debug(self, msg: typing.Any, *args: typing.Any, **kwargs: typing.Any) -> None:
        """
        Log msg (formatted with args, as logging does) at this method's level.
        """
    def error(self, msg: typing.Any, *args: typing.Any, **kwargs: typing.Any) -> None:
        """
        Log msg (formatted with args, as logging does) at this method's level.
        """
    def exception(self, msg: typing.Any, *args: typing.Any, **kwargs: typing.Any) -> None:
        """
        Log msg (formatted with args, as logging does) at this method's level.
        """
    def info(self, msg: typing.Any, *args: typing.Any, **kwargs: typing.Any) -> None:
        """
        Log msg (formatted with args, as logging does) at this method's level.
        """
    def warning(self, msg: typing.Any, *args: typing.Any, **kwargs: typing.Any) -> None:
        """
        Log msg (formatted with args, as logging does) at this method's level.
        """
    @property
    def name(self) -> str:
        """
        The logger's name.
        """
def lazy_logger(name: str) -> LazyLogger:
    """
    The logger of one tool, resolved by name when it is used.
    """
def setup_logging(app_name: str, debug: bool = False, file: str | os.PathLike[str] | None = None) -> logging.Logger:
    """
    Send log lines to standard error (and to a file when one is named); debug shows debug lines too.
    """
