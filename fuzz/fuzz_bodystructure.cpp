// libFuzzer target: one FETCH response (its text, then optional literals after "{n}" markers)
// through the BODYSTRUCTURE extraction, parser and attachment analysis.
#include "mail/connectors/imap/imap_engine.h"

#include <cstddef>
#include <cstdint>

namespace {

// The input split the way the client hands a response over: text pieces, each but the last
// ending with a "{n}" marker, and the n bytes after it as that marker's literal.
imap_client::UntaggedResponse response_of(const QByteArray& input) {
  imap_client::UntaggedResponse response;
  qsizetype position = 0;
  while (true) {
    const qsizetype close = input.indexOf("}\r\n", position);
    const qsizetype open = close < 0 ? -1 : input.lastIndexOf('{', close);
    bool ok = false;
    const qint64 size = open < position ? -1 : input.mid(open + 1, close - open - 1).toLongLong(&ok);
    if (!ok || size < 0 || close + 3 + size > input.size()) {
      response.segments.append(input.mid(position));
      return response;
    }
    response.segments.append(input.mid(position, close + 1 - position));
    response.literals.append(input.mid(close + 3, size));
    position = close + 3 + size;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const imap_client::UntaggedResponse response = response_of(input);
  const std::optional<imap_generic::ImapValue> structure = imap_generic::extract_bodystructure_from_fetch_part(response);
  if (structure) {
    const auto attachments = imap_generic::attachments_from_bodystructure(*structure, QStringLiteral("1"));
    imap_generic::log_bodystructure_diag(QStringLiteral("1"), structure, attachments);
    for (const auto& attachment : attachments) imap_generic::decode_mime_header(attachment.filename.toUtf8());
  }
  imap_generic::format_internaldate(response.text());
  return 0;
}
