#!/usr/bin/env bash
# Fuzzes the workbook readers under the sanitizers: mutated workbooks through order-match's
# reader, page-weave's editor and claim-sorter's cell reader (tests/fuzz_workbooks.py). A
# finding (a crash, a sanitizer report, a hang, an error that names no file, a workbook written
# damaged) is kept in tests/fixtures/fuzz and fails the run.
#   scripts/fuzz.sh                         the run of .ci/run: seed 1, 2,000 cases
#   scripts/fuzz.sh --seed 7 --minutes 60   longer, by hand
#   scripts/fuzz.sh --seed 1 --case 1234    one case again, written to fuzz-case.xlsx
# Run scripts/install.sh --test first; the sanitizer build is scripts/sanitize.sh's.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sanitized.sh

scripts/sanitize.sh --build-only
[ "$#" -gt 0 ] || set -- --seed 1 --cases 2000
echo "==> Fuzzing the workbook readers under the sanitizers ($*)"
run_sanitized .venv-sanitize/bin/python tests/fuzz_workbooks.py "$@"
