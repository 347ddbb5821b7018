"""
doc_shelf: an index page of document cards kept in step with the newest version of each file, and an offline zip archive.
"""
from __future__ import annotations
import click.core
import tidekit.app_logging
import typing
__all__: list[str] = ['CARD_TEMPLATE', 'DEFAULT_YAML_CONTENT', 'DOC_SITE_BASE_URL', 'DocShelfApp', 'INDEX_TEMPLATE', 'clean_version', 'cmd_doc_shelf', 'extract_docs_and_find_actual_files', 'get_version_key', 'log', 'main', 'update_docs_to_latest_versions', 'zip_latest_version_files']
class DocShelfApp:
    """
    Keeps the index page and the offline archive in step with the newest version of each document.
    """
    config: typing.Any
    config_path: typing.Any
    def __init__(self, config_dict: typing.Any, config_path: typing.Any = None) -> None:
        ...
    def run(self) -> tuple:
        """
        Builds the archive and the page, updating the configuration; returns (success, message).
        """
def clean_version(name: str) -> str:
    """
    The version-free, lower-case name of a file name or path.
    """
def extract_docs_and_find_actual_files(config_dict: typing.Any) -> tuple:
    """
    The document table of a configuration and the files of the working folder.
    """
def get_version_key(name: str) -> list:
    """
    The version key of a name: the numbers of its first _v/-v marker, or [0].
    """
def main() -> None:
    ...
def update_docs_to_latest_versions(docs: typing.Any, actual_files: typing.Any) -> tuple:
    """
    Re-points every document to its newest file, drops the missing ones; returns (docs, unlisted_files).
    """
def zip_latest_version_files(actual_files: typing.Any, zip_name: typing.Any, output_dir: typing.Any = './') -> typing.Any:
    """
    Packs the newest version of every file into one zip archive; returns its path or None.
    """
CARD_TEMPLATE: str = '            <!-- Document Card -->\n            <a href="{file_url}" class="card">\n                <span class="file-tag">@{file}</span>\n                <div class="card-content">\n                    <h2>{icon} {title}</h2>\n                    <p>{description}</p>\n                </div>\n            </a>\n'
DEFAULT_YAML_CONTENT: str = 'document_title: "[Project Name] Documentation"\ndocument_description: "Welcome to the [Project Name] documentation. Please select a document below to explore the details."\ndownload_link: "package.zip"\n\ndocument1_title: "[template_doc]"\ndocument1_file: "template_doc.html"\ndocument1_description: "[Brief description of the document\'s purpose and contents.]"\n\ndocument2_title: "[template_flow_chart]"\ndocument2_file: "template_flow_chart.html"\ndocument2_description: "[Brief description of the document\'s purpose and contents.]"\n\ndocument3_title: "[log text file]"\ndocument3_file: "log.txt"\ndocument3_description: "Brief description of the log text purpose and contents."\n\ndocument4_title: "log zip file"\ndocument4_file: "log.zip"\ndocument4_description: "Brief description of the log zip file purpose and contents."\n\ndocument5_title: "download from R2"\ndocument5_file: "download/hello.txt"\ndocument5_description: "Brief description of the document3 purpose and contents."\n'
DOC_SITE_BASE_URL: str = 'https://docs.example.com'
INDEX_TEMPLATE: str = '<!DOCTYPE html>\n<html lang="en">\n<head>\n    <meta charset="UTF-8">\n    <meta name="viewport" content="width=device-width, initial-scale=1">\n    <meta name="generator" content="tide-pool doc-shelf">\n    <title>{document_title}</title>\n    <style>\n        body {{\n            font-family: \'Segoe UI\', Roboto, Helvetica, Arial, sans-serif;\n            background-color: #f8f9fa;\n            color: #333333;\n            margin: 0;\n            padding: 0;\n            line-height: 1.6;\n        }}\n        .container {{\n            max-width: 900px;\n            margin: 0 auto;\n            padding: 40px;\n        }}\n        header {{\n            display: flex;\n            justify-content: space-between;\n            align-items: flex-start;\n            margin-bottom: 20px;\n            flex-wrap: wrap;\n            gap: 10px;\n        }}\n        header > div {{\n            min-width: 0;\n            overflow-wrap: anywhere;\n        }}\n        header h1 {{\n            font-size: 2.5rem;\n            color: #212529;\n            margin: 0 0 10px 0;\n        }}\n        header p {{\n            color: #6c757d;\n            margin: 0;\n            font-size: 1.1rem;\n        }}\n        .home-btn {{\n            text-decoration: none;\n            color: #333333;\n            font-weight: 600;\n            border: 1px solid #dee2e6;\n            padding: 8px 16px;\n            border-radius: 6px;\n            background-color: #ffffff;\n            transition: all 0.2s ease;\n            box-shadow: 0 2px 4px rgba(0,0,0,0.02);\n            white-space: nowrap;\n        }}\n        .home-btn:hover {{\n            border-color: #007bff;\n            color: #007bff;\n            transform: translateY(-2px);\n            box-shadow: 0 4px 8px rgba(0, 123, 255, 0.1);\n        }}\n        .card-container {{\n            display: flex;\n            flex-direction: column;\n            gap: 10px;\n        }}\n        .card {{\n            display: flow-root;\n            text-decoration: none;\n            background-color: #ffffff;\n            border: 1px solid #dee2e6;\n            border-radius: 12px;\n            padding: 10px 25px;\n            min-height: 50px;\n            color: inherit;\n            position: relative;\n            transition: transform 0.2s ease, border-color 0.2s ease, box-shadow 0.2s ease;\n        }}\n        .card:hover {{\n            transform: translateY(-4px);\n            border-color: #007bff;\n            box-shadow: 0 6px 16px rgba(0, 123, 255, 0.12);\n        }}\n        .card-content h2 {{\n            margin-top: 0;\n            margin-bottom: 8px;\n            color: #007bff;\n            font-size: 1.25rem;\n            padding-right: 100px;\n            overflow-wrap: anywhere;\n        }}\n        /* Lines 1.3 high, pulled up and down by half the extra height: a one-line\n           description sits where a 0.3-high line put it, and longer ones do not overlap. */\n        .card-content p {{\n            margin: -0.5em 0;\n            color: #6c757d;\n            line-height: 1.3;\n            padding-left: 32px;\n            overflow-wrap: anywhere;\n        }}\n        .card-content p:empty {{\n            margin: 0;\n        }}\n        /* On a phone the title takes the whole width; it still wraps around the tag. */\n        @media (max-width: 600px) {{\n            .card-content h2 {{\n                padding-right: 0;\n            }}\n        }}\n        /* Floated into the corner the card\'s padding leaves, so a long title wraps around\n           the tag instead of running under it. */\n        .file-tag {{\n            float: right;\n            margin: 2px -1px 0 8px;\n            max-width: 100%;\n            box-sizing: border-box;\n            overflow-wrap: anywhere;\n            background-color: #e9ecef;\n            padding: 4px 12px;\n            border-radius: 20px;\n            font-size: 0.85rem;\n            color: #6c757d;\n            font-family: \'Consolas\', \'Courier New\', monospace;\n        }}\n        .download-section {{\n            text-align: center;\n            margin-top: 20px;\n        }}\n        .download-btn {{\n            display: inline-block;\n            margin-top: 15px;\n            padding: 10px 20px;\n            background-color: #28a745;\n            color: white;\n            text-decoration: none;\n            border-radius: 8px;\n            font-weight: bold;\n            box-shadow: 0 4px 6px rgba(0,0,0,0.1);\n            transition: background-color 0.2s ease, transform 0.2s ease;\n        }}\n        .download-btn:hover {{\n            background-color: #218838;\n            transform: translateY(-2px);\n            box-shadow: 0 6px 12px rgba(0,0,0,0.15);\n        }}\n        footer {{\n            margin-top: 60px;\n            padding-top: 20px;\n            border-top: 1px solid #dee2e6;\n            text-align: center;\n            color: #6c757d;\n            font-size: 0.9rem;\n        }}\n    </style>\n</head>\n<body>\n    <div class="container">\n        <header>\n            <div>\n                <h1>{document_title}</h1>\n                <p>{document_description}</p>\n            </div>\n            <a href="https://docs.example.com/" class="home-btn">🏠 Home</a>\n        </header>\n        \n        <div class="card-container">\n{cards_html}        </div>\n        \n{download_section}\n        \n        <footer>\n            Built with tide-pool doc-shelf from the newest version of every document in this folder.\n        </footer>\n    </div>\n</body>\n</html>\n'
cmd_doc_shelf: click.core.Command
log: tidekit.app_logging.LazyLogger
