#!/usr/bin/env bash
# Fails when a C++ file of the engine (libs/, fuzz/, tools/) or of the desktop application
# (apps/desktop) is not in the project's style.
set -euo pipefail
cd "$(dirname "$0")/.."
find libs fuzz tools apps/desktop -path '*/node_modules' -prune -o \( -name '*.cpp' -o -name '*.hpp' \) -type f -print0 |
  xargs -0 clang-format --dry-run --Werror
