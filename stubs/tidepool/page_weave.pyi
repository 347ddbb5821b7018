"""
page_weave: ride receipts are renamed, laid out on A4 report pages and written into the expense workbook.
"""
from __future__ import annotations
import click.core
import tidekit.app_logging
import typing
__all__: list[str] = ['DEFAULT_CONFIG', 'HAS_EXCEL_LIBS', 'HAS_PDF_LIBS', 'HAS_YAML_LIBS', 'PageWeaver', 'cmd_page_weave', 'log', 'main']
class PageWeaver:
    """
    Renames the receipts of a folder, lays them out on report pages and fills the expense workbook.
    """
    cols: typing.Any
    conf: typing.Any
    default_expense_type: typing.Any
    draw_grid: typing.Any
    input_folder: typing.Any
    is_landscape: typing.Any
    margin: typing.Any
    output_excel: typing.Any
    output_file: typing.Any
    output_folder: typing.Any
    page_height: typing.Any
    page_width: typing.Any
    rows: typing.Any
    writer: typing.Any
    @staticmethod
    def extract_receipt_info(pdf_path: typing.Any) -> dict:
        """
        Date, time, total and addresses read from a receipt PDF.
        """
    @staticmethod
    def format_amount_num(amount_str: typing.Any) -> typing.Any:
        """
        The amount as a number.
        """
    @staticmethod
    def format_date_slash(date_str: typing.Any) -> str:
        """
        The date as YYYY/MM/DD.
        """
    @staticmethod
    def generate_receipt_filename(info: typing.Any, fallback_name: typing.Any = None) -> str:
        """
        The standard file name receipt_MMDD_HHMM_amount.pdf.
        """
    @staticmethod
    def map_address(addr_str: typing.Any, mapping_dict: typing.Any) -> str:
        """
        The label of the first mapping entry whose keyword the address holds, else the address.
        """
    @classmethod
    def build_description(cls: typing.Any, info: typing.Any, conf_dict: typing.Any = None, filename: typing.Any = None) -> str:
        """
        The route description of a receipt for the expense workbook.
        """
    @classmethod
    def check_address_match(cls: typing.Any, addr_str: typing.Any, mapping_dict: typing.Any) -> bool:
        """
        True when a keyword of the mapping hits the address.
        """
    @classmethod
    def rename_receipt_file(cls: typing.Any, pdf_path: typing.Any, dry_run: bool = False) -> tuple:
        """
        Renames one receipt to its standard name; returns (renamed, path).
        """
    def __init__(self, config_dict: dict[str, typing.Any]) -> None:
        ...
    def _create_red_frame_page(self, x: typing.Any, y: typing.Any, w: typing.Any, h: typing.Any) -> typing.Any:
        """
        A sheet-sized page holding a red frame around the cell.
        """
    def _get_layout_params(self, source_page: typing.Any, target_rect: typing.Any) -> typing.Any:
        """
        The fit of a receipt page into a cell, or None for a page of zero size.
        """
    def _save_file(self) -> bool:
        """
        Writes the report PDF; false when it could not.
        """
    def calculate_cell_layout(self) -> tuple:
        """
        (cell width, cell height) of the grid in points.
        """
    def export_receipts_to_excel(self, receipt_infos: typing.Any, output_excel_path: typing.Any = None) -> bool:
        """
        Writes one entry per receipt into the expense workbook; true when it was saved.
        """
    def get_file_list(self) -> tuple:
        """
        (paths, names) of the receipt PDFs of the input folder, sorted by name, without the report files.
        """
    def rename_input_folder_files(self, dry_run: bool = False) -> None:
        """
        Renames every receipt of the input folder to its standard name.
        """
    def run(self) -> bool:
        """
        Renames the receipts, lays them out into the report PDF and fills the expense workbook; false when it failed.
        """
def main() -> None:
    """
    Run the command page-weave on the process's own command line.
    """
DEFAULT_CONFIG: dict = {'config': {'input_folder': './data_page_weave', 'output_folder': './data_page_weave', 'layout': {'cols': 2, 'rows': 2, 'landscape': False}, 'page_size': 'A4', 'margin': 20, 'debug_grid': False, 'address_mapping': {'KLW(松山)': ['青嶼大道四段', '梧岡北路', 'TWQiaolin DistrictWu Gang Zhan', '梧岡車站'], 'Norveil(內湖)': '翠嶠路215', 'Quenlor(內湖)': '柳汀二路341', 'Salvik(深坑)': '雲棧路二段', 'Trevane(內湖)': '翠嶠路938'}, 'default_expense_type': 'Transportation_Taxi_Limo', 'description_suffix': 'radar support'}}
HAS_EXCEL_LIBS: bool = True
HAS_PDF_LIBS: bool = True
HAS_YAML_LIBS: bool = True
cmd_page_weave: click.core.Command
log: tidekit.app_logging.LazyLogger
