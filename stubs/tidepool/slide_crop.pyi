"""
slide_crop: the regions that keyword shapes mark on chosen slides become GIF images with a Markdown preview.
"""
from __future__ import annotations
import click.core
import tidekit.app_logging
from tidepool import _powerpoint as client
import typing
__all__: list[str] = ['DEFAULT_YAML_CONTENT', 'SlideCropApp', 'client', 'cmd_slide_crop', 'crop_slide_targets', 'generate_preview_content', 'log', 'main']
class SlideCropApp:
    """
    Cuts the regions that keyword shapes mark on chosen slides into numbered GIF images.
    """
    config: typing.Any
    output_dir: typing.Any
    padding: typing.Any
    scale_width: typing.Any
    scan_dir: typing.Any
    search_keyword: typing.Any
    target_slides: typing.Any
    def __init__(self, config_dict: dict[str, typing.Any]) -> None:
        ...
    def export_slides_to_high_res_png(self, pptx_path: typing.Any, slide_indices: typing.Any, output_template: typing.Any) -> dict:
        """
        Exports the slides as PNG images scale_width pixels wide; slide number -> image path.
        """
    def get_target_shapes_bbox_ratios(self, pptx_path: typing.Any, slide_index: typing.Any, keyword: typing.Any) -> list:
        """
        The regions of the shapes whose text holds the keyword, as (left, top, width, height) ratios of the slide size plus the shape's index.
        """
    def parse_slide_indices(self, target_str: typing.Any, total_slides: typing.Any) -> list:
        """
        The 1-based slide numbers that a slide selection names, ascending, each once.
        """
    def run(self) -> tuple[bool, str]:
        """
        The whole job: (success, message).
        """
def __getattr__(name: str) -> typing.Any:
    ...
def crop_slide_targets(full_slide_png: typing.Any, targets: list, output_dir: typing.Any, padding: typing.Any, start_img_idx: typing.Any, slide_idx: typing.Any, logger: typing.Any = None) -> tuple:
    """
    Cuts the regions out of a slide image into numbered GIF files: (paths written, next image number).
    """
def generate_preview_content(cropped_images: typing.Any) -> list:
    """
    The lines of the Markdown preview of the crop images.
    """
def main() -> None:
    """
    Run the command slide-crop on the process's own command line.
    """
DEFAULT_YAML_CONTENT: str
cmd_slide_crop: click.core.Command
log: tidekit.app_logging.LazyLogger
