#!/usr/bin/env bash
# Regenerates the .pyi stubs of every extension module (tidepool.*, tidekit.*) from the
# package installed in .venv, into stubs/. The build installs them beside the modules.
#   scripts/stubs.sh            rewrite stubs/
#   scripts/stubs.sh --check    exit 1 when stubs/ differs from what the modules say
#   scripts/stubs.sh --to DIR   write the stubs into DIR (tests/test_stubs.py)
# PYTHON names another interpreter that has the package installed (default: .venv/bin/python).
set -euo pipefail
cd "$(dirname "$0")/.."
# Module constants may take defaults from the environment (TIDEPOOL_*): the stubs are made
# in a bare environment so they never hold a value of this machine's.
py="env -i PATH=$PATH HOME=$HOME LANG=C.UTF-8 ${PYTHON:-.venv/bin/python}"
modules=$($py - <<'PY'
import importlib.machinery, pkgutil, tidekit, tidepool
for pkg in (tidepool, tidekit):
    for info in pkgutil.iter_modules(pkg.__path__):
        spec = importlib.util.find_spec(f"{pkg.__name__}.{info.name}")
        if isinstance(spec.loader, importlib.machinery.ExtensionFileLoader):
            print(f"{pkg.__name__}.{info.name}")
PY
)
case "${1:-}" in
  --check) out=$(mktemp -d) ;;
  --to) out=$2 ;;
  *) out=stubs ;;
esac
rm -rf "$out/tidepool" "$out/tidekit"
# shellcheck disable=SC2086
$py -m pybind11_stubgen --exit-code -o "$out" $modules
# A constant whose value holds text of more than one line (a page, a configuration file, a
# help text) is declared by its type alone: the stubs say what a name is, not the whole page.
$py - "$out" <<'PY'
import ast, pathlib, re, sys
constant = re.compile(r"^([A-Za-z_]\w*): ([\w.\[\], ]+) = (.+)$")
def multiline(value):
    if isinstance(value, str):
        return "\n" in value
    if isinstance(value, dict):
        return any(multiline(k) or multiline(v) for k, v in value.items())
    if isinstance(value, (list, tuple, set)):
        return any(multiline(v) for v in value)
    return False
for stub in sorted(pathlib.Path(sys.argv[1]).rglob("*.pyi")):
    lines = stub.read_text(encoding="utf-8").split("\n")
    for i, line in enumerate(lines):
        m = constant.match(line)
        if not m:
            continue
        try:
            value = ast.literal_eval(m.group(3))
        except (ValueError, SyntaxError):
            continue
        if multiline(value):
            lines[i] = f"{m.group(1)}: {m.group(2)}"
    stub.write_text("\n".join(lines), encoding="utf-8")
PY
if [ "${1:-}" = "--check" ]; then
  diff -ru stubs "$out" && rm -rf "$out"
fi
