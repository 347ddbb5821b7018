#!/usr/bin/env bash
# Regenerates the .pyi stubs of every extension module (tidepool.*, tidekit.*) from the
# package installed in .venv, into stubs/. The build installs them beside the modules.
#   scripts/stubs.sh            rewrite stubs/
#   scripts/stubs.sh --check    exit 1 when stubs/ differs from what the modules say
set -euo pipefail
cd "$(dirname "$0")/.."
# Module constants may take defaults from the environment (TIDEPOOL_*): the stubs are made
# in a bare environment so they never hold a value of this machine's.
py="env -i PATH=$PATH HOME=$HOME LANG=C.UTF-8 .venv/bin/python"
modules=$($py - <<'PY'
import importlib.machinery, pkgutil, tidekit, tidepool
for pkg in (tidepool, tidekit):
    for info in pkgutil.iter_modules(pkg.__path__):
        spec = importlib.util.find_spec(f"{pkg.__name__}.{info.name}")
        if isinstance(spec.loader, importlib.machinery.ExtensionFileLoader):
            print(f"{pkg.__name__}.{info.name}")
PY
)
out=stubs
[ "${1:-}" = "--check" ] && out=$(mktemp -d)
rm -rf "$out/tidepool" "$out/tidekit"
# shellcheck disable=SC2086
$py -m pybind11_stubgen --exit-code -o "$out" $modules
if [ "${1:-}" = "--check" ]; then
  diff -ru stubs "$out" && rm -rf "$out"
fi
