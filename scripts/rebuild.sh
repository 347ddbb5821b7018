#!/usr/bin/env bash
# Rebuilds tide-pool into .venv after a C++ change, compiling only what changed: the build
# tools and the build folder are the ones scripts/install.sh used (run it once first).
#   scripts/rebuild.sh          the Release build that install.sh and CI make, in
#                               build/<wheel tag>; link-time optimisation makes every module
#                               that links a changed file generate its code anew
#   scripts/rebuild.sh --fast   the same without link-time optimisation, in build/fast:
#                               a changed file costs its compile and plain links
# Then run the tests; before you commit, rebuild once without --fast and run them again.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build.sh
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
case "${1:-}" in
  "") build_into .venv ;;
  --fast) build_into .venv -C build-dir=build/fast -C cmake.define.CMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF ;;
  *)
    echo "usage: scripts/rebuild.sh [--fast]" >&2
    exit 2
    ;;
esac
