#!/usr/bin/env bash
# Makes the keys and certificates that the local push and upload service and its clients use in
# tests, in DIR (created when missing):
#   ca.pem, ca.key                   test certificate authority
#   server.pem, server.key           server certificate for localhost and 127.0.0.1, signed by it
#   wrong-host.pem, wrong-host.key   signed by it too, but for another host name only
#   other-ca.pem, other-ca.key       an unrelated authority (for "unknown CA" cases)
#   rsa-private.pem                  RSA-1024 key pair that opens protected query texts,
#   rsa_public_key.pem               with its public half (SubjectPublicKeyInfo PEM)
# Nothing here is a secret worth keeping: every run makes fresh keys, for tests only.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077

make_ca() {  # name, subject
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$1.key" -out "$1.pem" -days 30 -subj "$2" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

make_ca ca "/CN=Quillo companions test CA"
make_ca other-ca "/CN=Unrelated test CA"

make_server() {  # name, common name, subjectAltName
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
  cat > "$1.ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$3
EXT
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out "$1.pem" -days 30 -extfile "$1.ext" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

make_server server localhost "DNS:localhost,IP:127.0.0.1"
make_server wrong-host elsewhere.invalid "DNS:elsewhere.invalid"
rm -f ca.srl

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa-private.pem 2>/dev/null
openssl pkey -in rsa-private.pem -pubout -out rsa_public_key.pem 2>/dev/null

# Certificates and public keys are for everyone to read.
chmod 644 ca.pem other-ca.pem server.pem wrong-host.pem rsa_public_key.pem
