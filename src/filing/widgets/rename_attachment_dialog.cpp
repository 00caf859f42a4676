/*
 * Lays out a modal form around one line edit, which holds the only editable state: the constructor
 * prefills it, the confirm button has its text checked before the dialog may accept, and the
 * caller reads the stem back from it afterwards.
 */
#include "filing/widgets/rename_attachment_dialog.h"

#include "filing/rules/target_filename.h"
#include "foundation/widgets/dashboard_labels.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace rename_attachment_dialog {

namespace kit = zorva_pj_dashboard_prototype;

RenameAttachmentDialog::RenameAttachmentDialog(const attachment_records::Attachment& attachment,
                                               const QString& current_stem, QWidget* parent,
                                               filing_notices::FilingNotices notices)
    : QDialog(parent), notices_(std::move(notices)) {
  setWindowTitle(QStringLiteral("Renommer la pièce jointe"));
  setModal(true);
  setMinimumWidth(360);
  auto* layout = new QVBoxLayout(this);
  QLabel* original = kit::make_label(QStringLiteral("Original : ") + attachment.full_name(),
                                     {.point_size = 11, .word_wrap = true}, this);
  // The name comes from the attachment; left to detect the format itself, a QLabel could render
  // markup-like characters in it as rich text.
  original->setTextFormat(Qt::PlainText);
  layout->addWidget(original);

  auto* name_row = new QHBoxLayout();
  name_row->addWidget(kit::make_label(QStringLiteral("Nouveau nom :"), {.point_size = 11}, this));
  stem_edit_ = new QLineEdit(current_stem, this);
  name_row->addWidget(stem_edit_, 1);
  // The extension is only displayed, never part of the result: for "Scan.PDF" the suffix label
  // reads ".pdf" and the caller gets the stem alone. Without an extension there is no label.
  const QString extension = kit::attachment_stem_and_ext(attachment).second;
  if (!extension.isEmpty()) {
    QLabel* suffix = kit::make_label(QLatin1Char('.') + extension.toLower(), {.point_size = 11, .bold = true}, this);
    suffix->setTextFormat(Qt::PlainText);
    name_row->addWidget(suffix);
  }
  layout->addLayout(name_row);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Annuler"), this);
  cancel->setObjectName(QStringLiteral("renameAttachmentCancelButton"));
  auto* confirm = new QPushButton(QStringLiteral("Renommer"), this);
  confirm->setObjectName(QStringLiteral("renameAttachmentConfirmButton"));
  // Enter in the name field triggers this button, so it passes through the same check as a click.
  confirm->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  layout->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(confirm, &QPushButton::clicked, this, &RenameAttachmentDialog::try_accept);
}

// Reads the field as it stands, so the stem is known to have passed the check only once the dialog
// was accepted.
QString RenameAttachmentDialog::target_stem() const { return stem_edit_->text().trimmed(); }

void RenameAttachmentDialog::try_accept() {
  // A returned value is the refusal's text, shown as the warning; the typed stem stays in the
  // field to be corrected.
  if (auto refused = kit::validate_target_stem(stem_edit_->text())) {
    notices_.warning(this, QStringLiteral("Nom invalide"), *refused);
    return;
  }
  accept();
}

}  // namespace rename_attachment_dialog
