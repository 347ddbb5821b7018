"""
Tables read from fixed cells of CSV files and workbooks, an exact join, a formatted workbook writer.
"""
from __future__ import annotations
import typing
__all__: list[str] = ['merge_exact_match', 'read_csv_by_cells', 'read_excel_by_cells', 'write_formatted_excel']
def merge_exact_match(df_left: typing.Any, df_right: typing.Any, num_keys: typing.Any, how: str = 'inner', suffixes: typing.Any = ('_x', '_y'), pair_once: bool = False) -> typing.Any:
    """
    The join of two tables on equal keys; rows with an empty key take no part. pair_once pairs the k-th
    row of a key on the left with its k-th row on the right, instead of every row with every row.
    """
def read_csv_by_cells(file_path: typing.Any, cell_mapping: typing.Any) -> typing.Any:
    """
    A table whose columns are read from each mapped cell (such as 'H2') down to the end of the CSV file.
    """
def read_excel_by_cells(file_path: typing.Any, cell_mapping: typing.Any) -> typing.Any:
    """
    A table whose columns are read from each mapped cell down to the end of the workbook's first worksheet.
    """
def write_formatted_excel(file_path: typing.Any, sheets: typing.Any) -> bool:
    """
    Writes a workbook with bold headers and fitted column widths; True when written.
    """
