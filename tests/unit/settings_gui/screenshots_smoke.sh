#!/bin/sh
# The whole window program, started as users start it (the store, the main
# window, the wizard with the system pinger), saving its pictures offscreen:
# every picture scripts/screenshots promises must come out non-empty.
set -eu
PROGRAM="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT INT TERM
TERAL_SETTINGS_STORE="$WORK/settings-store.ini" QT_QPA_PLATFORM=offscreen \
    XDG_RUNTIME_DIR="$WORK" "$PROGRAM" --screenshots "$WORK/png" >"$WORK/out.txt"
for name in main_window welcome_dialog options_dialog ip_edit_dialog wizard_1_welcome wizard_2_type wizard_3_ethernet \
    wizard_4_ethernet_virtual wizard_5_ethernet_physical wizard_6_rpi ping_window; do
    if [ ! -s "$WORK/png/$name.png" ]; then
        echo "missing picture: $name.png" >&2
        cat "$WORK/out.txt" >&2
        exit 1
    fi
done
# The store was made as on a first start.
grep -q '^\[SOFTWARE\\PEXAM\\TERAL\\RS\\PORT4\]' "$WORK/settings-store.ini"
echo "all pictures saved"
