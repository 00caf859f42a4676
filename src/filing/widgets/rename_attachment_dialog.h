#pragma once
// The small dialog that renames the target of one piece: its stem typed, its extension kept.
// "Renommer" checks the stem and keeps the dialog open with a warning when it is refused.

#include "filing/widgets/filing_notices.h"
#include "tracking/attachment_records.h"

#include <QDialog>
#include <QString>

class QLineEdit;

namespace rename_attachment_dialog {

class RenameAttachmentDialog : public QDialog {
  Q_OBJECT

 public:
  RenameAttachmentDialog(const attachment_records::Attachment& attachment, const QString& current_stem,
                         QWidget* parent = nullptr,
                         filing_notices::FilingNotices notices = filing_notices::qt_filing_notices());

  // The stem typed, trimmed.
  QString target_stem() const;

 private:
  void try_accept();

  filing_notices::FilingNotices notices_;
  QLineEdit* stem_edit_ = nullptr;
};

}  // namespace rename_attachment_dialog
