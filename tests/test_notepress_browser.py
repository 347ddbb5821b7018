"""A generated page opened in headless Chromium: the diagram, a formula and a WaveDrom
drawing are rendered by the page's own scripts, served from 127.0.0.1."""

import functools
import http.server
import json
import threading

import pytest

from renderers import NODE_MODULES, chromium_dump_dom, chromium_dump_dom_and_console

DOC = """# Render check

**Version:** 1.0

```mermaid
graph TD
  Start --> Finish["</div><img src=x onerror=document.title='pwned'>"]
```

$f(x)=x^{1/n}$  where $n>1$ starts this line.

Grants from $20K to $50K per year, tiers $5K–$50K.

Inline formula $a<b$ and a display formula:

$$
\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}
$$

```wavedrom
{ "signal": [ { "name": "clk</script><b>x", "wave": "p...." } ] }
```
"""


@pytest.fixture
def script_server(tmp_path):
    """Serves the page scripts laid out as on the public CDN (npm/<package>@<version>/...)."""
    for package in ("mermaid", "mathjax", "wavedrom"):
        if not (NODE_MODULES / package).is_dir():
            pytest.fail(f"{package} is not installed under tests/js (run npm ci there)")
    root = tmp_path / "site"
    (root / "npm").mkdir(parents=True)
    for name, package in (("mermaid@10.9.1", "mermaid"), ("mathjax@3", "mathjax"), ("wavedrom@3.5.0", "wavedrom")):
        (root / "npm" / name).symlink_to(NODE_MODULES / package, target_is_directory=True)
    handler = functools.partial(_QuietHandler, directory=str(root))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield root, f"http://127.0.0.1:{server.server_address[1]}/"
    finally:
        server.shutdown()
        server.server_close()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".mjs": "text/javascript"}

    def log_message(self, *args):
        pass


def dump_dom(url):
    return chromium_dump_dom(url, "--disable-quic", budget_ms=20000)


def test_page_renders_diagram_formula_and_timing_diagram(run_cli, tmp_path, script_server):
    root, base = script_server
    (tmp_path / "render.md").write_text(DOC, encoding="utf-8")
    result = run_cli("notepress", "-f", "render.md", "-o", str(root), env={"TIDEPOOL_CDN_BASE": base})
    assert result.returncode == 0, result
    page = root / "render_1.0.html"
    assert base + "npm/mermaid@10.9.1/dist/mermaid.esm.min.mjs" in page.read_text(encoding="utf-8")

    dom = dump_dom(base + page.name)

    mermaid_div = dom.split('class="mermaid"', 1)[1].split("</div>", 1)[0]
    assert "<svg" in mermaid_div and "Start" in dom and "Finish" in dom
    # The four real formulas, the inline one holding "<" included, were typeset; no delimiter
    # is left as text, and the prices are not formulas.
    assert dom.count("<mjx-container") == 4 and 'display="true"' in dom
    article = dom.split("<article>", 1)[1]
    assert "\\(a" not in article and "$$" not in article
    assert "Grants from $20K to $50K per year, tiers $5K–$50K." in article
    # The line that starts with a formula is one paragraph, in its place.
    line = article.split("starts this line.", 1)[0].rsplit("<p>", 1)[1]
    assert line.count("<mjx-container") == 2 and " where " in line
    assert article.index("starts this line.") < article.index("Grants from")
    # The hostile label is a label of the drawing, not markup of the page.
    # (Mermaid may draw the label's own markup inside the drawing, without its handler.)
    outside = dom.replace(dom.split('class="mermaid"', 1)[1].split("</svg></div>", 1)[0], "")
    assert "<img" not in outside and "onerror" not in dom and "pwned" not in dom
    assert "WaveDrom_Display_0" in dom and dom.count("<svg") >= 2
    # The WaveDrom source with "</script>" in a string stayed whole inside its element.
    assert '"name": "clk<\\/script><b>x", "wave": "p...." } ] }</script>' in article


WIDE = (
    "# Wide\n\nA long sum:\n\n$$\n"
    + " + ".join(f"a_{{{i}}} x^{{{i}}}" for i in range(40))
    + "\n$$\n\n```mermaid\ngraph TD\n  Start --> Finish\n```\n"
)

# A reader's window 600 px wide onto the page; once the page's scripts have drawn the diagram
# and the formula, it writes what the reader sees into #seen.
FRAME = """<!DOCTYPE html><html><body>
<iframe id="f" src="wide.html" style="width:600px;height:900px;border:0"></iframe>
<pre id="seen"></pre>
<script>
function look(tries) {
  const d = document.getElementById('f').contentDocument;
  const formula = d && d.querySelector('mjx-container[display="true"]');
  const drawn = d ? d.querySelectorAll('.mermaid svg').length : 0;
  if ((!formula || !drawn) && tries > 0) return setTimeout(() => look(tries - 1), 250);
  const math = formula && formula.querySelector('mjx-math');
  document.getElementById('seen').textContent = JSON.stringify({
    diagrams: drawn,
    room: formula ? formula.clientWidth : -1,
    needed: math ? math.getBoundingClientRect().width : -1,
    overflow: formula ? formula.scrollWidth - formula.clientWidth : -1,
  });
}
window.addEventListener('load', () => setTimeout(() => look(60), 500));
</script>
</body></html>"""


def test_a_relative_script_base_loads_and_a_wide_formula_fits_without_warnings(run_cli, tmp_path, script_server):
    root, base = script_server
    # The scripts lie in a folder beside the page, as the README's example sets it up.
    (root / "vendor").mkdir()
    (root / "vendor" / "npm").symlink_to(root / "npm", target_is_directory=True)
    (tmp_path / "wide.md").write_text(WIDE, encoding="utf-8")
    result = run_cli("notepress", "-f", "wide.md", "-o", str(root), env={"TIDEPOOL_CDN_BASE": "vendor/"})
    assert result.returncode == 0, result
    assert "import mermaid from './vendor/npm/mermaid@10.9.1/dist/mermaid.esm.min.mjs';" in (
        root / "wide.html"
    ).read_text(encoding="utf-8")
    (root / "frame.html").write_text(FRAME, encoding="utf-8")

    dom, console = chromium_dump_dom_and_console(base + "frame.html", "--disable-quic", budget_ms=30000)

    seen = json.loads(dom.split('<pre id="seen">', 1)[1].split("</pre>", 1)[0])
    # The diagram was drawn: the module import resolved against the page.
    assert seen["diagrams"] == 1, (seen, console)
    # The formula was scaled to its column instead of running out of it.
    assert 0 < seen["needed"] <= seen["room"] and seen["overflow"] <= 0, seen
    # MathJax was given only options it knows, and no script failed.
    assert not [m for m in console if "Invalid option" in m or "Failed to resolve" in m or "Uncaught" in m], console
