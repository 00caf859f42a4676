#pragma once
// The history of filed and ignored pieces: here, the source block that an ignored entry keeps
// of the mail its attachment came from.

#include "record_fields.h"

#include <QString>

#include <boost/json/object.hpp>

#include <optional>

namespace history_model {

// None unless the attachment has both a message id and an attachment id. The from name is the
// given one, else the sender's own name; the address the given sender, else its `from_email`.
std::optional<boost::json::object> ignored_source_snapshot_from_attachment_v0(
    const record_fields::RecordFields& attachment, const QString& sender = {}, const QString& from_name = {});

}  // namespace history_model
