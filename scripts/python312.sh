# Sourced by the scripts that make a Python 3.12 environment.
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
  echo "scripts: Python 3.12 is needed (for example: pyenv install 3.12)" >&2
  exit 1
}
