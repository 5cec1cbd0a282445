#!/usr/bin/env bash
# Fails naming every C and C++ file of the source tree whose text differs from the style of the
# tree's .clang-format (the files git tracks; every such file outside the build folders when the
# tree is no git checkout).
#
#   check_format.sh CLANG_FORMAT SOURCE_DIR
#   check_format.sh CLANG_FORMAT --self-test   (the check fails on a file planted out of style)
set -euo pipefail

clang_format="$1"
source_dir="$2"

if [ "$source_dir" = --self-test ]; then
  planted="$(mktemp -d)"
  trap 'rm -rf "$planted"' EXIT
  cp "$(dirname "$0")/../../.clang-format" "$planted/"
  printf 'int  main( ){return 0;}\n' >"$planted/planted.cpp"
  printf 'int main() { return 0; }\n' >"$planted/kept.cpp"
  status=0
  output=$(bash "$0" "$clang_format" "$planted" 2>&1) || status=$?
  if [ "$status" -ne 1 ] || ! grep -q "planted.cpp" <<<"$output" || grep -q "kept.cpp" <<<"$output"; then
    echo "the check did not name exactly the planted file (status $status):" >&2
    echo "$output" >&2
    exit 1
  fi
  echo "the check names the planted file and only it"
  exit 0
fi

cd "$source_dir"
files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  while IFS= read -r f; do
    [ -f "$f" ] && files+=("$f")
  done < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
else
  while IFS= read -r f; do files+=("${f#./}"); done < <(
    find . \( -path './build*' -o -path './.git' \) -prune -o -type f \
      \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print |
      sort)
fi

differing=()
for f in "${files[@]}"; do
  if ! "$clang_format" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
    differing+=("$f")
  fi
done
if [ ${#differing[@]} -ne 0 ]; then
  echo "${#differing[@]} of ${#files[@]} files differ from .clang-format's style" \
    "(clang-format -i FILE formats one):" >&2
  printf '  %s\n' "${differing[@]}" >&2
  exit 1
fi
echo "all ${#files[@]} C and C++ files follow .clang-format's style"
