#!/usr/bin/env python3
"""Comparator for bench_imap_listing: the same listing sequence with Python's imaplib.

Usage: imap_listing_imaplib.py HOST PORT CAFILE USER PASSWORD COUNT ITERATIONS
Over implicit TLS (CA and host name verified): sign in (AUTHENTICATE PLAIN, since imaplib's
LOGIN cannot carry a non-ASCII password), EXAMINE INBOX, UID SEARCH ALL, the COUNT newest
UIDs fetched ten per UID FETCH with the lightweight item list, CLOSE, LOGOUT.
Prints the seconds of each listing on one line, then those of its FETCH phase alone on an open
session on a second line; then the same two lines in this process's CPU seconds.
"""
import imaplib
import re
import ssl
import sys
import time

LIGHTWEIGHT_FETCH = "(UID INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (FROM DATE SUBJECT)])"
MESSAGE_START = re.compile(rb"^\d+ \(")
host, port, cafile, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
count, iterations = int(sys.argv[6]), int(sys.argv[7])
context = ssl.create_default_context(cafile=cafile)


def open_session():
    connection = imaplib.IMAP4_SSL(host, port, ssl_context=context)
    connection.authenticate("PLAIN", lambda _: b"\0" + user.encode() + b"\0" + password.encode())
    connection.select("INBOX", readonly=True)
    return connection


def fetch_all(connection):
    status, data = connection.uid("SEARCH", "ALL")
    assert status == "OK"
    uids = sorted((int(uid) for uid in data[0].split()), reverse=True)[:count]
    messages = 0
    for start in range(0, len(uids), 10):
        status, data = connection.uid("FETCH", ",".join(str(uid) for uid in uids[start:start + 10]), LIGHTWEIGHT_FETCH)
        assert status == "OK"
        # A response carrying literals inside its structure comes in several tuples: count
        # the ones that open a message response.
        messages += sum(1 for item in data if isinstance(item, tuple) and MESSAGE_START.match(item[0]))
    return messages


def listing():
    connection = open_session()
    messages = fetch_all(connection)
    connection.close()
    connection.logout()
    return messages


def timed(function, *arguments):
    """Wall and CPU seconds of one call."""
    started, started_cpu = time.perf_counter(), time.process_time()
    function(*arguments)
    return time.perf_counter() - started, time.process_time() - started_cpu


def line(values):
    return " ".join(f"{value:.6f}" for value in values)


assert listing() == count
listings = [timed(listing) for _ in range(iterations)]
session = open_session()
fetches = [timed(fetch_all, session) for _ in range(iterations)]
session.logout()
for column in (0, 1):
    print(line(wall_cpu[column] for wall_cpu in listings))
    print(line(wall_cpu[column] for wall_cpu in fetches))
