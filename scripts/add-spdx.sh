#!/usr/bin/env bash
# Adds "SPDX-License-Identifier: MIT" as a comment at the top of the given files, or of every
# file scripts/check-spdx.sh lists: "//" for C++, an XML comment for forms, "#" for the rest, after a "#!" or "<?xml" line.
set -euo pipefail
cd "$(dirname "$0")/.."

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(scripts/check-spdx.sh 2>/dev/null || true)
fi

for file in "${files[@]}"; do
  [ -n "$file" ] || continue
  head -n 3 -- "$file" | grep -q 'SPDX-License-Identifier: MIT' && continue
  case "$file" in
    *.cpp | *.h) line='// SPDX-License-Identifier: MIT' ;;
    *.ui | *.xml) line='<!-- SPDX-License-Identifier: MIT -->' ;;
    *) line='# SPDX-License-Identifier: MIT' ;;
  esac
  tmp=$(mktemp "$file.XXXXXX")
  if head -n 1 -- "$file" | grep -qE '^(#!|<\?xml)'; then
    { head -n 1 -- "$file"; echo "$line"; tail -n +2 -- "$file"; } >"$tmp"
  else
    { echo "$line"; cat -- "$file"; } >"$tmp"
  fi
  chmod --reference="$file" "$tmp"
  mv -- "$tmp" "$file"
  echo "added: $file"
done
