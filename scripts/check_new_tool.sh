#!/usr/bin/env bash
# Proves that scripts/new_tool.py makes a tool that passes the checks as it stands: in a
# temporary copy of the repository (its tracked files and the new ones git does not ignore),
# it adds the tool word-count, builds it, and runs pre-commit, scripts/stubs.sh --check, the
# tests that every tool goes through (the command table, the program, the stubs, the hostile
# configuration files) and the new tool's own test. No hand edit, and this tree is left as it is.
#
# It reuses what scripts/install.sh --test made (run it first): the copy builds only the new
# module, the command program and the library they link, with the build tools of .venv, and
# runs in a throw-away environment that is .venv with these two modules laid over the
# installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
start=$SECONDS

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
copy=$tmp/repo

echo "==> Copying the repository to $copy"
mkdir "$copy"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
  if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
done | tar --null -T - -cf - | tar -xf - -C "$copy"
# The formatters that the scaffold and pre-commit run are those of .venv.
ln -s "$here/.venv" "$copy/.venv"

echo "==> scripts/new_tool.py word-count"
(cd "$copy" && .venv/bin/python scripts/new_tool.py word-count "counts the words of a text file" >/dev/null)
(cd "$copy" && git init -q && git add -A)

echo "==> Building word_count and the command program"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake -S "$copy" -B "$tmp/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$here/.venv/bin/python" \
  -Dpybind11_DIR="$(.venv/bin/python -m pybind11 --cmakedir)" >"$tmp/cmake.log" || {
  cat "$tmp/cmake.log"
  exit 1
}
cmake --build "$tmp/build" --target tidepool_word_count tidepool_cli

# The throw-away environment: its own site-packages holds the installed tidepool with the
# two new modules and the copy's stubs; everything else comes from .venv.
.venv/bin/python -m venv "$tmp/venv"
site=$("$tmp/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
base=$(.venv/bin/python -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
echo "import site; site.addsitedir('$base')" >"$site/_tidepool_venv.pth"
cp -a "$base/tidepool" "$site/tidepool"
cp "$tmp"/build/word_count.*.so "$tmp"/build/_cli.*.so "$copy/stubs/tidepool/word_count.pyi" \
  "$copy/stubs/tidepool/_cli.pyi" "$site/tidepool/"
sed "1s|.*|#!$tmp/venv/bin/python|" .venv/bin/tide-pool >"$tmp/venv/bin/tide-pool"
chmod +x "$tmp/venv/bin/tide-pool"

cd "$copy"
echo "==> pre-commit, scripts/stubs.sh --check"
PATH="$here/.venv/bin:$PATH" pre-commit run --all-files --show-diff-on-failure
PYTHON="$tmp/venv/bin/python" scripts/stubs.sh --check
echo "==> The tests of every tool and of word-count"
pytest() { PATH="$tmp/venv/bin:$PATH" "$tmp/venv/bin/python" -m pytest -q -p no:cacheprovider "$@"; }
pytest tests/test_word_count.py tests/test_commands.py tests/test_tide_pool.py tests/test_stubs.py
pytest tests/test_hostile.py -k word-count
echo "==> A new tool passes the checks ($((SECONDS - start)) s)"
