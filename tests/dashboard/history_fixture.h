#pragma once
// What the history suites share: filed and ignored pieces written through the tracking core,
// their dates moved into the past, and what the page shows now.

#include "pieces_fixture.h"

#include "dashboard/widgets/history_widgets.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/ranged_state.h"

#include <QComboBox>
#include <QDir>
#include <QFile>

namespace history_fixture {

using namespace pieces_fixture;

inline const char* const DATE_FIELDS[] = {"ranged_at", "ignored_at", "handled_at", "created_at", "action_date",
                                          "mail_date", "received_at"};

// Files the piece into `folder` (the PDF written there when `write_pdf`); true when saved.
inline bool file_piece(ScannedAttachment item, const QString& folder, bool write_pdf = true) {
  QDir().mkpath(folder);
  const QString target = folder + QLatin1Char('/') + item.mail.filename + QStringLiteral(".pdf");
  if (write_pdf) {
    QFile pdf(target);
    if (!pdf.open(QIODevice::WriteOnly)) return false;
    pdf.write("%PDF-1.4\n");
  }
  return ranged_state::register_attachment_ranged_v0(
      attachment_records::fields_of(item),
      {.target_pdf_path = target, .final_pdf_name = item.mail.filename + QStringLiteral(".pdf"),
       .destination_folder = folder, .sender = item.mail.from_email});
}

inline void ignore_piece(ScannedAttachment item) {
  Attachment displayed = attachment_records::scanned_attachment_to_attachment(item);
  ignored_state::register_attachment_ignored_v0(displayed, {.sender = item.mail.from_email});
}

// Every date of the entries whose file name is `filename` set `days` days back (none: removed),
// written behind the store's back, the store's copies forgotten.
inline void date_entries(const QString& state_file, const QString& filename, std::optional<int> days) {
  boost::json::object document = tracking_fixture::stored_document(state_file);
  const QString when = QDateTime::currentDateTime().addDays(-days.value_or(0)).toString(Qt::ISODate);
  for (auto& member : document["items"].as_object()) {
    boost::json::object& entry = member.value().as_object();
    const boost::json::value* name = entry.if_contains("original_filename");
    const QString stored = name != nullptr && name->is_string() ? QString::fromUtf8(name->get_string().c_str()) : QString();
    if (!stored.startsWith(filename)) continue;
    for (const char* field : DATE_FIELDS) {
      if (!entry.contains(field)) continue;
      if (days) {
        entry[field] = when.toStdString();
      } else {
        entry.erase(field);
      }
    }
    if (boost::json::value* source = entry.if_contains("source"); source != nullptr && source->is_object()) {
      for (const char* field : DATE_FIELDS) {
        if (!days) source->as_object().erase(field);
      }
    }
  }
  tracking_fixture::write_document(state_file, document);
  history_model::reset_all_attachment_state_caches_v0();
}

inline QStringList card_emails(const PJDashboardWindow& window) {
  QStringList emails;
  for (const HistoryCard* card : window.history_cards()) emails << card->group().email;
  return emails;
}

inline QList<HistoryItemRow*> history_rows(const PJDashboardWindow& window) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return window.attachment_list_container()->findChildren<HistoryItemRow*>();
}

inline QString history_counter(const PJDashboardWindow& window, const char* key) {
  return window.history_counter_cards().at(QString::fromLatin1(key))->value();
}

inline void choose_period(PJDashboardWindow& window, const QString& label) {
  window.history_period_combo()->setCurrentIndex(window.history_period_combo()->findText(label));
}

}  // namespace history_fixture
