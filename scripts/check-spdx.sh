#!/usr/bin/env bash
# Lists the tracked source files (C++, Python, shell, CMake, Qt Designer forms) whose first three lines lack
# "SPDX-License-Identifier: MIT", one a line on standard output; exits 1 when there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=0
while IFS= read -r -d '' file; do
  if ! head -n 3 -- "$file" | grep -q 'SPDX-License-Identifier: MIT'; then
    echo "$file"
    missing=$((missing + 1))
  fi
done < <(git ls-files -z -- '*.cpp' '*.h' '*.py' '*.sh' 'CMakeLists.txt' '*/CMakeLists.txt' \
           '*.cmake' '*.ui' '.ci/run')

if [ "$missing" -gt 0 ]; then
  echo "$missing source file(s) without an SPDX line; scripts/add-spdx.sh adds it" >&2
  exit 1
fi
