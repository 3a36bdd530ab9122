#!/usr/bin/env bash
# Runs shellcheck on every shell script in the tree: the files named *.sh and
# those whose first line starts a shell. A finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts=()
while IFS= read -r -d '' file; do
  if [[ $file == *.sh ]] || head -n 1 "$file" | grep -qE '^#!(/usr)?/bin/(env )?(ba|da|k)?sh\b'; then
    scripts+=("$file")
  fi
done < <(find . \( -path ./.git -o -path ./build -o -name node_modules \) -prune -o -type f -print0)
if [ ${#scripts[@]} -eq 0 ]; then
  echo "shellcheck: no shell scripts found" >&2
  exit 1
fi
shellcheck --external-sources "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts clean"
