#pragma once
// The end of an "ignore" whose content digest needed a download, run on the ignore worker: the
// ignored entry is written again with the digest downloaded once, the content rule stored, and
// the identical copies among the pieces the window holds (its `peers`) found and reported.
//
// A job is the window's map of the ignored piece (provider, mailbox, ids, sender, names, dates,
// sizes, scopes, digest) with `peers`, one map per scanned attachment it shows.

#include "tracking/attachment_records.h"
#include "tracking/content_digests.h"

#include <QList>
#include <QString>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <utility>

namespace ignore_content_rule_job {

// (message id, attachment id) of one piece.
using PieceIdentity = std::pair<QString, QString>;

struct IgnoreJobResult {
  QString message_id = {};
  QString attachment_id = {};
  QString sender = {};
  QString digest = {};  // the digest found, or empty
  bool content_rule_created = false;
  // The piece's own digest, else the one found; absent from the result of a job without piece.
  std::optional<QString> content_sha256 = std::nullopt;
  QList<PieceIdentity> ignored_identities = {};
};

// The scanned attachment of a job or peer map; none for anything else and for a map without
// message id or attachment id. An empty or unreadable date stays absent.
std::optional<attachment_records::ScannedAttachment> scanned_attachment_from_ignore_job_v0(
    const boost::json::value& job);

// Runs the job; downloads go through `fetch`. Errors go up.
IgnoreJobResult run_ignore_v2_content_rule_job_v0(
    const boost::json::object& job,
    const content_digests::AttachmentFetch& fetch = content_digests::fetch_to_preview_cache);

// The job as a failure hands it back: no digest, no rule, the error's text.
boost::json::object failed_ignore_job(const boost::json::object& job, const QString& error);

}  // namespace ignore_content_rule_job
