"""
order_match: a system order export and a customer workbook become a matched result workbook.
"""
from __future__ import annotations
import click.core
import tidekit.app_logging
from tidekit import app_logging
from tidekit import dataIO
from tidekit import excelTools
from tidekit import fileMg
import typing
__all__: list[str] = ['OrderMatch', 'app_logging', 'cmd_order_match', 'dataIO', 'excelTools', 'fileMg', 'log']
class OrderMatch:
    """
    Matches a system order export against a customer workbook on PO and QTY.
    """
    customer_data_path: typing.Any
    customer_df: typing.Any
    output_dir: typing.Any
    po_cell: typing.Any
    qty_cell: typing.Any
    rdd_cell: typing.Any
    result_df: typing.Any
    sys_po_cell: typing.Any
    sys_qty_cell: typing.Any
    sys_rdd_cell: typing.Any
    sys_so_cell: typing.Any
    sys_so_pos_cell: typing.Any
    sys_so_suffix_cell: typing.Any
    system_data_path: typing.Any
    system_df: typing.Any
    def __init__(self, config: dict[str, typing.Any]) -> None:
        ...
    def run(self) -> tuple[bool, str]:
        """
        Runs the job; returns (success, message).
        """
def __getattr__(name: str) -> typing.Any:
    ...
cmd_order_match: click.core.Command
log: tidekit.app_logging.LazyLogger
