#!/usr/bin/env bash
# Builds kobrat and its tests in build/: the release preset (Release,
# -Wall -Wextra).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"
