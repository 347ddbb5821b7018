# Sourced by the scripts that build tide-pool (install.sh, rebuild.sh, sanitize.sh).
#
# build_into VENV [pip -C settings...]: builds the package and installs it into VENV with the
# build tools pinned in pyproject.toml's [build-system], installed into VENV itself and used
# without pip's isolated build environment. The build folder (build/<wheel tag> unless a
# setting names another) is kept, and its paths stay the same from one build to the next, so
# a rebuild compiles only what changed: an isolated build would see its build tools in a new
# temporary folder each time and compile everything again.
build_into() {
  local venv=$1
  shift
  local requires
  requires=$("$venv/bin/python" - <<'PY'
import tomllib
with open("pyproject.toml", "rb") as f:
    print(" ".join(tomllib.load(f)["build-system"]["requires"]))
PY
)
  # shellcheck disable=SC2086
  "$venv/bin/python" -m pip install --quiet $requires
  "$venv/bin/python" -m pip install --quiet --no-deps --no-build-isolation "$@" .
}
