#!/usr/bin/env bash
# Fails when a C++ file in the repository differs from what clang-format (the repo's .clang-format)
# makes of it; lists the files. Fix with: git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.cc')
mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P 2 clang-format --dry-run 2>&1 |
    sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if ((${#bad[@]})); then
    echo "clang-format: ${#bad[@]} files differ from the repo's style:"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
echo "clang-format: ${#files[@]} files clean"
