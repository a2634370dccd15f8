#!/bin/sh
# The logger's default directory is d:\kora_log\: map drive d: of the test
# prefix to a folder beside the prefix, inside the build tree.
set -e
ddrive="$WINEPREFIX/../ddrive"
mkdir -p "$ddrive"
ddrive=$(cd "$ddrive" && pwd)
mkdir -p "$WINEPREFIX/dosdevices"
ln -sfn "$ddrive" "$WINEPREFIX/dosdevices/d:"
