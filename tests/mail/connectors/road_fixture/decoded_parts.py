"""Prints, for each message file given, one line per leaf part: the file's position (from 0),
a space, and the SHA-256 of the part's payload as Python's email package decodes it."""
import email
import email.policy
import hashlib
import sys

for position, path in enumerate(sys.argv[1:]):
    with open(path, "rb") as handle:
        message = email.message_from_binary_file(handle, policy=email.policy.compat32)
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True)
        if payload:
            print(position, hashlib.sha256(payload).hexdigest())
