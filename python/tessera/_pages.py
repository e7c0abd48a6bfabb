"""Page sessions: one channel of a page screened band by band, as a print pipeline delivers it."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy

from ._errors import InvalidArgumentError, check


@dataclass(frozen=True)
class PageInfo:
    """Where a page session stands (TesseraPageQuery)."""

    lag_rows: int
    """The most rows a band may leave pending until later bands or the end of the page."""
    rows_in: int
    """Rows taken so far."""
    rows_out: int
    """Rows handed out so far."""
    whole_page: bool
    """The channel's screen needs the whole page (HYBRA, decoherence): every row comes out at the end."""


class Page:
    """One channel of a page of ``height`` rows by ``width`` columns, screened band by band; made by
    :meth:`Library.page`. Use it as a context manager::

        with lib.page("samples/screensets/vitra4", width, height) as page:
            for band in bands:                 # arrays of `width` columns, any number of rows
                printed.append(page.screen(band))
            printed.append(page.end())         # the rows still pending

    The rows handed out over the whole page equal one :meth:`Library.screen` of the whole page with the
    same options, byte for byte, whatever the band heights. Leaving the ``with`` block releases the
    page; rows not yet collected with :meth:`end` are dropped. A page is used by one thread at a time
    (calls from several threads take turns) and is ended by the library's close if still open.
    """

    def __init__(self, session: Any, width: int, height: int, dtype: numpy.dtype, where: str):
        self._session = session
        self._where = where
        first = self.info
        self._lag_rows, self._whole_page = first.lag_rows, first.whole_page
        self.width = width
        """Columns of the page."""
        self.height = height
        """Rows of the page."""
        self.dtype = dtype
        """The pixels' dtype, uint8 or uint16: the bands' and the levels'."""

    def _alive(self, function: str):
        if self._session is None:
            raise InvalidArgumentError("this page has ended", function=function)
        return self._session

    @property
    def info(self) -> PageInfo:
        """Rows pending at most, rows taken and handed out so far, and whether the page is screened whole."""
        code, lag, rows_in, rows_out, whole = self._alive("TesseraPageQuery").query()
        check(code, "TesseraPageQuery", self._where)
        return PageInfo(int(lag), int(rows_in), int(rows_out), bool(whole))

    def screen(self, band: Any) -> numpy.ndarray:
        """Takes the next rows of the page (a 2-D array of the page's width and dtype, any layout) and
        returns the rows that became final, in page order: an array of (rows, width), possibly with no
        rows. The band that completes the page also returns every row still pending."""
        session = self._alive("TesseraPageScreen")
        if self._whole_page:
            out = None
        else:
            rows = numpy.shape(band)[0] if numpy.ndim(band) == 2 else 0
            out = numpy.empty((rows + self._lag_rows, self.width), self.dtype)
        code, written = session.screen(band, out)
        check(code, "TesseraPageScreen", self._where)
        return numpy.empty((0, self.width), self.dtype) if out is None else out[:written]

    def end(self) -> numpy.ndarray:
        """After the last band: returns the rows still pending (for a whole-page screen, every row of
        the page) and releases the page. Before the last band it raises InvalidArgumentError and the
        page stays open."""
        session = self._alive("TesseraPageFlush")
        info = self.info
        pending = info.rows_in - info.rows_out
        chunks = []
        while True:  # until the library has no row left to write
            out = numpy.empty((max(pending, 1), self.width), self.dtype)
            code, written = session.flush(out)
            check(code, "TesseraPageFlush", self._where)
            if written == 0:
                break
            chunks.append(out[:written])
            pending = max(pending - written, 0)
        self.close()
        if len(chunks) == 1:
            return chunks[0]
        return numpy.concatenate(chunks) if chunks else numpy.empty((0, self.width), self.dtype)

    def close(self) -> None:
        """Releases the page (TesseraPageEnd) without collecting its pending rows; a second close does
        nothing."""
        session, self._session = self._session, None
        if session is not None:
            check(session.end(), "TesseraPageEnd", self._where)

    @property
    def closed(self) -> bool:
        """True once the page has ended."""
        return self._session is None

    def __enter__(self) -> "Page":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "ended" if self.closed else "open"
        return f"<tessera.Page {self.height} x {self.width} {numpy.dtype(self.dtype).name}, {self._where}, {state}>"


for _cls in (Page, PageInfo):
    _cls.__module__ = "tessera"
