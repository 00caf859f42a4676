#pragma once
// The small dialog asking for the name of a new subfolder of a client folder. "Créer" checks
// the name and keeps the dialog open with a warning when it is refused.

#include "filing/widgets/filing_notices.h"

#include <QDialog>
#include <QString>

class QLineEdit;

namespace new_subfolder_name_dialog {

// Fixed French texts, whatever the system's language.
inline const QString NEW_SUBFOLDER_DIALOG_TITLE = QStringLiteral("Nouveau sous-dossier");
inline const QString NEW_SUBFOLDER_CREATE_BUTTON = QStringLiteral("Créer");
inline const QString NEW_SUBFOLDER_CANCEL_BUTTON = QStringLiteral("Annuler");

class NewSubfolderNameDialog : public QDialog {
  Q_OBJECT

 public:
  // `parent_display` names the folder that receives the subfolder; shown as plain text.
  explicit NewSubfolderNameDialog(const QString& parent_display, QWidget* parent = nullptr,
                                  filing_notices::FilingNotices notices = filing_notices::qt_filing_notices());

  // The text typed, untrimmed.
  QString entered_name() const;

 private:
  void try_accept();

  filing_notices::FilingNotices notices_;
  QLineEdit* name_edit_ = nullptr;
};

}  // namespace new_subfolder_name_dialog
