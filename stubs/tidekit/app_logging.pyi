"""
Module loggers and console logging set-up.
"""
from __future__ import annotations
import typing
__all__: list[str] = ['LazyLogger', 'lazy_logger', 'setup_logging']
class _StderrProxy:
    def __init__(self) -> None:
        ...
    def flush(self) -> None:
        ...
    def write(self, arg0: typing.Any) -> None:
        ...
class LazyLogger:
    def __init__(self, arg0: str) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def critical(self, arg0: typing.Any, *args, **kwargs) -> None:
        ...
    def debug(self, arg0: typing.Any, *args, **kwargs) -> None:
        ...
    def error(self, arg0: typing.Any, *args, **kwargs) -> None:
        ...
    def exception(self, arg0: typing.Any, *args, **kwargs) -> None:
        ...
    def info(self, arg0: typing.Any, *args, **kwargs) -> None:
        ...
    def warning(self, arg0: typing.Any, *args, **kwargs) -> None:
        ...
    @property
    def name(self) -> str:
        ...
def lazy_logger(name: str) -> LazyLogger:
    """
    The logger of one tool, resolved by name when it is used.
    """
def setup_logging(app_name: str, debug: bool = False, file: typing.Any = None) -> typing.Any:
    """
    Send log lines to standard error (and to a file when one is named); debug shows debug lines too.
    """
