#!/usr/bin/env python3
"""Writes the local Bridge stand-in's messages as OUTDIR/NNN.eml (CRLF), in the order they are saved.

Usage: make_bridge_seed.py OUTDIR

25 messages, UIDs 1 to 25. Messages 1 to 8 cover what the Bridge engine must read:
  1  a nameless PDF part
  2  two nameless parts with equal bytes
  3  an HTML-only message with script, style, br, p, div and li
  4  a Subject in a charset nobody knows; a From in raw Windows-1252 bytes
  5  names with "/", ":", "?", a control character, and " .rapport. " (a PDF)
  6  a name made of a plain run and an RFC 2047 word
  7  a forwarded message/rfc822 holding its own attachment
  8  an attachment part with an empty body, beside a real one
The rest are plain letters, every other one with a named PDF.
"""
import base64
import os
import sys
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_imap_seed import make_pdf  # noqa: E402


def b64(data):
    return "\n".join(textwrap.wrap(base64.b64encode(data).decode(), 76))


def header(sender, subject, day, number):
    return (f"From: {sender}\nTo: avocat@example.test\nSubject: {subject}\nDate: {day}\n"
            f"Message-ID: <bridge-{number:03d}@example.test>\nMIME-Version: 1.0\n")


def multipart(head, boundary, parts):
    body = "".join(f"--{boundary}\n{part}\n" for part in parts)
    return (head + f'Content-Type: multipart/mixed; boundary="{boundary}"\n\n' + body + f"--{boundary}--\n").encode()


TEXT = "Content-Type: text/plain; charset=utf-8\n\nVoir pièce jointe.\n"


def attachment(content_type, data, disposition="attachment"):
    return (f"Content-Type: {content_type}\nContent-Disposition: {disposition}\n"
            f"Content-Transfer-Encoding: base64\n\n{b64(data)}\n")


def special_messages():
    day = "Tue, 01 Dec 2026 10:00:00 +0100"
    m1 = multipart(header("Greffe <greffe@example.test>", "PDF sans nom", day, 1), "a1",
                   [TEXT, attachment("application/pdf", make_pdf("sans nom"))])
    same = b"octets identiques"
    m2 = multipart(header("Greffe <greffe@example.test>", "Deux pieces egales", day, 2), "a2",
                   [TEXT, attachment("application/octet-stream", same), attachment("application/octet-stream", same)])
    html = ("<html><head><style>p { color: red; }</style><script>alert('x');</script></head><body>"
            "<p>Premier paragraphe.</p><p>Second&nbsp;paragraphe &amp; suite.</p>"
            "<div>Bloc</div><ul><li>un</li><li>deux</li></ul>ligne<br/>suivante</body></html>")
    m3 = (header("Cabinet <cabinet@example.test>", "Lettre HTML", day, 3) +
          f"Content-Type: text/html; charset=utf-8\n\n{html}\n").encode()
    # The From header's bytes are Windows-1252, sent without any encoding.
    head4 = header("Relevé d'Étude <etude@example.test>", "=?x-zorva-inconnu?Q?D=E9cision?=", day, 4)
    m4 = multipart(head4, "a4", [TEXT, attachment('application/pdf; name="decision.pdf"', make_pdf("decision"))])
    m4 = m4.replace("Relevé d'Étude".encode(), "Relevé d'Étude".encode("cp1252"), 1)
    m5 = multipart(header("Huissier <huissier@example.test>", "Noms difficiles", day, 5), "a5", [
        TEXT,
        attachment("application/pdf", make_pdf("slash"), 'attachment; filename="dossier/acte:final?.pdf"'),
        attachment("text/plain", b"controle", 'attachment; filename="note\x07interne.txt"'),
        attachment("application/pdf", make_pdf("rapport"), 'attachment; filename=" .rapport. "'),
    ])
    m6 = multipart(header("Client <client@example.test>", "Nom encode", day, 6), "a6", [
        TEXT,
        attachment('application/pdf; name="conclusions =?utf-8?Q?=C3=A9t=C3=A9?=.pdf"', make_pdf("conclusions")),
    ])
    inner = (header("Autre <autre@example.test>", "contrat", day, 70) +
             'Content-Type: multipart/mixed; boundary="in7"\n\n--in7\n' + TEXT + "\n--in7\n" +
             attachment('application/pdf; name="contrat.pdf"', make_pdf("contrat"),
                        'attachment; filename="contrat.pdf"') + "\n--in7--\n")
    m7 = multipart(header("Client <client@example.test>", "TR: contrat", day, 7), "a7",
                   [TEXT, "Content-Type: message/rfc822\n\n" + inner])
    m8 = multipart(header("Notaire <notaire@example.test>", "Piece vide", day, 8), "a8", [
        TEXT,
        'Content-Type: application/pdf\nContent-Disposition: attachment; filename="vide.pdf"\n'
        "Content-Transfer-Encoding: base64\n\n",
        attachment("application/pdf", make_pdf("acte"), 'attachment; filename="acte.pdf"'),
    ])
    return [m1, m2, m3, m4, m5, m6, m7, m8]


def letter(number):
    head = header(f"Correspondant {number} <correspondant{number}@example.test>", f"Courrier {number}",
                  f"Tue, 08 Dec 2026 {number % 24:02d}:00:00 +0100", number)
    if number % 2:
        return (head + f"Content-Type: text/plain; charset=us-ascii\n\nCourrier numero {number}.\n").encode()
    return multipart(head, f"k{number}", [
        f"Content-Type: text/plain; charset=us-ascii\n\nCourrier numero {number}.\n",
        attachment(f'application/pdf; name="piece-{number}.pdf"', make_pdf(f"piece {number}"),
                   f'attachment; filename="piece-{number}.pdf"'),
    ])


def main():
    out_dir = sys.argv[1]
    messages = special_messages() + [letter(n) for n in range(9, 26)]
    os.makedirs(out_dir, exist_ok=True)
    for number, data in enumerate(messages, 1):
        with open(os.path.join(out_dir, f"{number:03d}.eml"), "wb") as handle:
            handle.write(data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))


main()
