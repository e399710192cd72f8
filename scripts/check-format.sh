#!/usr/bin/env bash
# Fails when a C or C++ file the repository tracks differs from the layout of
# the repository's .clang-format. Fix with:
#   git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format --dry-run --Werror
