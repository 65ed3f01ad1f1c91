#!/bin/sh
# Installs the Debian packages the project needs to build, test and serve, skipping those already
# present, so that a fresh Debian 12 machine gets everything from one command.
# Usage: scripts/install-deps.sh [build|test|serve|bench|fuzz|dev|trial]...   (no argument: build)
set -eu

# libxml2-dev: the tests (built by default) read the catalogue feed back with an XML parser.
pkgs_build="build-essential cmake pkg-config libzstd-dev liblzma-dev libssl-dev libgtest-dev libgumbo-dev libmd4c-dev libyaml-dev libxapian-dev libfcgi-dev lld libxml2-dev"
# libmd4c-html0-dev: the reference rendering (md-reference) notes are compared with.
pkgs_test="$pkgs_build lighttpd lighttpd-mod-deflate nginx fcgiwrap spawn-fcgi apache2 libapache2-mod-fcgid curl python3 binutils chromium libmd4c-html0-dev"
pkgs_serve="$pkgs_build lighttpd lighttpd-mod-deflate"
pkgs_bench="$pkgs_build lighttpd lighttpd-mod-deflate wrk hyperfine strace valgrind heaptrack libbenchmark-dev python3"
pkgs_fuzz="$pkgs_build clang libclang-rt-dev"
# Developer conveniences: a compiler cache shared by several checkouts of the tree.
pkgs_dev="ccache"
# Real content nobody here wrote, for trying the product by hand: HTML documentation sets and
# folders of Markdown (see docs/).
pkgs_trial="python3.11-doc cmake-doc debian-reference-en nodejs-doc cppreference-doc-en-html"

want=""
[ $# -eq 0 ] && set -- build
for set_name in "$@"; do
    case "$set_name" in
        build) want="$want $pkgs_build" ;;
        test)  want="$want $pkgs_test" ;;
        serve) want="$want $pkgs_serve" ;;
        bench) want="$want $pkgs_bench" ;;
        fuzz)  want="$want $pkgs_fuzz" ;;
        dev)   want="$want $pkgs_dev" ;;
        trial) want="$want $pkgs_trial" ;;
        *) echo "install-deps: unknown set '$set_name'" >&2; exit 2 ;;
    esac
done

missing=""
for p in $want; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        case " $missing " in *" $p "*) ;; *) missing="$missing $p" ;; esac
    fi
done

[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "install-deps: installing$missing" >&2
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >&2
