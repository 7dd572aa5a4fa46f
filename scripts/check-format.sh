#!/usr/bin/env bash
# Fails when a C or C++ file of the tree differs from what clang-format makes of
# it with the checkout's .clang-format. Mend with:
#   git ls-files '*.cc' '*.h' '*.hpp' '*.c' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cc' '*.h' '*.hpp' '*.c' | xargs -0 clang-format --dry-run --Werror --style=file
