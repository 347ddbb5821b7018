#!/usr/bin/env bash
# Installs tide-pool into ./.venv (Python 3.12) with its pinned dependencies.
#   scripts/install.sh          the toolbox itself
#   scripts/install.sh --test   also what the test suite needs: pytest, Debian's chromium,
#                               libreoffice-impress and poppler-utils, and the Mermaid
#                               renderer and page scripts from npm (tests/js)
set -euo pipefail
cd "$(dirname "$0")/.."

want_tests=0
[ "${1:-}" = "--test" ] && want_tests=1

find_python() {
  if command -v pyenv >/dev/null 2>&1; then
    local v
    v=$(pyenv versions --bare 2>/dev/null | grep -E '^3\.12(\.[0-9]+)?$' | sort -V | tail -n 1 || true)
    if [ -n "$v" ]; then
      echo "$(pyenv root)/versions/$v/bin/python3.12"
      return
    fi
  fi
  if python3.12 -c '' >/dev/null 2>&1; then
    command -v python3.12
    return
  fi
  echo "install.sh: Python 3.12 is needed (for example: pyenv install 3.12)" >&2
  exit 1
}

if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))'; then
  rm -rf .venv
  "$(find_python)" -m venv .venv
fi
.venv/bin/python -m pip install --quiet --upgrade "pip==26.3.1"

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
# order-match writes its result workbook through libxlsxwriter (the build finds it with
# pkg-config; without it the build falls back on the XlsxWriter package).
if ! pkg-config --exists xlsxwriter 2>/dev/null; then
  as_root apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq pkg-config libxlsxwriter-dev >/dev/null ||
    echo "install.sh: libxlsxwriter-dev could not be installed; workbooks are written through XlsxWriter" >&2
fi

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
if [ "$want_tests" = 1 ]; then
  .venv/bin/python -m pip install --quiet ".[test]"
else
  .venv/bin/python -m pip install --quiet .
fi

if [ "$want_tests" = 1 ]; then
  if ! command -v chromium >/dev/null 2>&1; then
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq chromium >/dev/null
  fi
  # slide-crop renders slides without PowerPoint through LibreOffice Impress and pdftoppm.
  if ! command -v soffice >/dev/null 2>&1 || ! command -v pdftoppm >/dev/null 2>&1; then
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq libreoffice-impress poppler-utils >/dev/null
  fi
  (cd tests/js && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
