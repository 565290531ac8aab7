#!/usr/bin/python3
"""Opens the protected query text that Parvel appends to its push-message request.

The text is "mcontext=<hex>&sign=<hex>". The sign is the SHA-256 digest, in lowercase hex, of
the mcontext hex text itself. The mcontext hex decodes to base64 text, which decodes to
"key=<hex>&text=<hex>": the 16-byte AES key encrypted with the service's RSA public key
(PKCS#1 v1.5), and the request envelope encrypted with that key under AES-128-ECB with PKCS#7
padding. An empty text hex stands for an empty envelope.

Library use:   open_protected_query(query_text, private_key_pem) -> {"envelope": bytes, "key": bytes}
               raises ValueError(reason) on any mismatch.
Command line:  python3 protected_query.py PRIVATE_KEY_PEM < query_text
               prints {"envelope_b64": ..., "ok": true} or {"ok": false, "reason": ...}.
               The symmetric key is never printed.
"""

import base64
import binascii
import hashlib
import hmac
import json
import re
import sys

from cryptography.hazmat.primitives import padding as sym_padding
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding as asym_padding
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

AES_KEY_BYTES = 16

_LOWER_HEX = re.compile(r"(?:[0-9a-f]{2})*")
_QUERY = re.compile(r"mcontext=([^&]*)&sign=([^&]*)")
_PAYLOAD = re.compile(r"key=([^&]*)&text=([^&]*)")


def _decode_hex(text, what):
    if not _LOWER_HEX.fullmatch(text):
        raise ValueError(f"{what} is not even-length lowercase hex")
    return binascii.unhexlify(text)


def _load_private_key(private_key_pem):
    try:
        key = serialization.load_pem_private_key(private_key_pem, password=None)
    except (ValueError, TypeError) as error:
        raise ValueError(f"private key cannot be read: {error}") from None
    if not isinstance(key, rsa.RSAPrivateKey):
        raise ValueError("private key is not an RSA key")
    return key


def open_protected_query(query_text, private_key_pem):
    """Checks and decrypts one protected query text; see the module's description."""
    if not isinstance(query_text, str):
        raise ValueError("query text must be a str")
    match = _QUERY.fullmatch(query_text)
    if not match:
        raise ValueError("query text is not mcontext=<hex>&sign=<hex>")
    context_hex, sign_hex = match.group(1), match.group(2)
    if not context_hex:
        raise ValueError("mcontext is empty")
    if len(sign_hex) != 64 or not _LOWER_HEX.fullmatch(sign_hex):
        raise ValueError("sign is not 64 lowercase hex characters")
    expected_sign = hashlib.sha256(context_hex.encode("ascii")).hexdigest()
    if not hmac.compare_digest(expected_sign, sign_hex):
        raise ValueError("sign does not match mcontext")

    base64_text = _decode_hex(context_hex, "mcontext")
    try:
        payload_bytes = base64.b64decode(base64_text, validate=True)
    except binascii.Error:
        raise ValueError("mcontext does not hold base64 text") from None
    if len(base64_text) != 4 * ((len(payload_bytes) + 2) // 3):
        raise ValueError("mcontext base64 length does not fit its payload")
    try:
        payload = payload_bytes.decode("ascii")
    except UnicodeDecodeError:
        raise ValueError("payload is not ASCII") from None
    match = _PAYLOAD.fullmatch(payload)
    if not match:
        raise ValueError("payload is not key=<hex>&text=<hex>")
    key_cipher = _decode_hex(match.group(1), "key")
    text_cipher = _decode_hex(match.group(2), "text")

    private_key = _load_private_key(private_key_pem)
    if len(key_cipher) != private_key.key_size // 8 + (1 if private_key.key_size % 8 else 0):
        raise ValueError("encrypted key does not have the modulus size")
    try:
        key = private_key.decrypt(key_cipher, asym_padding.PKCS1v15())
    except ValueError:
        raise ValueError("encrypted key cannot be decrypted") from None
    if len(key) != AES_KEY_BYTES:
        raise ValueError(f"decrypted key is {len(key)} bytes, not {AES_KEY_BYTES}")

    if not text_cipher:
        return {"envelope": b"", "key": key}
    if len(text_cipher) % 16:
        raise ValueError("encrypted text is not a whole number of blocks")
    decryptor = Cipher(algorithms.AES(key), modes.ECB()).decryptor()
    padded = decryptor.update(text_cipher) + decryptor.finalize()
    unpadder = sym_padding.PKCS7(128).unpadder()
    try:
        envelope = unpadder.update(padded) + unpadder.finalize()
    except ValueError:
        raise ValueError("encrypted text has bad padding") from None
    return {"envelope": envelope, "key": key}


def main(argv):
    if len(argv) != 2:
        print(json.dumps({"ok": False, "reason": "usage: protected_query.py PRIVATE_KEY_PEM"}))
        return 2
    try:
        with open(argv[1], "rb") as key_file:
            private_key_pem = key_file.read()
    except OSError as error:
        print(json.dumps({"ok": False, "reason": f"private key file: {error.strerror}"}))
        return 1
    query_text = sys.stdin.read().strip()
    try:
        result = open_protected_query(query_text, private_key_pem)
    except ValueError as error:
        print(json.dumps({"ok": False, "reason": str(error)}))
        return 1
    print(json.dumps({"envelope_b64": base64.b64encode(result["envelope"]).decode("ascii"),
                      "ok": True}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
