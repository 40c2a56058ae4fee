#!/usr/bin/env bash
# Fails when a C++ file of the engine (libs/, fuzz/, tools/) is not in the project's style.
set -euo pipefail
cd "$(dirname "$0")/.."
find libs fuzz tools \( -name '*.cpp' -o -name '*.hpp' \) -print0 |
  xargs -0 clang-format --dry-run --Werror
