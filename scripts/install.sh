#!/usr/bin/env bash
# Installs tide-pool into ./.venv (Python 3.12) with the dependency versions of requirements.lock.
#   scripts/install.sh          the toolbox itself
#   scripts/install.sh --test   also what the test suite and the checks need: pytest, the
#                               formatters and ruff run by pre-commit, Debian's chromium,
#                               libreoffice-impress and poppler-utils, and the Mermaid
#                               renderer and page scripts from npm (tests/js)
set -euo pipefail
cd "$(dirname "$0")/.."

want_tests=0
[ "${1:-}" = "--test" ] && want_tests=1

# find_python: the newest Python 3.12 (pyenv first, then the search path).
source scripts/python312.sh
# build_into: the build with the pinned build tools, in the kept build folder.
source scripts/build.sh

# One line per step, and the time it took.
step_name=""
step() {
  step_end
  echo "==> $*"
  step_name="$*"
  step_start=$SECONDS
}
step_end() {
  if [ -n "$step_name" ]; then echo "    done in $((SECONDS - step_start)) s"; fi
  step_name=""
}

if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))'; then
  step "Making .venv (Python 3.12)"
  rm -rf .venv
  "$(find_python)" -m venv .venv
fi
step "Upgrading pip"
.venv/bin/python -m pip install --quiet --upgrade "pip==26.3.1"

# The exact versions that were tested, checked against their hashes; the package itself then
# adds nothing (its ranges in pyproject.toml are met).
lock=requirements.lock
[ "$want_tests" = 1 ] && lock=requirements-test.lock
step "Installing the dependencies from $lock"
.venv/bin/python -m pip install --progress-bar on --require-hashes -r "$lock"

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
# order-match writes its result workbook through libxlsxwriter (the build finds it with
# pkg-config; without it the build falls back on the XlsxWriter package).
if ! pkg-config --exists xlsxwriter 2>/dev/null; then
  step "Installing libxlsxwriter (Debian)"
  as_root apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq pkg-config libxlsxwriter-dev >/dev/null ||
    echo "install.sh: libxlsxwriter-dev could not be installed; workbooks are written through XlsxWriter" >&2
fi

# Office packages' XML is read through expat (the build needs its headers).
if ! pkg-config --exists expat 2>/dev/null; then
  step "Installing expat (Debian)"
  as_root apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq pkg-config libexpat1-dev >/dev/null
fi

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
step "Building and installing tide-pool (C++; the first build takes a few minutes)"
# The same build as scripts/rebuild.sh: after this one, a rebuild compiles only what changed.
build_into .venv
.venv/bin/python -m pip check >/dev/null || { .venv/bin/python -m pip check; exit 1; }

if [ "$want_tests" = 1 ]; then
  if ! command -v chromium >/dev/null 2>&1; then
    step "Installing Chromium (Debian)"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq chromium >/dev/null
  fi
  # slide-crop renders slides without PowerPoint through LibreOffice Impress and pdftoppm.
  if ! command -v soffice >/dev/null 2>&1 || ! command -v pdftoppm >/dev/null 2>&1; then
    step "Installing LibreOffice Impress and poppler-utils (Debian)"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq libreoffice-impress poppler-utils >/dev/null
  fi
  step "Installing the Mermaid renderer and page scripts from npm (tests/js)"
  (cd tests/js && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
step_end
