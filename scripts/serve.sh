#!/bin/sh
# Serves the wiki on this machine: installs what is missing, builds wiki.cgi, and runs lighttpd in
# the foreground with wiki.cgi answering every path: a process per request (WIKI_MODE=cgi, the
# default) or persistent FastCGI workers, one per core, that keep the archive open
# (WIKI_MODE=fastcgi); beside it, the search server that answers full-text queries
# (wiki-fulltext --serve). Not for production setups: docs/deploy.md
# shows how to install the program behind a system web server.
#
# Usage: scripts/serve.sh
#   WIKI_PATH=/path/to/archive.zim-or-notes-folder   what to serve (WIKI_ARCHIVE_PATH and WIKI_ROOT
#                      are read too, in the engine's order); unset: a demo archive built on the spot
#   WIKI_MODE=cgi      or fastcgi                 WIKI_WORKERS=<cores>  FastCGI workers
#   WIKI_PORT=8080     port to listen on          WIKI_HOST=127.0.0.1   address to listen on
#   WIKI_BUILD_DIR=build   build directory         WIKI_RUN_DIR=...      keep config and logs there
#   WIKI_SKIP_DEPS=1   do not check the Debian packages
#   WIKI_SEARCH_ANSWERERS=N   the search server's answerer processes (default: its own choice)
# Ctrl-C stops the server and removes the temporary run directory.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd -P)
host=${WIKI_HOST:-127.0.0.1}
port=${WIKI_PORT:-8080}
build=${WIKI_BUILD_DIR:-$root/build}
mode=${WIKI_MODE:-cgi}
workers=${WIKI_WORKERS:-$(nproc 2>/dev/null || echo 2)}

die() { echo "serve: $*" >&2; exit 1; }

case "$port" in
    ''|*[!0-9]*) die "WIKI_PORT must be a port number, not '$port'" ;;
esac
if [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
    die "WIKI_PORT must be between 1 and 65535"
fi
case "$mode" in
    cgi) template="$root/scripts/lighttpd/wiki.conf.in" ;;
    fastcgi) template="$root/scripts/lighttpd/wiki-fastcgi.conf.in" ;;
    *) die "WIKI_MODE must be cgi or fastcgi, not '$mode'" ;;
esac
case "$workers" in
    ''|*[!0-9]*|0) die "WIKI_WORKERS must be a positive number, not '$workers'" ;;
esac

install_dependencies() {
    [ "${WIKI_SKIP_DEPS:-}" = 1 ] && return 0
    "$root/scripts/install-deps.sh" serve
}

build_programs() {
    cmake -S "$root" -B "$build" >/dev/null
    cmake --build "$build" --target wiki.cgi wiki-fulltext packwright -j "$(nproc 2>/dev/null || echo 2)"
    [ -x "$build/wiki.cgi" ] || die "the build produced no $build/wiki.cgi"
}

# The engine reads the first non-empty of these three; so does this script, to pass the same
# choice to the server.
configured_content() {
    for value in "${WIKI_ARCHIVE_PATH:-}" "${WIKI_PATH:-}" "${WIKI_ROOT:-}"; do
        if [ -n "$value" ]; then
            printf '%s\n' "$value"
            return 0
        fi
    done
    return 1
}

# The demo archive is rebuilt whenever packwright is newer than it, so it follows the tool.
demo_archive() {
    demo="$build/demo/demo.zim"
    if [ ! -f "$demo" ] || [ -n "$(find "$build/packwright" -newer "$demo")" ]; then
        mkdir -p "$build/demo"
        "$build/packwright" --demo "$demo" >&2 || die "packwright could not build the demo archive"
    fi
    printf '%s\n' "$demo"
}

# mod_cgi starts the program in its own directory, so a relative path would point elsewhere.
absolute_path() {
    if [ -d "$1" ]; then
        (cd "$1" && pwd -P)
    else
        dir=$(cd "$(dirname "$1")" && pwd -P) || return 1
        printf '%s/%s\n' "$dir" "$(basename "$1")"
    fi
}

# lighttpd strings are double-quoted; refuse what would break out of them rather than guess.
check_config_string() {
    # shellcheck disable=SC1003 # a literal backslash between single quotes
    case "$1" in
        *'"'*|*'\'*) die "cannot serve a path containing a double quote or backslash: $1" ;;
    esac
    if [ "$(printf '%s' "$1" | wc -l)" -ne 0 ]; then
        die "cannot serve a path containing a line break"
    fi
}

sed_escape() { printf '%s' "$1" | sed -e 's/[|&\\]/\\&/g'; }

write_config() {
    mkdir -p "$run/htdocs"
    sed -e "s|@WIKI_HOST@|$(sed_escape "$host")|g" \
        -e "s|@WIKI_PORT@|$port|g" \
        -e "s|@WIKI_CGI@|$(sed_escape "$cgi")|g" \
        -e "s|@WIKI_CONTENT@|$(sed_escape "$content")|g" \
        -e "s|@WIKI_WORKERS@|$workers|g" \
        -e "s|@RUN_DIR@|$(sed_escape "$run")|g" \
        -e "s|@WIKI_SEARCH_SOCKET@|$(sed_escape "$search_socket")|g" \
        "$template" >"$run/lighttpd.conf"
    lighttpd -tt -f "$run/lighttpd.conf" || die "lighttpd rejected $run/lighttpd.conf"
}

install_dependencies
build_programs
cgi=$(absolute_path "$build/wiki.cgi")

if chosen=$(configured_content); then
    [ -e "$chosen" ] || die "nothing to serve at '$chosen'"
    content=$(absolute_path "$chosen") || die "cannot resolve '$chosen'"
else
    content=$(demo_archive)
    content=$(absolute_path "$content")
fi
check_config_string "$content"
check_config_string "$cgi"
check_config_string "$host"

server_pid=""
search_pid=""
run=""
keep_run=0
# shellcheck disable=SC2317 # called from the traps
stop() {
    trap - INT TERM EXIT
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    if [ -n "$search_pid" ] && kill -0 "$search_pid" 2>/dev/null; then
        kill -TERM "$search_pid" 2>/dev/null || true
        wait "$search_pid" 2>/dev/null || true
    fi
    if [ -n "$run" ] && [ "$keep_run" = 0 ]; then
        rm -rf "$run"
    fi
}
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM
trap 'stop' EXIT

if [ -n "${WIKI_RUN_DIR:-}" ]; then
    mkdir -p "$WIKI_RUN_DIR"
    keep_run=1
    run=$(absolute_path "$WIKI_RUN_DIR")
else
    run=$(mktemp -d "${TMPDIR:-/tmp}/wiki-serve.XXXXXX")
fi
check_config_string "$run"
search_socket="$run/search.sock"
write_config

# The search server keeps the search library loaded and the archive open, so a full-text query
# costs no program start; wiki.cgi falls back to starting the search program when it is absent.
"$build/wiki-fulltext" --serve "$search_socket" \
    ${WIKI_SEARCH_ANSWERERS:+--answerers "$WIKI_SEARCH_ANSWERERS"} 2>>"$run/error.log" &
search_pid=$!

case "$host" in *:*) url_host="[$host]" ;; *) url_host=$host ;; esac
echo "serve: $content ($mode)"
echo "serve: http://$url_host:$port/   (Ctrl-C stops; log: $run/error.log)"

# In the background so that this shell receives Ctrl-C and can clean up after lighttpd.
lighttpd -D -f "$run/lighttpd.conf" &
server_pid=$!
status=0
wait "$server_pid" || status=$?
server_pid=""
if [ "$status" -ne 0 ]; then
    echo "serve: lighttpd stopped with status $status" >&2
    [ -s "$run/error.log" ] && tail -n 20 "$run/error.log" >&2
fi
exit "$status"
