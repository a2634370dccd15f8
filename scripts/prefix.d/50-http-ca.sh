#!/bin/sh
# HTTP client tests: a certificate authority of this build tree's own, trusted
# by this Wine prefix only, and the registry values the tests read.
#   - KORA_HTTP_CERTS (default: the prefix's parent/httpcerts) receives ca.pem,
#     server.pem/.key (localhost and 127.0.0.1, signed by ca.pem) and a
#     rogue authority with rogue-server.pem/.key that nobody trusts. The test
#     server serves TLS with these files.
#   - The authority goes into the prefix's Root store (registry blob under
#     HKLM\Software\Microsoft\SystemCertificates\Root\Certificates\<SHA1>).
#   - Revocation checking is turned off in the prefix's Internet settings:
#     the machine is offline and the test certificates name no revocation list.
#   - A media type for the extension .kupload under HKEY_CLASSES_ROOT, and
#     image/jpeg for .jpg, for the multipart upload tests.
# Runs again harmlessly; touches nothing outside the prefix and that folder.
set -eu
: "${WINEPREFIX:?}"
certs=${KORA_HTTP_CERTS:-$(dirname "$WINEPREFIX")/httpcerts}
mkdir -p "$certs"
cd "$certs"

mkcert() {  # mkcert NAME CA-NAME SUBJECT
  [ -f "$1.pem" ] && return 0
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -subj "/CN=$3" \
    -out "$1.csr" 2>/dev/null
  cat > "$1.ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
EXT
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
    -days 3650 -sha256 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
mkca() {  # mkca NAME SUBJECT
  [ -f "$1.pem" ] && return 0
  openssl req -x509 -new -newkey rsa:2048 -nodes -keyout "$1.key" -subj "/CN=$2" \
    -days 3650 -sha256 \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$1.pem" 2>/dev/null
}
mkca ca "korautils test authority"
mkcert server ca localhost
mkca rogue-ca "korautils untrusted authority"
mkcert rogue-server rogue-ca localhost

# The registry file: the certificate as a serialised property list (property
# 32 = the encoded certificate).
python3 - "$certs/ca.pem" "$certs/http-test.reg" <<'PY'
import base64, hashlib, struct, sys
pem = open(sys.argv[1]).read()
der = base64.b64decode("".join(l for l in pem.splitlines() if l and not l.startswith("-----")))
sha1 = hashlib.sha1(der).hexdigest().upper()
blob = struct.pack("<III", 32, 1, len(der)) + der
def hexlines(b):
    return ",\\\n  ".join(",".join("%02x" % c for c in b[i:i + 24]) for i in range(0, len(b), 24))
reg = ["REGEDIT4", "",
       "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]" % sha1,
       '"Blob"=hex:' + hexlines(blob), "",
       "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]",
       '"CertificateRevocation"=dword:00000000', "",
       "[HKEY_CLASSES_ROOT\\.kupload]", '"Content Type"="application/x-kora-upload"', "",
       "[HKEY_CLASSES_ROOT\\.jpg]", '"Content Type"="image/jpeg"', ""]
open(sys.argv[2], "w", newline="\r\n").write("\n".join(reg))
PY

# Both registry views, so 32-bit and 64-bit programs of the prefix see it.
wine regedit /S "$(winepath -w "$certs/http-test.reg")" >/dev/null 2>&1 || true
if [ -f "$WINEPREFIX/drive_c/windows/syswow64/regedit.exe" ]; then
  wine "C:\\windows\\syswow64\\regedit.exe" /S "$(winepath -w "$certs/http-test.reg")" \
    >/dev/null 2>&1 || true
fi
echo 2 > "$WINEPREFIX/.kora-http-ca"  # version of this step
