#!/usr/bin/env bash
# Builds and tests the web front end in apps/desktop/web.
#   scripts/web.sh               npm ci, Vitest, the production build, the browser tests
#   scripts/web.sh <step>...     only those steps, in the order given: install (npm ci),
#                                vitest, build, browser, audio (the mixer audio tests), host (the
#                                library session's tests against the headless host: the binary
#                                in CORVANTIS_HOST, else the optimised build's corvantis-host)
#   scripts/web.sh --build-only  the production build only (installs packages when needed)
# Needs Node.js 20.19 or newer with npm, and for the browser tests Debian's chromium.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
web="$root/apps/desktop/web"
build_only=0
steps=(install vitest build browser audio)
case "${1:-}" in
  "") ;;
  --build-only) build_only=1 ;;
  *)
    for s in "$@"; do
      case $s in
        install | vitest | build | browser | audio | host) ;;
        *) echo "usage: $0 [--build-only | install|vitest|build|browser|audio|host...]" >&2; exit 2 ;;
      esac
    done
    steps=("$@")
    ;;
esac

source "$root/scripts/need-node.sh"
need_node web || exit 1

cd "$web"
step() { printf '\n== web: %s\n' "$*"; }

if [ "$build_only" -eq 1 ]; then
  if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    step "npm ci"
    npm ci --no-audit --no-fund
  fi
  step "build"
  npm run build
  exit 0
fi

# run_owned <script>: runs a node test runner (it serves its pages and owns its browser) and stops
# it by its PID if we are interrupted.
run_owned() {
  node "$1" &
  local runner=$! status=0
  trap 'kill "$runner" 2>/dev/null || true' EXIT INT TERM
  wait "$runner" || status=$?
  trap - EXIT INT TERM
  return "$status"
}

for s in "${steps[@]}"; do
  case $s in
    install)
      step "npm ci"
      npm ci --no-audit --no-fund
      ;;
    vitest)
      step "Vitest"
      echo "web: the session's runs against the headless host are skipped here (scripts/web.sh host runs them)"
      env -u CORVANTIS_HOST npx vitest run
      ;;
    host)
      step "the library session against the headless host"
      host_binary=${CORVANTIS_HOST:-$root/build/release/apps/desktop/core/corvantis-host}
      if [ ! -x "$host_binary" ]; then
        echo "web: no headless host at $host_binary (build the corvantis-host target, or set CORVANTIS_HOST)" >&2
        exit 1
      fi
      # The two files side by side whatever the cores: their tests mostly wait for the host.
      CORVANTIS_HOST="$host_binary" npx vitest run --maxWorkers=2 \
        src/model/session/librarySession.backends.test.ts src/model/session/librarySession.host.test.ts
      ;;
    build)
      step "build"
      npm run build
      ;;
    browser)
      step "browser tests"
      if ! command -v chromium >/dev/null 2>&1; then
        echo "web: Debian's chromium is required for the browser tests (apt-get install chromium)." >&2
        exit 1
      fi
      run_owned e2e/run.mjs
      ;;
    audio)
      step "mixer audio tests"
      # The mixer engine on Chromium's real Web Audio (its own test page and media server).
      run_owned e2e/audio/run.mjs
      ;;
  esac
done
