#!/usr/bin/env bash
# The machine's own folders of this program, which no test may create or
# change: "record FILE" notes what is there before the tests, "check FILE"
# fails (naming the difference) when anything differs after them.
set -euo pipefail

folders=(/var/lib/Tolvane /var/log/brevora "${HOME:-/root}/.config/Tolvane"
  "${HOME:-/root}/.local/state/brevora" "${HOME:-/root}/.local/share/brevora")

describe() {
  for folder in "${folders[@]}"; do
    if [ -e "$folder" ] || [ -L "$folder" ]; then
      find "$folder" -printf '%p %y %s %T@\n' | LC_ALL=C sort
    else
      echo "$folder absent"
    fi
  done
}

case "${1:-}" in
  record)
    describe >"$2"
    ;;
  check)
    if ! diff -u "$2" <(describe) >&2; then
      echo "machine-folders: a test, the demo or a script created or changed the machine's own" \
        "folders above (lines with + are new); tests must use BREVORA_COMMON_DATA_DIR," \
        "BREVORA_REGISTRY_DIR and XDG_* in a temporary folder" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: machine_folders.sh record|check FILE" >&2
    exit 64
    ;;
esac
