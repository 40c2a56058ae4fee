# Sourced by the scripts that build the web front end: need_node <name> fails, saying where a
# fitting one comes from, unless `node` and `npm` on the PATH are Node.js 20.19 or newer.
need_node_version="20.19.0"

need_node() {
  local who=$1 have=""
  if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
    have="$(node -p 'process.versions.node')"
    if [ "$(printf '%s\n%s\n' "$need_node_version" "$have" | sort -V | head -n1)" = "$need_node_version" ]; then
      return 0
    fi
  fi
  {
    if [ -z "$have" ]; then
      echo "$who: Node.js $need_node_version or newer with npm is needed to build the web front end, and none was found."
    else
      echo "$who: Node.js $need_node_version or newer is needed to build the web front end; found $have ($(command -v node))."
    fi
    echo "$who: Debian 12's own nodejs package is 18 and too old, so it must come from outside Debian:"
    echo "$who:   the NodeSource packages for Debian (https://github.com/nodesource/distributions, Node.js 20 LTS or newer),"
    echo "$who:   or the official Linux binaries (https://nodejs.org/en/download) put first on the PATH."
  } >&2
  return 1
}
