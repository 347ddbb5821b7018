"""
chartpress: Mermaid diagrams and Markdown files of a folder become static HTML pages with an index.
"""
from __future__ import annotations
import click.core
import tidekit.app_logging
import typing
__all__: list[str] = ['DEFAULT_CONFIG', 'HAS_MD', 'INDEX_TEMPLATE', 'MermaidConverter', 'PAGE_TEMPLATE', 'cmd_chartpress', 'log', 'main']
class MermaidConverter:
    """
    Turns the .md and .mmd files of one input folder into HTML pages with an index.
    """
    chart_titles: typing.Any
    conf: typing.Any
    doc_titles: typing.Any
    index_title: typing.Any
    input_folder: typing.Any
    output_folder: typing.Any
    def __init__(self, config_dict: typing.Any) -> None:
        ...
    def _check_mmdc(self) -> bool:
        """
        True when an mmdc program is found on PATH.
        """
    def _prepare_output_dir(self) -> None:
        """
        Creates the output folder when nothing is there.
        """
    def run(self) -> tuple:
        """
        Builds the site; returns (success, message).
        """
def main() -> None:
    """
    Run the command chartpress on the process's own command line.
    """
DEFAULT_CONFIG: dict = {'config': {'input_folder': './data_chartpress', 'output_folder': './data_chartpress/html_out', 'index_title': 'Project Documentation', 'doc_titles': {'README.md': 'README (v0.1)', 'test.md': 'Test MarkDown Document (v0.1)'}, 'chart_titles': {'ab.mmd': 'A to B Flow', 'cd.mmd': 'C to D Flow'}}}
HAS_MD: bool = True
INDEX_TEMPLATE: str = '\n<!DOCTYPE html>\n<html>\n<head>\n    <meta charset="UTF-8">\n    <title>{index_title}</title>\n    <style>\n        body {\n            font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Helvetica, Arial, sans-serif;\n            max-width: 800px;\n            margin: 0 auto;\n            padding: 40px 20px;\n            line-height: 1.6;\n            color: #37352f;\n        }\n        ul {\n            list-style: none;\n            padding: 0;\n            margin-bottom: 40px;\n        }\n        li {\n            margin-bottom: 10px;\n            padding: 10px;\n            border: 1px solid #edece9;\n            border-radius: 4px;\n            transition: background 0.2s;\n        }\n        li:hover {\n            background: #f7f6f3;\n        }\n        a {\n            text-decoration: none;\n            color: #37352f;\n            display: block;\n        }\n        .icon {\n            margin-right: 10px;\n            font-size: 1.2em;\n        }\n        h2 {\n            border-bottom: 2px solid #edece9;\n            padding-bottom: 10px;\n        }\n        h3 {\n            color: #555;\n            margin-top: 30px;\n            border-bottom: 1px dashed #edece9;\n            padding-bottom: 5px;\n        }\n    </style>\n</head>\n<body>\n    <h2>📁 {index_title}</h2>\n    {md_section}\n    {chart_section}\n</body>\n</html>\n'
PAGE_TEMPLATE: str = '\n<!DOCTYPE html>\n<html>\n<head>\n    <meta charset="UTF-8">\n    <title>{title}</title>\n    <style>\n        body {\n            font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Helvetica, "Apple Color Emoji", Arial, sans-serif, "Segoe UI Emoji", "Segoe UI Symbol";\n            max-width: 900px;\n            margin: 0 auto;\n            padding: 40px 20px;\n            line-height: 1.6;\n            color: #37352f;\n        }\n        header, footer {\n            display: flex;\n            justify-content: space-between;\n            align-items: center;\n            padding: 10px 0;\n            border-bottom: 1px solid #edece9;\n            margin-bottom: 30px;\n        }\n        footer {\n            border-bottom: none;\n            border-top: 1px solid #edece9;\n            margin-top: 50px;\n            padding-top: 20px;\n        }\n        .back-btn {\n            text-decoration: none;\n            color: #37352f;\n            font-weight: 500;\n            border: 1px solid #edece9;\n            padding: 6px 16px;\n            border-radius: 4px;\n            background: #fafafa;\n            transition: background 0.1s;\n        }\n        .back-btn:hover {\n            background: #e0e0e0;\n        }\n        .title-text {\n            font-size: 1.5em;\n            font-weight: 600;\n        }\n        .content {\n            padding: 10px 0;\n            font-size: 16px;\n        }\n        .content h1, .content h2, .content h3, .content h4 {\n            font-weight: 600;\n            margin-top: 1.5em;\n            margin-bottom: 0.5em;\n        }\n        .content h1 {\n            font-size: 1.875em;\n        }\n        .content h2 {\n            font-size: 1.5em;\n            border-bottom: 1px solid #edece9;\n            padding-bottom: 0.3em;\n        }\n        .content h3 {\n            font-size: 1.25em;\n        }\n        .content p {\n            margin-top: 0;\n            margin-bottom: 1em;\n        }\n        .content a {\n            color: inherit;\n            text-decoration: underline;\n            text-decoration-color: #d3d3d3;\n            text-underline-offset: 2px;\n        }\n        .content a:hover {\n            text-decoration-color: #37352f;\n        }\n        .content ul, .content ol {\n            padding-left: 20px;\n            margin-top: 0;\n            margin-bottom: 1em;\n        }\n        .content li {\n            margin-bottom: 0.3em;\n        }\n        .content code {\n            background: rgba(135, 131, 120, 0.15);\n            color: #eb5757;\n            padding: 0.2em 0.4em;\n            border-radius: 3px;\n            font-family: "SFMono-Regular", Consolas, "Liberation Mono", Menlo, Courier, monospace;\n            font-size: 0.9em;\n        }\n        .content pre {\n            background: #f7f6f3;\n            padding: 16px;\n            border-radius: 4px;\n            overflow-x: auto;\n            margin-top: 0;\n            margin-bottom: 1em;\n        }\n        .content pre code {\n            background: transparent;\n            color: #37352f;\n            padding: 0;\n            border-radius: 0;\n            font-size: 0.9em;\n        }\n        .content blockquote {\n            border-left: 3px solid #37352f;\n            margin: 0 0 1em 0;\n            padding-left: 14px;\n            color: #787774;\n        }\n        .content table {\n            border-collapse: collapse;\n            width: 100%;\n            margin-bottom: 1em;\n        }\n        .content th, .content td {\n            border: 1px solid #edece9;\n            padding: 8px 12px;\n            text-align: left;\n        }\n        .content th {\n            background: #f7f6f3;\n            font-weight: 500;\n        }\n    </style>\n</head>\n<body>\n    <header>\n        <div class="title-text">{title}</div>\n        <a href="index.html" class="back-btn">← Back</a>\n    </header>\n    <div class="content">\n        {body_content}\n    </div>\n    <footer>\n        <a href="index.html" class="back-btn">← Back to Index</a>\n    </footer>\n</body>\n</html>\n'
cmd_chartpress: click.core.Command
log: tidekit.app_logging.LazyLogger
