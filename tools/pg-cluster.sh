#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests and benchmarks.
#   pg-cluster.sh start DIR [fast]  makes one in DIR (new or empty), listening
#                                   only on a Unix socket inside DIR, and
#                                   prints the address of its database "quillet"
#                                   (also written to DIR/address)
#   pg-cluster.sh createdb DIR NAME adds an empty database and prints its address
#   pg-cluster.sh stop DIR          stops it and removes DIR
# "fast" turns fsync off: for tests, which never crash PostgreSQL itself.
# PostgreSQL refuses to run as root, so under root the cluster belongs to the
# postgres user that Debian's package creates.
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?directory}
bin=$(pg_config --bindir 2>/dev/null || true)
[ -x "$bin/initdb" ] || bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$bin/initdb" ] || { echo "PostgreSQL server binaries not found (install postgresql)" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case $cmd in
  start)
    # Left over from a run that ended before stopping it.
    if [ -d "$dir/data" ]; then "$0" stop "$dir"; fi
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -A trust -U quillet -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    port=$((20000 + RANDOM % 20000))
    opts="-c listen_addresses='' -k $dir -p $port -c max_connections=300"
    [ "${3:-}" = fast ] && opts="$opts -c fsync=off -c full_page_writes=off"
    as_owner "$bin/pg_ctl" -D "$dir/data" -o "$opts" -l "$dir/server.log" -w start >/dev/null ||
      { cat "$dir/server.log" >&2; exit 1; }
    as_owner "$bin/createdb" -h "$dir" -p "$port" -U quillet quillet
    echo "postgresql:///quillet?host=$dir&port=$port&user=quillet" | tee "$dir/address"
    ;;
  createdb)
    name=${3:?database name}
    port=$(sed -E 's/.*port=([0-9]+).*/\1/' "$dir/address")
    "$bin/createdb" -h "$dir" -p "$port" -U quillet "$name"
    sed -E "s#///quillet\?#///$name?#" "$dir/address"
    ;;
  stop)
    [ -d "$dir/data" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start DIR [fast] | createdb DIR NAME | stop DIR" >&2
    exit 2
    ;;
esac
