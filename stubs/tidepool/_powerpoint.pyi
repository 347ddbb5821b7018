"""
The presentation application of the slide tools: real PowerPoint through COM where comtypes imports, else LibreOffice and pdftoppm behind the same members.
"""
from __future__ import annotations
import collections.abc
import typing
__all__: list[str] = ['Application', 'CreateObject', 'PowerPointError', 'Presentation', 'Presentations', 'Slide', 'Slides']
class PowerPointError(RuntimeError):
    """
    The presentation application could not open, render or export a presentation.
    """
class Presentation:
    """
    An opened presentation, rendered once to one PDF page per slide.
    """
    def Close(self) -> None:
        """
        Closes the presentation (nothing is saved) and removes its rendering.
        """
    def ExportSlides(self, Indexes: collections.abc.Sequence, FileNames: collections.abc.Sequence, FilterName: str, ScaleWidth: typing.Any = None, ScaleHeight: typing.Any = None) -> dict[int, str]:
        """
        Slides(n).Export for each slide number n of Indexes to the file name beside it, the slides rendered at the same time; a slide that fails leaves the others to be written. Returns {slide number: why} of the slides whose image was not written.
        """
    @property
    def FullName(self) -> str:
        ...
    @property
    def Name(self) -> str:
        ...
    @property
    def Slides(self) -> Slides:
        ...
class Slides:
    def Item(self, Index: typing.Any) -> Slide:
        ...
    def __call__(self, Index: typing.Any) -> Slide:
        ...
    def __len__(self) -> int:
        ...
    @property
    def Count(self) -> int:
        ...
class Slide:
    def Export(self, FileName: typing.Any, FilterName: str, ScaleWidth: typing.Any = None, ScaleHeight: typing.Any = None) -> None:
        """
        Writes the whole slide as an image of ScaleWidth pixels (height from the slide's aspect ratio).
        """
    @property
    def SlideIndex(self) -> int:
        ...
    @property
    def SlideNumber(self) -> int:
        ...
class Presentations:
    def Open(self, FileName: typing.Any, *args, **kwargs) -> typing.Any:
        ...
    @property
    def Count(self) -> int:
        ...
class Application:
    """
    A presentation application without PowerPoint: LibreOffice and pdftoppm.
    """
    Visible: typing.Any
    def Quit(self) -> None:
        """
        Closes the open presentations; the application cannot open more.
        """
    def __init__(self) -> None:
        ...
    @property
    def Presentations(self) -> Presentations:
        ...
def CreateObject(progid: str, *args, **kwargs) -> typing.Any:
    """
    comtypes.client.CreateObject where COM automation exists; else the rendering Application for 'PowerPoint.Application'.
    """
