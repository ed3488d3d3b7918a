#!/bin/sh
# Makes the certificates the tests serve the catalogue with, in DIR:
#   ca.pem, ca.key           a test CA
#   server.pem, server.key   a server certificate signed by it, for 127.0.0.1 and localhost
#   other-ca.pem             an unrelated CA, for the untrusted case
#   other-server.pem, .key   a certificate for the same names signed by the unrelated CA
# Usage: make_test_ca.sh DIR
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$1
mkdir -p "$dir"
cd "$dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/mosquen-ca.XXXXXX")
trap 'rm -rf "$work"' EXIT

ca() {  # name, key file, cert file
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
    -subj "/CN=$1" -keyout "$2" -out "$3" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

ca "mosquen test CA" ca.key ca.pem
ca "mosquen unrelated CA" "$work/other-ca.key" other-ca.pem

# Wine matches an address only against DNS names, so 127.0.0.1 is one of those too.
cat >"$work/server.ext" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1
EXT

server() {  # name, CA cert, CA key
  openssl req -new -newkey rsa:2048 -nodes -sha256 -subj "/CN=127.0.0.1" \
    -keyout "$1.key" -out "$work/$1.csr" 2>/dev/null
  openssl x509 -req -in "$work/$1.csr" -CA "$2" -CAkey "$3" -CAcreateserial \
    -CAserial "$work/$1.srl" -sha256 -days 3650 -extfile "$work/server.ext" \
    -out "$1.pem" 2>/dev/null
}

server server ca.pem ca.key
server other-server other-ca.pem "$work/other-ca.key"
