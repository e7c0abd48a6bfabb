#!/usr/bin/env python3
"""Makes an encrypted data-file container without any of the library's code, so that tests can check
the decoder against an independent encoder.

Key and IV come from the classic OpenSSL passphrase-to-key recurrence, written here with hashlib:
    D_0 = empty,  D_i = H^count(D_(i-1) || passphrase || salt),  key || iv = D_1 || D_2 || ...
where H^count hashes once and then rehashes the digest count - 1 times. The encryption itself is done by
the `openssl enc` command with the explicit key and IV (its own -pbkdf2/-iter derivation is a different
function and is not used).

    make_container.py --word Mlt --suffix 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 \
        --salt a1b2c3d4e5f60718 --text 'plaintext' [--digest sha256] [--cipher aes-256-cbc]

prints the key and IV in hexadecimal on standard error and the one-line base64 container on standard
output (without a line end).
"""
import argparse
import hashlib
import subprocess
import sys


def bytes_to_key(digest, passphrase, salt, count, key_length, iv_length):
    derived = b""
    block = b""
    while len(derived) < key_length + iv_length:
        block = hashlib.new(digest, block + passphrase + salt).digest()
        for _ in range(count - 1):
            block = hashlib.new(digest, block).digest()
        derived += block
    return derived[:key_length], derived[key_length:key_length + iv_length]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--word", required=True, help="kind word")
    parser.add_argument("--suffix", required=True, help="passphrase suffix")
    parser.add_argument("--salt", required=True, help="16 hexadecimal digits")
    parser.add_argument("--text", required=True, help="plaintext")
    parser.add_argument("--digest", default="sha256")
    parser.add_argument("--cipher", default="aes-256-cbc")
    parser.add_argument("--count", type=int, default=1000)
    args = parser.parse_args()

    salt = bytes.fromhex(args.salt)
    if len(salt) != 8:
        sys.exit("the salt is 8 bytes")
    key, iv = bytes_to_key(args.digest, (args.word + args.suffix).encode(), salt, args.count, 32, 16)
    print(f"key {key.hex()}\niv  {iv.hex()}", file=sys.stderr)
    result = subprocess.run(["openssl", "enc", "-" + args.cipher, "-e", "-K", key.hex(), "-iv", iv.hex(),
                             "-a", "-A"], input=args.text.encode(), capture_output=True, check=True)
    sys.stdout.write(result.stdout.decode().strip())


if __name__ == "__main__":
    main()
