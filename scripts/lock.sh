#!/usr/bin/env bash
# Writes the lock files from the ranges in pyproject.toml: the newest versions that fit, with
# their hashes, for every platform. Run it after changing a dependency, then test and commit.
#   requirements.lock        what `scripts/install.sh` installs
#   requirements-test.lock   the same plus the test extras (`scripts/install.sh --test`)
set -euo pipefail
cd "$(dirname "$0")/.."

tool=$(mktemp -d)
trap 'rm -rf "$tool"' EXIT
source scripts/python312.sh
"$(find_python)" -m venv "$tool"
"$tool/bin/python" -m pip install --quiet "uv==0.13.15"

compile() {
  "$tool/bin/uv" pip compile pyproject.toml --universal --python-version 3.12 --generate-hashes \
    --custom-compile-command "scripts/lock.sh" "$@"
}
compile -o requirements.lock
compile --extra test -o requirements-test.lock
