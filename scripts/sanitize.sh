#!/usr/bin/env bash
# Builds tide-pool with AddressSanitizer and UndefinedBehaviorSanitizer into .venv-sanitize and
# runs the tests of the C++ that reads and edits files byte by byte (workbooks, order-match,
# page-weave, claim-sorter, the real-workbook corpus, notepress's Markdown scanning, the mail
# drafts) with the sanitizer runtime loaded first into the interpreter.
#   scripts/sanitize.sh [pytest arguments]   (default: those test files)
#   scripts/sanitize.sh --build-only         the build alone (scripts/fuzz.sh runs on it)
# Run scripts/install.sh --test first: the system packages and npm scripts come from there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/python312.sh
source scripts/build.sh
source scripts/sanitized.sh

build_only=0
if [ "${1:-}" = "--build-only" ]; then
  build_only=1
  shift
fi

venv=.venv-sanitize
if [ ! -x "$venv/bin/python" ]; then
  echo "==> Making $venv (Python 3.12)"
  "$(find_python)" -m venv "$venv"
fi
echo "==> Installing the test dependencies from requirements-test.lock"
"$venv/bin/python" -m pip install --quiet --upgrade "pip==26.3.1"
"$venv/bin/python" -m pip install --quiet --require-hashes -r requirements-test.lock
echo "==> Building tide-pool with the sanitizers (build/sanitize)"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
# RelWithDebInfo: optimised, with line numbers in the reports, and without the link-time
# optimisation of Release builds, which the sanitizers do not need. The build folder
# build/sanitize is kept: a rebuild compiles only what changed.
build_into "$venv" -C build-dir=build/sanitize -C cmake.build-type=RelWithDebInfo -C cmake.define.TP_SANITIZE=ON

[ "$build_only" = 0 ] || exit 0

[ "$#" -gt 0 ] || set -- tests/test_workbooks.py tests/test_order_match.py tests/test_page_weave.py \
  tests/test_claim_sorter.py tests/test_xlsx_corpus.py tests/test_fuzz_findings.py \
  tests/test_notepress.py tests/test_draft_poster.py tests/test_across_tools.py
echo "==> Running $* under the sanitizers"
run_sanitized "$venv/bin/python" -m pytest -q -p no:cacheprovider "$@"
