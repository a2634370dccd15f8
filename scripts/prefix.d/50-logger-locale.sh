#!/bin/sh
# The logger's code-page test runs Wine under LC_ALL=zh_CN.UTF-8, which gives
# the ANSI code page 936. The locale is generated into the build tree (found
# there through LOCPATH), so the system's locale set stays as it is.
set -e
locdir="$WINEPREFIX/../locale"
[ -d "$locdir/zh_CN.UTF-8" ] && exit 0
mkdir -p "$locdir"
localedef -i zh_CN -f UTF-8 "$locdir/zh_CN.UTF-8" || true
[ -d "$locdir/zh_CN.UTF-8" ] || echo "logger locale: zh_CN.UTF-8 could not be generated" >&2
