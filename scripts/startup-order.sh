#!/bin/sh
# Writes app/wiki_cgi.order, the list of functions that the linker places first in wiki.cgi's
# program text (CMakeLists.txt, "wiki.cgi"): every function one request runs, start-up of the C
# library included, for the common routes of an archive. A page of program text costs a page
# fault when a process first runs code on it; with these functions side by side a request runs
# on a few pages instead of being spread over the whole 1.5 MB. Rerun it after changing the request
# path (a function missing from the list still works; it only lies elsewhere).
#
# Usage: scripts/startup-order.sh [BUILD]     (default build/; needs wiki.cgi, packwright, valgrind)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd -P)
build=$(cd "${1:-$root/build}" && pwd -P)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/packwright" --synthetic 2000 "$work/a.zim" >/dev/null
etag=$(env -i REQUEST_METHOD=GET PATH_INFO=/wiki/Amber_Harbor_2 WIKI_PATH="$work/a.zim" \
       "$build/wiki.cgi" | sed -n 's/^ETag: \(.*\)\r$/\1/p')

# One request under callgrind; the names of the functions it ran go to $work/names.
profile() { # PATH_INFO QUERY_STRING [IF_NONE_MATCH]
    env -i GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET PATH_INFO="$1" QUERY_STRING="$2" \
        HTTP_IF_NONE_MATCH="${3:-}" WIKI_PATH="$work/a.zim" \
        valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/cg.out" \
        "$build/wiki.cgi" >/dev/null 2>&1
    grep -oE '^c?fn=\([0-9]+\) .+' "$work/cg.out" | sed -E 's/^c?fn=\([0-9]+\) //' >>"$work/names"
}

: >"$work/names"
profile /wiki/Amber_Harbor_2 "" "$etag"
profile /wiki/Amber_Harbor_2 ""
profile /wiki/Amber_Harbor_2 "format=json"
profile /I/figure_3.png ""
profile / ""
profile /random ""
profile /search "q=Amber"
profile /wiki/No_Such_Page ""

{
    echo "# Functions one request of wiki.cgi runs, placed first in its program text."
    echo "# Written by scripts/startup-order.sh; do not edit by hand."
    grep -v -e '^(below main)' -e '^0x' "$work/names" | sed "s/'[0-9]*\$//" | LC_ALL=C sort -u
} >"$root/app/wiki_cgi.order"
echo "wrote $root/app/wiki_cgi.order ($(grep -vc '^#' "$root/app/wiki_cgi.order") functions)"
