#!/usr/bin/env python3
"""Writes the test mailbox's messages as OUTDIR/NNN.eml (CRLF), in the order they are saved.

Usage: make_imap_seed.py OUTDIR [COUNT]   (COUNT >= 8, default 30)

Messages 1 to 8 cover the MIME cases the mail readers must handle; the rest are plain
letters, every other one with a PDF, so that the mailbox is large enough for paging.
  1  RFC 2047 subject in two charsets; a PDF whose "name" (RFC 2047) and disposition
     file name (RFC 2231 continuations, UTF-8) differ
  2  multipart/alternative body; a JPEG named only in RFC 2231 form (ISO-8859-1);
     an 8-bit text attachment
  3  forwarded message/rfc822 holding its own PDF, beside an outer PDF
  4  multipart/related with inline images: logo.png (listed), logo.svg and a nameless GIF
  5  raw 8-bit UTF-8 bytes in Subject and From, and in a file name
  6  attachments without any file name (octet-stream, a Word document)
  7  a single-part message: a bare PDF
  8  no Date header
"""
import base64
import os
import sys
import textwrap


def make_pdf(label):
    content = b"BT /F1 12 Tf 72 720 Td (" + label.encode() + b") Tj ET"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R"
        b" /Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def b64(data):
    return "\n".join(textwrap.wrap(base64.b64encode(data).decode(), 76))


PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")
GIF = base64.b64decode("R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==")
JPEG = bytes.fromhex("ffd8ffe000104a46494600010100000100010000ffd9")
SVG = b'<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>'


def header(sender, subject, day, message_id, date=True):
    lines = [f"From: {sender}", "To: avocat@example.test", f"Subject: {subject}"]
    if date:
        lines.append(f"Date: {day}")
    lines += [f"Message-ID: <{message_id}@example.test>", "MIME-Version: 1.0"]
    return "\n".join(lines) + "\n"


def special_messages():
    m1 = header("=?utf-8?Q?Ma=C3=AEtre_Lucie_Ferrand?= <lucie.ferrand@example.test>",
                "=?utf-8?B?UGnDqGNlcyBqb2ludGVzIDogY29uY2x1c2lvbnMgZA==?=\n =?iso-8859-1?Q?=E9finitives?=",
                "Tue, 01 Dec 2026 10:11:12 +0100", "seed-001") + f"""Content-Type: multipart/mixed; boundary="b1"

--b1
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: quoted-printable

Bonjour Ma=C3=AEtre, ci-joint les conclusions.
--b1
Content-Type: application/pdf; name="=?utf-8?Q?Conclusions_=C3=A9t=C3=A9.pdf?="
Content-Disposition: attachment;
 filename*0*=utf-8''Conclusions%20d%C3%A9finitives%20;
 filename*1*=%C3%A9t%C3%A9%20n%C2%B0%201.pdf
Content-Transfer-Encoding: base64

{b64(make_pdf("conclusions"))}
--b1--
"""
    m2 = header("Greffe <greffe@example.test>", "=?iso-8859-1?Q?Photo_du_proc=E8s-verbal?=",
                "Wed, 02 Dec 2026 09:00:00 +0100", "seed-002") + f"""Content-Type: multipart/mixed; boundary="c1"

--c1
Content-Type: multipart/alternative; boundary="c2"

--c2
Content-Type: text/plain; charset=us-ascii

Voir photo.
--c2
Content-Type: text/html; charset=us-ascii

<p>Voir photo.</p>
--c2--
--c1
Content-Type: image/jpeg
Content-Disposition: attachment; filename*=iso-8859-1''proc%E8s%20verbal.jpg
Content-Transfer-Encoding: base64

{b64(JPEG)}
--c1
Content-Type: text/plain; charset=utf-8; name="note.txt"
Content-Disposition: attachment; filename="note.txt"
Content-Transfer-Encoding: 8bit

Note accentuée : été.
--c1--
"""
    m3 = header("Client <client@example.test>", "TR: contrat", "Thu, 03 Dec 2026 18:30:00 +0100",
                "seed-003") + f"""Content-Type: multipart/mixed; boundary="d1"

--d1
Content-Type: text/plain; charset=utf-8

Message transféré.
--d1
Content-Type: message/rfc822

From: Autre <autre@example.test>
To: client@example.test
Subject: contrat
Date: Thu, 03 Dec 2026 18:00:00 +0100
Message-ID: <inner-003@example.test>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="e1"

--e1
Content-Type: text/plain; charset=us-ascii

Le contrat.
--e1
Content-Type: application/pdf; name="contrat.pdf"
Content-Disposition: attachment; filename="contrat.pdf"
Content-Transfer-Encoding: base64

{b64(make_pdf("contrat"))}
--e1--
--d1
Content-Type: application/pdf; name="bordereau.pdf"
Content-Disposition: attachment; filename="bordereau.pdf"
Content-Transfer-Encoding: base64

{b64(make_pdf("bordereau"))}
--d1--
"""
    m4 = header("Cabinet Roux <contact@cabinet-roux.example.test>", "Lettre avec logo",
                "Fri, 04 Dec 2026 08:15:00 +0100", "seed-004") + f"""Content-Type: multipart/related; boundary="f1"

--f1
Content-Type: text/html; charset=us-ascii

<p><img src="cid:logo1"><img src="cid:logo2"><img src="cid:pixel"></p>
--f1
Content-Type: image/png; name="logo.png"
Content-Disposition: inline; filename="logo.png"
Content-ID: <logo1>
Content-Transfer-Encoding: base64

{b64(PNG)}
--f1
Content-Type: image/svg+xml; name="logo.svg"
Content-Disposition: inline; filename="logo.svg"
Content-ID: <logo2>
Content-Transfer-Encoding: base64

{b64(SVG)}
--f1
Content-Type: image/gif
Content-Disposition: inline
Content-ID: <pixel>
Content-Transfer-Encoding: base64

{b64(GIF)}
--f1--
"""
    m5 = header("Étude Martin <etude.martin@example.test>", "Relevé d'audience n° 5",
                "Sat, 05 Dec 2026 11:00:00 +0100", "seed-005") + f"""Content-Type: multipart/mixed; boundary="g1"

--g1
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: 8bit

Relevé joint.
--g1
Content-Type: application/pdf; name="relevé brut.pdf"
Content-Disposition: attachment; filename="relevé brut.pdf"
Content-Transfer-Encoding: base64

{b64(make_pdf("releve"))}
--g1--
"""
    m6 = header("Huissier <huissier@example.test>", "Pièces sans nom",
                "Sun, 06 Dec 2026 12:00:00 +0100", "seed-006") + f"""Content-Type: multipart/mixed; boundary="h1"

--h1
Content-Type: text/plain; charset=us-ascii

Deux pieces sans nom.
--h1
Content-Type: application/octet-stream
Content-Transfer-Encoding: base64

{b64(b"donnees brutes")}
--h1
Content-Type: application/vnd.openxmlformats-officedocument.wordprocessingml.document
Content-Transfer-Encoding: base64

{b64(b"PK faux docx")}
--h1--
"""
    m7 = header("Notaire <notaire@example.test>", "Acte", "Mon, 07 Dec 2026 14:00:00 +0100",
                "seed-007") + f"""Content-Type: application/pdf; name="acte.pdf"
Content-Disposition: attachment; filename="acte.pdf"
Content-Transfer-Encoding: base64

{b64(make_pdf("acte"))}
"""
    m8 = header("Expert <expert@example.test>", "Sans date", "", "seed-008", date=False) + """Content-Type: text/plain; charset=us-ascii

Ce message n'a pas d'en-tete Date.
"""
    return [m1, m2, m3, m4, m5, m6, m7, m8]


def letter(number):
    head = header(f"Correspondant {number} <correspondant{number}@example.test>", f"Courrier {number}",
                  f"Tue, 08 Dec 2026 {number % 24:02d}:{number % 60:02d}:00 +0100", f"seed-{number:03d}")
    if number % 2:
        return head + f"Content-Type: text/plain; charset=us-ascii\n\nCourrier numero {number}.\n"
    return head + f"""Content-Type: multipart/mixed; boundary="k{number}"

--k{number}
Content-Type: text/plain; charset=us-ascii

Courrier numero {number}.
--k{number}
Content-Type: application/pdf; name="piece-{number}.pdf"
Content-Disposition: attachment; filename="piece-{number}.pdf"
Content-Transfer-Encoding: base64

{b64(make_pdf(f"piece {number}"))}
--k{number}--
"""


def main():
    out_dir = sys.argv[1]
    count = max(8, int(sys.argv[2]) if len(sys.argv) > 2 else 30)
    messages = special_messages() + [letter(n) for n in range(9, count + 1)]
    os.makedirs(out_dir, exist_ok=True)
    for number, text in enumerate(messages, 1):
        with open(os.path.join(out_dir, f"{number:03d}.eml"), "wb") as handle:
            handle.write(text.replace("\n", "\r\n").encode("utf-8"))


if __name__ == "__main__":
    main()
