#pragma once
// A French Qt interface whatever the system's language: French (France) as the default locale,
// Qt's French catalogue for the texts Qt draws itself, and the question box with two named
// buttons used instead of Yes/No boxes.

#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class QApplication;
class QMessageBox;
class QPushButton;
class QWidget;

namespace zorva_qt_french {

inline constexpr char QTBASE_FR_QM[] = "qtbase_fr.qm";
inline const QString LABEL_CANCEL = QStringLiteral("Annuler");
inline const QString LABEL_OPEN = QStringLiteral("Ouvrir");
inline const QString LABEL_DISCONNECT = QStringLiteral("Déconnecter");
inline const QString LABEL_REMOVE = QStringLiteral("Retirer");

// Makes French (France) Qt's default locale, before the application object exists.
QLocale apply_qt_french_locale();

// Where the catalogue is looked for, installed layout first, then the Qt the program runs with.
struct CatalogueLayout {
  QString resource_folder;       // data installed with the program
  QString executable_folder;
  QString qt_prefix;             // the Qt libraries the program runs with
  QString qt_translations_path;  // Qt's own translations path
};
CatalogueLayout current_catalogue_layout();

// Candidate catalogue files that exist, resolved, each file once (links and case differences
// folded), in search order.
QStringList qtbase_fr_qm_candidates(const CatalogueLayout& layout = current_catalogue_layout());
std::optional<QString> resolve_qtbase_fr_qm(const CatalogueLayout& layout = current_catalogue_layout());

// Loads and installs the catalogue, with the file type texts of the file dialogs that it lacks (the
// translators live as children of the application); a missing catalogue only logs a warning and
// returns false.
bool install_qt_french_translator(QApplication& app, const CatalogueLayout& layout = current_catalogue_layout());

// Adds an accept and a reject button; the reject button is the default one.
std::pair<QPushButton*, QPushButton*> add_accept_reject_buttons(QMessageBox& box, const QString& accept_label,
                                                                const QString& reject_label = LABEL_CANCEL);

// Modal question; true only when the accept button is clicked (Enter, Escape and closing give false).
bool run_labeled_question(QWidget* parent, const QString& title, const QString& text, const QString& accept_label);

}  // namespace zorva_qt_french
