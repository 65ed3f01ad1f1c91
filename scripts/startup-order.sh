#!/bin/sh
# Writes app/wiki_cgi.order, the list of functions and variables that the linker places first in
# wiki.cgi's text and data (CMakeLists.txt, "wiki.cgi"): every function one request runs, start-up
# of the C library included, for the common routes of an archive, and the variables it uses; then
# what the pages of a vault of notes run and use besides (a note, a folder, "/"). A
# page of the program costs a page fault when a process first touches it; with these side by side
# a request runs on a few pages instead of being spread over the whole 1.5 MB. Rerun it after
# changing the request path (a name missing from the list still works; it only lies elsewhere).
#
# Usage: scripts/startup-order.sh [BUILD]     (default build/; needs wiki.cgi, packwright, valgrind,
#                                              and gdb for the string functions of this processor)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd -P)
build=$(cd "${1:-$root/build}" && pwd -P)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The archive of the HTTP benchmark (bench/http_bench.py): its article 8192 is Amber_Harbor_2.
"$build/packwright" --synthetic 20000 "$work/a.zim" >/dev/null
etag=$(env -i REQUEST_METHOD=GET PATH_INFO=/wiki/Amber_Harbor_2 WIKI_PATH="$work/a.zim" \
       "$build/wiki.cgi" | sed -n 's/^ETag: \(.*\)\r$/\1/p')
if [ -z "$etag" ]; then
    echo "startup-order: no article /wiki/Amber_Harbor_2 in the synthetic archive" >&2
    exit 1
fi

# One request under lackey; the names of the variables it read or wrote (in the program's data,
# not the heap or stack) go to $work/data, with their sizes.
trace_data() { # PATH_INFO QUERY_STRING [IF_NONE_MATCH]
    env -i GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET PATH_INFO="$1" QUERY_STRING="$2" \
        HTTP_IF_NONE_MATCH="${3:-}" WIKI_PATH="${content:-$work/a.zim}" TMPDIR="$work/tmp" \
        valgrind --tool=lackey --trace-mem=yes --log-file="$work/lackey.out" \
        "$build/wiki.cgi" >/dev/null 2>&1
    python3 - "$build/wiki.cgi" "$work/lackey.out" >>"$work/data" <<'PY'
import bisect, re, subprocess, sys
syms = []
for line in subprocess.run(["nm", "-n", "-S", sys.argv[1]], capture_output=True, text=True).stdout.splitlines():
    p = line.split()
    if len(p) == 4 and p[2] in "dDbBrR":
        syms.append((int(p[0], 16), int(p[1], 16), p[3]))
starts = [s[0] for s in syms]
seen = set()
for line in open(sys.argv[2]):
    m = re.match(r"^ [SLM] ([0-9a-f]+),", line)
    if not m: continue
    a = int(m.group(1), 16)
    i = bisect.bisect_right(starts, a) - 1
    if i >= 0 and a < syms[i][0] + max(syms[i][1], 1) and syms[i][2] not in seen:
        seen.add(syms[i][2])
        print(syms[i][1], syms[i][2])
PY
}

# One request under callgrind; the names of the functions it ran go to $work/names. The content
# is the archive, or what $content names.
profile() { # PATH_INFO QUERY_STRING [IF_NONE_MATCH]
    env -i GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET PATH_INFO="$1" QUERY_STRING="$2" \
        HTTP_IF_NONE_MATCH="${3:-}" WIKI_PATH="${content:-$work/a.zim}" TMPDIR="$work/tmp" \
        valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/cg.out" \
        "$build/wiki.cgi" >/dev/null 2>&1
    grep -oE '^c?fn=\([0-9]+\) .+' "$work/cg.out" | sed -E 's/^c?fn=\([0-9]+\) //' |
        grep -v -e '^(below main)' -e '^0x' | sed "s/'[0-9]*\$//" >>"$work/names"
}

mkdir "$work/tmp"
: >"$work/names"
: >"$work/data"
trace_data /wiki/Amber_Harbor_2 "" "$etag"
trace_data /I/figure_3.png ""
trace_data / ""
# The conditional request first, and the string functions every request uses: what the
# cheapest answer runs comes first and lies densest; the other routes' functions follow.
profile /wiki/Amber_Harbor_2 "" "$etag"
# The C library picks its string functions for the processor when the program starts (IRELATIVE
# relocations); under valgrind it picks others than on the machine itself. The ones picked here
# are read from the relocated slots at main, in gdb, and listed too.
if command -v gdb >/dev/null 2>&1; then
    set --
    for slot in $(readelf -rW "$build/wiki.cgi" | awk '/IRELATIV/ {print $1}'); do
        set -- "$@" -ex "info symbol *(long *)0x$slot"
    done
    env -i gdb -batch -nx -ex 'break main' -ex run "$@" "$build/wiki.cgi" 2>/dev/null |
        awk '/ in section / {print $1}' >>"$work/names"
fi
LC_ALL=C sort -u "$work/names" >"$work/first"
: >"$work/names"
profile /wiki/Amber_Harbor_2 ""
profile /wiki/Amber_Harbor_2 "format=json"
profile /I/figure_3.png ""
profile / ""
profile /random ""
profile /search "q=Amber"
profile /wiki/No_Such_Page ""
# A library of two archives: a book's page (its book found in the saved scan, the folder's listing
# unchanged since: the cache is written by the home page first) and the home of cards.
mkdir "$work/library"
"$build/packwright" --synthetic 200 --layout C "$work/library/one.zim" >/dev/null
"$build/packwright" --synthetic 200 --layout C "$work/library/two.zim" >/dev/null
touch -d '1 hour ago' "$work/library"
content="$work/library"
env -i REQUEST_METHOD=GET PATH_INFO=/ WIKI_PATH="$content" TMPDIR="$work/tmp" "$build/wiki.cgi" >/dev/null
profile /one/wiki/Main_Page ""
profile / ""
content=
LC_ALL=C sort -u "$work/names" | LC_ALL=C comm -23 - "$work/first" >"$work/archive"

# A vault of ten notes of the benchmark's kind (bench/vault_bench.py), its times long past as a
# vault's are, its index file written by a first request: a note page, its folder's page and "/".
# These come after everything the archive routes run, so that the archive routes' layout stays.
python3 "$root/bench/tools/make_vault.py" "$work/vault" --notes 10 --folders 1 >/dev/null
find "$work/vault" -exec touch -d '1 hour ago' {} +
content="$work/vault"
note="/wiki/Area 00/Folder 000/Note 00003"
env -i REQUEST_METHOD=GET PATH_INFO="$note" WIKI_PATH="$content" TMPDIR="$work/tmp" "$build/wiki.cgi" >/dev/null
: >"$work/names"
mv "$work/data" "$work/archive_data"
: >"$work/data"
trace_data "$note" ""
profile "$note" ""
profile "/wiki/Area 00/Folder 000/" ""
profile / ""
content=

{
    echo "# Functions one request of wiki.cgi runs, placed first in its program text, then the"
    echo "# variables it uses, smallest first, placed first in their sections (a large buffer last,"
    echo "# so that the small ones share pages). Written by scripts/startup-order.sh; do not edit."
    cat "$work/first" "$work/archive"
    LC_ALL=C sort -u "$work/names" | LC_ALL=C comm -23 - "$work/first" | LC_ALL=C comm -23 - "$work/archive"
    { LC_ALL=C sort -u "$work/archive_data" | sort -n -s -k1,1
      LC_ALL=C sort -u "$work/data" | sort -n -s -k1,1; } | awk '!seen[$2]++ {print $2}'
} >"$root/app/wiki_cgi.order"
echo "wrote $root/app/wiki_cgi.order ($(grep -vc '^#' "$root/app/wiki_cgi.order") names)"
