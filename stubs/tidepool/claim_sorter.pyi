"""
claim_sorter: expense workbooks are moved to a results folder under a name built from their name and amount cells.
"""
from __future__ import annotations
import click.core
import tidekit.app_logging
import typing
__all__: list[str] = ['DEFAULT_CONFIG', 'HAS_OPENPYXL', 'HELP_TEXT', 'cmd_claim_sorter', 'get_excel_cell_value', 'log', 'process_expense_rename', 'sanitize_filename']
def __getattr__(name: str) -> typing.Any:
    ...
def get_excel_cell_value(file_path: typing.Any, cell_locations: typing.Any) -> list:
    """
    The cached values of the cells at the coordinates, from the workbook's active sheet; all None when it cannot be read.
    """
def process_expense_rename(config_dict: dict[str, typing.Any]) -> list:
    """
    Move every workbook of the configured path into its results folder under <name>_<amount>_<time stamp>.xlsx (or .xlsm); returns the names of the workbooks that failed.
    """
def sanitize_filename(name: typing.Any) -> str:
    """
    A cell value as a piece of a file name: \\ / * ? : " < > | removed, white space stripped, a number rounded to 10 significant digits; None gives 'Unknown'.
    """
DEFAULT_CONFIG: dict = {'config': {'path': './data_claim_sorter', 'dry_run': False}, 'excel_in': {'name_cell': 'D6', 'amount_cell': 'P56'}}
HAS_OPENPYXL: bool = True
HELP_TEXT: str
cmd_claim_sorter: click.core.Command
log: tidekit.app_logging.LazyLogger
