#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests and benchmarks of the
# PostgreSQL engine.
#
#   eval "$(scripts/pg-test-server.sh start)"   # starts one, prints its facts
#   ... tests read ZEP_TEST_PG (a connection text) and PGHOST/PGPORT/PGDATABASE ...
#   scripts/pg-test-server.sh stop "$ZEP_PG_DIR"
#
# The server runs as the user postgres (initdb and postgres refuse root), in a
# fresh folder under /tmp that postgres owns, listening on a Unix socket in
# that folder only (listen_addresses=''), so it never meets a packaged
# cluster. It has a database zep_test and a superuser role of the name of the
# calling user, so the tests connect without a password over the socket.
# `start` prints shell assignments on stdout; the caller stops the server with
# `stop` (a trap, so that a dying test run stops it too). When the server
# cannot start, `start` prints the reason on stderr and exits non-zero.
set -euo pipefail

bindir() {
  # The server package's own binaries, never what PATH finds first.
  local dir
  for dir in /usr/lib/postgresql/15/bin $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -rV); do
    if [ -x "$dir/initdb" ] && [ -x "$dir/pg_ctl" ]; then
      echo "$dir"
      return 0
    fi
  done
  echo "pg-test-server: no PostgreSQL server binaries under /usr/lib/postgresql (install the" \
    "package postgresql: scripts/install-deps.sh)" >&2
  return 1
}

as_postgres() {
  if [ "$(id -un)" = postgres ]; then
    "$@"
  elif [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    sudo -n -u postgres -- "$@"
  fi
}

start() {
  local bin dir port role
  bin=$(bindir)
  dir=$(mktemp -d /tmp/zep-pg.XXXXXX)
  chmod 755 "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
  # A port number only names the socket file; nothing listens on TCP.
  port=$((20000 + RANDOM % 20000))
  if ! as_postgres "$bin/initdb" -D "$dir/data" -A trust -U postgres -E UTF8 --locale=C.UTF-8 \
    >"$dir/initdb.log" 2>&1; then
    echo "pg-test-server: initdb failed:" >&2
    cat "$dir/initdb.log" >&2
    rm -rf "$dir"
    return 1
  fi
  if ! as_postgres "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir' -p $port -c fsync=off" \
    start >/dev/null 2>&1; then
    echo "pg-test-server: the server did not start:" >&2
    cat "$dir/server.log" >&2 || true
    rm -rf "$dir"
    return 1
  fi
  role=$(id -un)
  local psql=("$bin/psql" -h "$dir" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -qAt)
  if [ "$role" != postgres ]; then
    as_postgres "${psql[@]}" -c "CREATE ROLE \"$role\" LOGIN SUPERUSER" >&2
  fi
  as_postgres "${psql[@]}" -c "CREATE DATABASE zep_test OWNER \"$role\"" >&2
  echo "export ZEP_PG_DIR='$dir' PGHOST='$dir' PGPORT='$port' PGDATABASE=zep_test PGUSER='$role'"
  echo "export ZEP_TEST_PG='postgres:host=$dir port=$port dbname=zep_test user=$role'"
}

stop() {
  local dir=${1:-${ZEP_PG_DIR:-}}
  case "$dir" in
    /tmp/zep-pg.*) ;;
    *)
      echo "pg-test-server: stop needs the folder that start made (ZEP_PG_DIR)" >&2
      return 1
      ;;
  esac
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_postgres "$(bindir)/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

case "${1:-}" in
  start) start ;;
  stop) stop "${2:-}" ;;
  *)
    echo "usage: $0 start | stop [FOLDER]" >&2
    exit 64
    ;;
esac
