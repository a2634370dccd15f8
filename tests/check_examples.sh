#!/bin/sh
# Runs the example programs download.exe and upload.exe under Wine against
# the loopback test server and checks what they print, write and send.
#   check_examples.sh WINE_RUN PREFIX BIN_DIR SERVER_STATE WORK_DIR
set -eu
wine_run=$1 prefix=$2 bin=$3 state=$4 work=$5

rm -rf "$work"
mkdir -p "$work"
port=$(sed -n 's/^plain=//p' "$state/ports")
closed=$(sed -n 's/^closed=//p' "$state/ports")
[ -n "$port" ] && [ -n "$closed" ] || { echo "check_examples: no server ports in $state" >&2; exit 1; }
base=http://127.0.0.1:$port
# Wine's drive Z: is the root of the host's file system.
win() { printf 'Z:%s' "$1" | tr '/' '\\'; }
fail() { echo "check_examples: $*" >&2; exit 1; }
run() {  # run NAME.exe ARGS...: stdout to $work/out, stderr to $work/err, status in $rc
  exe=$1
  shift
  rc=0
  "$wine_run" --prefix "$prefix" "$bin/$exe" "$@" >"$work/out" 2>"$work/err" || rc=$?
  tr -d '\r' <"$work/out" >"$work/out.txt"
  tr -d '\r' <"$work/err" >"$work/err.txt"
}
# fetch PATH: the body of the server's answer to a GET of PATH (the test's own client).
fetch() {
  python3 -c 'import sys, urllib.request
import urllib.error
try:
    body = urllib.request.urlopen(sys.argv[1]).read()
except urllib.error.HTTPError as e:
    body = e.read()
sys.stdout.write(body.decode("utf-8"))' "$base$1"
}

# download.exe: status line, size and time, and the body's exact bytes.
run download.exe "$base/body/100000" "$(win "$work/body.bin")"
[ "$rc" = 0 ] || fail "download exited with $rc: $(cat "$work/err.txt")"
sed -n 1,2p "$work/out.txt" >"$work/head.txt"
printf 'status: HTTP/1.0 200 OK\nsize: 100000 bytes\n' | cmp -s - "$work/head.txt" \
  || fail "download printed: $(cat "$work/out.txt")"
grep -Eqx 'time: [0-9]+\.[0-9]{3} s' "$work/out.txt" || fail "no time line: $(cat "$work/out.txt")"
python3 -c 'import sys
want = bytes((i * 31 + 7) & 0xFF for i in range(100000))
sys.exit(0 if open(sys.argv[1], "rb").read() == want else 1)' "$work/body.bin" \
  || fail "the downloaded file differs from the body sent"

# A refused connection: status 1 with the error code, no file.
run download.exe "http://127.0.0.1:$closed/x" "$(win "$work/refused.bin")"
[ "$rc" = 1 ] || fail "download from a closed port exited with $rc"
grep -q '^download failed: error 12029' "$work/err.txt" || fail "refused: $(cat "$work/err.txt")"
[ ! -e "$work/refused.bin" ] || fail "a failed download wrote its file"

# A body cut short of its Content-Length, and a server that closes without
# answering: status 1 with the recorded error, no file.
for case in "cut/100000/5000 12030" "silent 12152"; do
  set -- $case
  run download.exe "$base/$1" "$(win "$work/bad.bin")"
  [ "$rc" = 1 ] || fail "download of /$1 exited with $rc"
  grep -q "^download failed: error $2" "$work/err.txt" || fail "/$1: $(cat "$work/err.txt")"
  [ ! -e "$work/bad.bin" ] || fail "the failed download of /$1 wrote its file"
done

# upload.exe: two files in one multipart POST, logged into --log-dir.
printf 'hello\r\n' >"$work/a.txt"
printf '\001\002\377' >"$work/b.bin"
run upload.exe --log-dir "$(win "$work/logs")" "$base/r/upload-ok" \
  "$(win "$work/a.txt")" "$(win "$work/b.bin")"
[ "$rc" = 0 ] || fail "upload exited with $rc: $(cat "$work/err.txt")"
# The day's file of the program: upload.exe_<year>-<mm>-<dd>.log.
name=$(sed -n 's/^log: .*\\//p' "$work/out.txt")
echo "$name" | grep -Eqx 'upload\.exe_[0-9]{4}-[0-9]{2}-[0-9]{2}\.log' || fail "log file name: $name"
log=$work/logs/$name
printf 'status: HTTP/1.0 200 OK\nlog: %s\n' "$(win "$log")" | cmp -s - "$work/out.txt" \
  || fail "upload printed: $(cat "$work/out.txt")"
fetch /__mp/upload-ok >"$work/parts.txt"
printf 'multipart parts=3 defects=0\ncount\t-\ttext/plain\t32\nfile1\ta.txt\t%s\t68656c6c6f0d0a\nfile2\tb.bin\t%s\t0102ff\n' \
  "$(sed -n 3p "$work/parts.txt" | cut -f3)" "$(sed -n 4p "$work/parts.txt" | cut -f3)" \
  | cmp -s - "$work/parts.txt" || fail "the server received: $(cat "$work/parts.txt")"
tr -d '\r' <"$log" >"$work/log.txt"
for record in \
  "upload.exe> TRACE>> upload of 2 file(s) to $base/r/upload-ok" \
  "upload.exe> DEBUG>>file1 = $(win "$work/a.txt") (7 bytes)" \
  "upload.exe> DEBUG>>file2 = $(win "$work/b.bin") (3 bytes)" \
  "upload.exe> TRACE>> sent; answer: HTTP/1.0 200 OK, 12 bytes"; do
  grep -qF "] $record" "$work/log.txt" || fail "no record \"$record\" in: $(cat "$work/log.txt")"
done

# A file that cannot be opened: status 2, an ERROR record, nothing sent.
run upload.exe --log-dir "$(win "$work/logs")" "$base/r/upload-missing" \
  "$(win "$work/a.txt")" "$(win "$work/missing.txt")"
[ "$rc" = 2 ] || fail "upload of a missing file exited with $rc"
tr -d '\r' <"$log" >"$work/log.txt"
grep -qF "upload.exe> ERROR>> cannot open $(win "$work/missing.txt") (error 2): nothing sent" \
  "$work/log.txt" || fail "no ERROR record for the missing file: $(cat "$work/log.txt")"
[ "$(fetch /__raw/upload-missing)" = "no such record" ] || fail "a request was sent anyway"
echo "check_examples: download.exe and upload.exe work against the loopback server"
