/*
 * Asks for one folder name in a modal box and reports acceptance once the shared folder-name rule
 * has passed. The constructor wires both buttons: cancelling rejects at once, while creating goes
 * through the check, which on a refusal warns and leaves the box and its text as they were. The
 * caller runs the dialog, then reads the name after acceptance; nothing here creates the folder.
 */
#include "filing/widgets/new_subfolder_name_dialog.h"

#include "filing/client_subfolders.h"
#include "filing/filing_rules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace new_subfolder_name_dialog {

NewSubfolderNameDialog::NewSubfolderNameDialog(const QString& parent_display, QWidget* parent,
                                               filing_notices::FilingNotices notices)
    : QDialog(parent), notices_(std::move(notices)) {
  setWindowTitle(NEW_SUBFOLDER_DIALOG_TITLE);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* prompt = new QLabel(client_subfolders::new_subfolder_dialog_prompt_v0(parent_display), this);
  prompt->setObjectName(QStringLiteral("newSubfolderPromptLabel"));
  prompt->setTextFormat(Qt::PlainText);
  prompt->setWordWrap(true);
  layout->addWidget(prompt);
  name_edit_ = new QLineEdit(this);
  name_edit_->setObjectName(QStringLiteral("newSubfolderNameEdit"));
  layout->addWidget(name_edit_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = new QPushButton(NEW_SUBFOLDER_CANCEL_BUTTON, this);
  cancel->setObjectName(QStringLiteral("newSubfolderCancelButton"));
  auto* create = new QPushButton(NEW_SUBFOLDER_CREATE_BUTTON, this);
  create->setObjectName(QStringLiteral("newSubfolderCreateButton"));
  // As the default button it also answers Enter in the name field, so that key goes through
  // try_accept like a click.
  create->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(create);
  layout->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(create, &QPushButton::clicked, this, &NewSubfolderNameDialog::try_accept);
}

QString NewSubfolderNameDialog::entered_name() const { return name_edit_->text(); }

void NewSubfolderNameDialog::try_accept() {
  // The rule returns the refusal text, or nothing for a valid name. It sees the same untrimmed
  // text the caller will read.
  if (auto refused = filing_rules::validate_folder_component(entered_name(), QStringLiteral("Nom du sous-dossier"))) {
    notices_.warning(this, QStringLiteral("Sous-dossier invalide"), *refused);
    return;
  }
  accept();
}

}  // namespace new_subfolder_name_dialog
