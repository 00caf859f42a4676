#include "history_model.h"

#include "attachment_records.h"

namespace history_model {

std::optional<boost::json::object> ignored_source_snapshot_from_attachment_v0(
    const record_fields::RecordFields& attachment, const QString& sender, const QString& from_name) {
  const QString message_id = attachment.text("message_id");
  const QString attachment_id = attachment.text("attachment_id");
  if (message_id.isEmpty() || attachment_id.isEmpty()) return std::nullopt;
  QString filename = attachment.text("filename");
  QString extension = attachment.text("extension");
  if (extension.isEmpty()) extension = attachment.text("file_ext");
  while (extension.startsWith(QLatin1Char('.'))) extension.remove(0, 1);
  const QString full_name = attachment.text("full_name");
  if (filename.isEmpty() && !full_name.isEmpty()) {
    const qsizetype dot = full_name.lastIndexOf(QLatin1Char('.'));
    filename = dot < 0 ? full_name : full_name.left(dot);
    extension = dot < 0 ? QString() : full_name.mid(dot + 1);
  }
  const QString name =
      from_name.isEmpty() ? attachment_records::sender_from_name_for_history_v0(&attachment, sender) : from_name;
  QString subject = attachment.text("mail_subject");
  if (subject.isEmpty()) subject = attachment.text("subject");
  const QString address = sender.isEmpty() ? attachment.text("from_email") : sender;
  return boost::json::object{{"provider", attachment.text("provider").toStdString()},
                             {"mailbox", attachment.text("mailbox").toStdString()},
                             {"message_id", message_id.toStdString()},
                             {"attachment_id", attachment_id.toStdString()},
                             {"subject", subject.toStdString()},
                             {"filename", filename.toStdString()},
                             {"file_ext", extension.toStdString()},
                             {"from_name", name.toStdString()},
                             {"from_email", address.toStdString()}};
}

}  // namespace history_model
