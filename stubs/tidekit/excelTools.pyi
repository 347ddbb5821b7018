"""
Tables read from fixed cells of CSV files and workbooks, an exact join, a formatted workbook writer.
"""
from __future__ import annotations
import collections.abc
import os
import pandas
import typing
__all__: list[str] = ['merge_exact_match', 'read_csv_by_cells', 'read_excel_by_cells', 'write_formatted_excel']
def merge_exact_match(df_left: pandas.DataFrame, df_right: pandas.DataFrame, num_keys: str | collections.abc.Iterable[str], how: str = 'inner', suffixes: tuple[str, str] = ('_x', '_y'), pair_once: bool = False) -> pandas.DataFrame:
    """
    The join of two tables on equal keys (rows with an empty key take no part); pair_once pairs the k-th rows of a key on each side instead of every row with every row.
    """
def read_csv_by_cells(file_path: str | os.PathLike[str], cell_mapping: collections.abc.Mapping[str, str]) -> pandas.DataFrame:
    """
    A table whose columns are read from each mapped cell (such as 'H2') down to the end of the CSV file.
    """
def read_excel_by_cells(file_path: str | os.PathLike[str], cell_mapping: collections.abc.Mapping[str, str]) -> pandas.DataFrame:
    """
    A table whose columns are read from each mapped cell down to the end of the workbook's first worksheet.
    """
def write_formatted_excel(file_path: str | os.PathLike[str], sheets: collections.abc.Mapping[str, typing.Any]) -> bool:
    """
    Writes a workbook with bold headers and fitted column widths; True when written.
    """
