#!/usr/bin/env bash
# Fails when a source file includes a header of a folder above its own: each
# folder is a library, and a library may use only the folders below it.
set -euo pipefail
cd "$1"

# The rank of each folder; a file may include headers of folders of a lower
# rank and of its own folder. Folders of one rank do not use each other.
ranks="foundation=0 logging=1 config=2 request=3 service=4 oauth=4 workflow=5
       editing=6 process=6 app=7 configurator=7"

folders=$(for pair in $ranks; do [ -d "${pair%%=*}" ] && echo "${pair%%=*}"; done)
# shellcheck disable=SC2086
grep -HnE '^#include "[a-z_]+/' $(for f in $folders; do echo "$f"/*.h "$f"/*.cpp; done) 2>/dev/null |
  awk -v ranks="$ranks" '
    BEGIN { n = split(ranks, pairs, /[ \n]+/); for (i = 1; i <= n; i++) { split(pairs[i], kv, "="); rank[kv[1]] = kv[2] } }
    {
      file = $0; sub(/:.*/, "", file)
      folder = file; sub(/\/.*/, "", folder)
      used = $0; sub(/.*#include "/, "", used); sub(/\/.*/, "", used)
      if (!(used in rank) || used == folder) next
      if (rank[used] >= rank[folder]) {
        print "include runs up or sideways: " file " includes " used "/ (" folder " may use only lower folders)"
        bad = 1
      }
    }
    END { if (bad) exit 1; print "include_layers: every include runs down" }'
