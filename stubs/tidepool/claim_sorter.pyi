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
def process_expense_rename(config_dict: typing.Any) -> list:
    """
    Move every workbook of the configured path into its results folder under <name>_<amount>_<time stamp>.xlsx (or .xlsm); returns the names of the workbooks that failed.
    """
def sanitize_filename(name: typing.Any) -> str:
    """
    A cell value as a piece of a file name: \\ / * ? : " < > | removed, white space stripped, a number rounded to 10 significant digits; None gives 'Unknown'.
    """
DEFAULT_CONFIG: dict = {'config': {'path': './data_claim_sorter', 'dry_run': False}, 'excel_in': {'name_cell': 'D6', 'amount_cell': 'P56'}}
HAS_OPENPYXL: bool = True
HELP_TEXT: str = '\nRead information from Excel and auto-renfiles. \nThis tool relies entirely on a JSON configuration file.\n\n\x08\n[JSON Parameter Description]:\n* config.path         : (String) Directory path containing the target Excel files.\n* config.dry_run      : (Boolean) Set to True to preview renamed files without actually moving them.\n* excel_in.name_cell  : (String) The exact cell coordinate for the Name (e.g., "D6").\n* excel_in.amount_cell: (String) The exact cell coordinate for the Amount (e.g., "P56").\n\n\x08\n[Default config.json Template]:\n{\n    "config": {\n        "path": "./data_claim_sorter",\n        "dry_run": false\n    },\n    "excel_in": {\n        "name_cell": "D6",\n        "amount_cell": "P56"\n    }\n}\n'
cmd_claim_sorter: click.core.Command
log: tidekit.app_logging.LazyLogger
