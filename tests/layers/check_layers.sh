#!/bin/sh
# check_layers.sh — fails when a source file includes a header of a layer above its own, or a
# sibling it must not know. Layers from the ground up: platform/ and base/, then archive/ and
# notes/ (siblings), then web/, then app/. tools/ (the archive writer) sits beside the engine and
# may use base/, platform/, the archive reader (to read back what it wrote) and the notes unit (to
# render a vault it packs), never web/ or app/.
# Usage: check_layers.sh SOURCE_DIR
set -u
root=${1:?usage: check_layers.sh SOURCE_DIR}
status=0

# folder | folders its files must not include from
while IFS='|' read -r folder forbidden; do
    [ -d "$root/$folder" ] || continue
    for above in $forbidden; do
        hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"$above/" "$root/$folder" \
               --include='*.h' --include='*.cpp' --include='*.c' || true)
        if [ -n "$hits" ]; then
            echo "$folder/ must not include $above/:"
            echo "$hits"
            status=1
        fi
    done
done <<'TABLE'
platform|base archive notes web app tools
base|platform archive notes web app tools
archive|notes web app tools
notes|archive web app tools
web|app tools
tools|web app
TABLE

[ $status -eq 0 ] && echo "every include points down"
exit $status
