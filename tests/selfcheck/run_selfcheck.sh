#!/bin/sh
# run_selfcheck.sh SCENARIO SELFCHECK — runs wiki-selfcheck in a fresh temporary directory and
# judges its output and exit status.
#   twice            two runs in one directory: the first generates sample.zim; the second meets
#                    that archive and the stale notes fixtures a failed run leaves behind; both
#                    must pass every check.
#   no-archive-tool  the program copied away from packwright, packwright off PATH and a garbage
#                    sample.zim: it must try to regenerate the archive, then stop at "z != NULL".
#   link-blocked     names the links need are taken by directories: both link failures are
#                    reported and the run stops at the file-link check.
set -u
scenario=$1
selfcheck=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/selfcheck.XXXXXX") || exit 1
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() {
    echo "FAILED: $*" >&2
    for f in out.txt err.txt; do
        [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
    done
    exit 1
}

# The PASS lines in order; the variable parts (counts, random pick, image length) as patterns.
pass_patterns() {
    cat <<'PATTERNS'
^PASS: Markdown to HTML conversion$
^PASS: Wiki link and image rewriting$
^PASS: zim_open \('sample\.zim'\)$
^PASS: zim_article_count \([0-9]+ entries\)$
^PASS: zim_find_by_url \('Test_Article'\)$
^PASS: zim_find_by_url with redirect \('Einstein' -> 'Albert_Einstein'\)$
^PASS: zim_read_article_html with automatic link rewriting$
^PASS: zim_search \('Albert' -> 'Albert Einstein'\)$
^PASS: zim_get_random_article \('[^']+' - '.*'\)$
^PASS: zim_read_image \('test\.png', len [1-9][0-9]*, mime image/png\)$
^PASS: zim_close$
^PASS: Security: raw traversal '\.\./\.\./\.\./\.\./etc/passwd' rejected$
^PASS: Security: URL-encoded traversal '\.\.%2f\.\.%2fetc%2fpasswd' rejected$
^PASS: Security: backslash traversal '\.\.\\\.\.\\\.\.\\hosts' rejected$
^PASS: Security: symlink 'evil_link\.md -> outside root' rejected$
^PASS: Security: absolute path '/etc/passwd' rejected$
^PASS: Security: legitimate image \+ note still served$
^PASS: Security: notes root that is itself a symlink still works$
PATTERNS
}

# Requires the first $1 PASS lines of out.txt, in order, and no further PASS line.
expect_pass_lines() {
    want=$1
    grep '^PASS: ' out.txt > pass.txt
    got=$(wc -l < pass.txt)
    [ "$got" -eq "$want" ] || fail "$got PASS lines, expected $want"
    i=0
    pass_patterns | head -n "$want" | while IFS= read -r pattern; do
        i=$((i + 1))
        sed -n "${i}p" pass.txt | grep -Eq "$pattern" || fail "PASS line $i does not match $pattern"
    done || exit 1
}

expect_complete_run() {
    [ "$1" -eq 0 ] || fail "exit status $1"
    head -n 1 out.txt | grep -Eq '^=== .+ ===$' || fail "no opening banner"
    [ "$(tail -n 2 out.txt | head -n 1)" = "" ] || fail "no empty line before the closing banner"
    tail -n 1 out.txt | grep -Eq '^>>> [^a-z]*ALL 15 CHECKS PASSED[^a-z]* <<<$' \
        || fail "no closing banner"
    expect_pass_lines 18
    [ ! -e security_notes ] && [ ! -L security_notes_link ] || fail "fixtures not cleaned up"
}

# A failed check: abnormal end, the report on standard error, no closing banner.
expect_stop_at() {
    status=$1 condition=$2 passes=$3
    [ "$status" -ne 0 ] || fail "exit status 0 after a failed check"
    grep -Fq "$condition" err.txt || fail "report lacks the condition '$condition'"
    grep -Fq "wiki-selfcheck" err.txt || fail "report lacks the program name"
    grep -q '<<<' out.txt && fail "closing banner after a failed check"
    expect_pass_lines "$passes"
}

case $scenario in
twice)
    "$selfcheck" > out.txt 2> err.txt
    status=$?
    expect_complete_run $status
    grep -q '^Generating sample.zim fixture for unit tests...$' out.txt \
        || fail "first run did not generate the archive"
    [ -f sample.zim ] || fail "no sample.zim after the first run"

    # What a run that failed after its set-up leaves: stale notes, a link to elsewhere, a root
    # link pointing at another directory.
    mkdir -p security_notes elsewhere
    echo stale > security_notes/Good.md
    echo stale > elsewhere/Good.md
    ln -s elsewhere/Good.md security_notes/evil_link.md
    ln -s elsewhere security_notes_link

    "$selfcheck" > out.txt 2> err.txt
    status=$?
    expect_complete_run $status
    grep -q '^Generating' out.txt && fail "second run regenerated the archive"
    ;;
no-archive-tool)
    cp "$selfcheck" ./wiki-selfcheck || exit 1
    printf 'not an archive, long enough to hold a header of eighty bytes or more........\n\n\n\n' \
        > sample.zim
    PATH=/usr/bin:/bin
    export PATH
    command -v packwright >/dev/null && fail "packwright is on $PATH; scenario not possible"
    ./wiki-selfcheck > out.txt 2> err.txt
    status=$?
    grep -q '^Generating sample.zim fixture for unit tests...$' out.txt \
        || fail "no attempt to regenerate the archive"
    expect_stop_at $status "z != NULL" 2
    ;;
link-blocked)
    mkdir -p security_notes/evil_link.md/occupied security_notes_link/occupied
    "$selfcheck" > out.txt 2> err.txt
    status=$?
    grep -Eq '^  \[win\] evil symlink create failed: [1-9][0-9]*$' out.txt \
        || fail "no report of the file-link failure"
    grep -Eq '^  \[win\] link-root symlink create failed: [1-9][0-9]*$' out.txt \
        || fail "no report of the directory-link failure"
    expect_stop_at $status "have_evil == 0 && n12 == -1 && shtml == NULL" 14
    [ -f security_notes/Good.md ] || fail "fixtures of a failed run were removed"
    ;;
*)
    fail "unknown scenario $scenario"
    ;;
esac
exit 0
