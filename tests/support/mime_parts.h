#pragma once
// Pieces of the test mails the IMAP suites add to the private Dovecot.

#include <QByteArray>

namespace mime_parts {

// Every line ending as CRLF, as a mailbox stores it.
inline QByteArray crlf(QByteArray text) { return text.replace("\r\n", "\n").replace("\n", "\r\n"); }

// One attachment of a multipart body with the boundary "P", base64 in lines of 76 characters.
inline QByteArray attachment_part(const QByteArray& type, const QByteArray& name, const QByteArray& content) {
  QByteArray encoded = content.toBase64();
  for (qsizetype at = 76; at < encoded.size(); at += 77) encoded.insert(at, '\n');
  return "--P\nContent-Type: " + type + "; name=\"" + name + "\"\nContent-Disposition: attachment; filename=\"" + name +
         "\"\nContent-Transfer-Encoding: base64\n\n" + encoded + "\n";
}

}  // namespace mime_parts
