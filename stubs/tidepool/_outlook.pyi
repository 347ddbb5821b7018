"""
The mail client: Outlook through COM where it exists, .eml drafts elsewhere.
"""
from __future__ import annotations
import typing
__all__: list[str] = ['Application', 'Attachment', 'Attachments', 'Dispatch', 'MailItem', 'PropertyAccessor']
class PropertyAccessor:
    def GetProperty(self, SchemaName: str) -> typing.Any:
        ...
    def SetProperty(self, SchemaName: str, Value: typing.Any) -> None:
        """
        Sets the attachment's content id (PR_ATTACH_CONTENT_ID), the only property supported.
        """
class Attachment:
    @property
    def DisplayName(self) -> str:
        ...
    @property
    def FileName(self) -> str:
        ...
    @property
    def PathName(self) -> str:
        ...
    @property
    def PropertyAccessor(self) -> PropertyAccessor:
        """
        Set PR_ATTACH_CONTENT_ID here to show the attachment in the HTML body (src="cid:...").
        """
class Attachments:
    def Add(self, Source: typing.Any, Type: typing.Any = None, Position: typing.Any = None, DisplayName: typing.Any = None) -> Attachment:
        """
        Attaches a file; returns the attachment.
        """
    def __len__(self) -> int:
        ...
    @property
    def Count(self) -> int:
        ...
class MailItem:
    def Display(self, Modal: typing.Any = False) -> None:
        """
        Show the draft: open it with the mail program, or say where it was saved.
        """
    def Save(self) -> None:
        ...
    @property
    def Attachments(self) -> Attachments:
        ...
    @property
    def CC(self) -> str:
        ...
    @CC.setter
    def CC(self, arg1: typing.Any) -> None:
        ...
    @property
    def HTMLBody(self) -> str:
        ...
    @HTMLBody.setter
    def HTMLBody(self, arg1: typing.Any) -> None:
        ...
    @property
    def Subject(self) -> str:
        ...
    @Subject.setter
    def Subject(self, arg1: typing.Any) -> None:
        ...
    @property
    def To(self) -> str:
        ...
    @To.setter
    def To(self, arg1: typing.Any) -> None:
        ...
    @property
    def opened(self) -> bool:
        """
        Whether Display started a mail program on the draft.
        """
    @property
    def saved_path(self) -> typing.Any:
        """
        Where the draft was saved (None before Save).
        """
class Application:
    def CreateItem(self, ItemType: typing.SupportsInt | typing.SupportsIndex) -> MailItem:
        ...
    def __init__(self) -> None:
        ...
def Dispatch(prog_id: str) -> typing.Any:
    """
    The application object for a program identifier such as "Outlook.Application".
    """
