// The French Qt locale, the Qt catalogue search and the labelled question box.
#include "foundation/widgets/zorva_qt_french.h"

#include "foundation/runtime_env.h"
#include "foundation/zorva_logging.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

namespace zorva_qt_french {

namespace {

QString catalogue() { return QString::fromLatin1(QTBASE_FR_QM); }

// resources/qt/translations/qtbase_fr.qm
QString packaged_path(const QString& folder) {
  return QDir(folder).filePath(QStringLiteral("resources/qt/translations/") + catalogue());
}

// translations/qtbase_fr.qm
QString translations_path(const QString& folder) {
  return QDir(folder).filePath(QStringLiteral("translations/") + catalogue());
}

// Qt 6 asks the file icon provider for the type texts of the file dialogs ("Folder", "pdf File")
// under a context that Qt's French catalogue does not translate: they are supplied here.
class FileTypeTexts : public QTranslator {
 public:
  using QTranslator::QTranslator;

  // A null string means "no translation here", and Qt then asks the next translator. Every other
  // context therefore falls through to the catalogue.
  QString translate(const char* context, const char* source_text, const char* /*disambiguation*/,
                    int /*n*/) const override {
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
    // Built once, at the first matching call. The %1 is kept for Qt to replace by the file's
    // suffix: "pdf File" becomes "Fichier pdf".
    static const QHash<QByteArray, QString> texts{{"Folder", QStringLiteral("Dossier")},
                                                  {"Drive", QStringLiteral("Lecteur")},
                                                  {"File", QStringLiteral("Fichier")},
                                                  {"%1 File", QStringLiteral("Fichier %1")}};
    // A text not in the table gives a null string too, and so falls through.
    return texts.value(QByteArray(source_text));
  }

  // No catalogue is loaded into this translator, so the base class would call it empty, and Qt
  // sends no language change event when an empty translator is installed.
  bool isEmpty() const override { return false; }
};

}  // namespace

QLocale apply_qt_french_locale() {
  const QLocale french(QLocale::French, QLocale::France);
  QLocale::setDefault(french);
  return french;
}

CatalogueLayout current_catalogue_layout() {
  // The values follow the field order of CatalogueLayout; all four are strings, so a swap would
  // still compile.
  return {runtime_env::program_folder(), runtime_env::executable_folder(),
          QLibraryInfo::path(QLibraryInfo::PrefixPath), QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

QStringList qtbase_fr_qm_candidates(const CatalogueLayout& layout) {
  QStringList ordered;
  // Installed layout. The Qt libraries deployed with the program keep their catalogues in the
  // resource folder's "translations" folder, so that candidate is the second one.
  if (!layout.resource_folder.isEmpty()) {
    ordered << packaged_path(layout.resource_folder) << translations_path(layout.resource_folder);
  }
  // An empty folder is skipped, as here for each location: its candidates would otherwise be
  // relative to the working directory.
  if (!layout.executable_folder.isEmpty()) {
    ordered << packaged_path(layout.executable_folder)
            << packaged_path(QDir(layout.executable_folder).filePath(QStringLiteral("_internal")))
            << translations_path(layout.executable_folder);
  }
  // This path already is a translations folder, so only the file name is added.
  if (!layout.qt_translations_path.isEmpty()) ordered << QDir(layout.qt_translations_path).filePath(catalogue());
  // The Qt the program runs with.
  if (!layout.qt_prefix.isEmpty()) ordered << translations_path(layout.qt_prefix);

  QStringList found;
  QStringList seen;
  for (const QString& candidate : ordered) {
    const QFileInfo info(candidate);
    // Empty when the file does not exist; otherwise links are resolved, so two routes to one file
    // compare equal.
    const QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty() || !QFileInfo(resolved).isFile()) continue;
    // The first occurrence keeps its place. When the resource and executable folders are the same,
    // its packaged file is both first and third in `ordered` and is returned once, first.
    if (seen.contains(resolved.toLower())) continue;
    seen << resolved.toLower();
    found << resolved;
  }
  return found;
}

std::optional<QString> resolve_qtbase_fr_qm(const CatalogueLayout& layout) {
  const QStringList candidates = qtbase_fr_qm_candidates(layout);
  if (candidates.isEmpty()) return std::nullopt;
  return candidates.first();
}

bool install_qt_french_translator(QApplication& app, const CatalogueLayout& layout) {
  const std::optional<QString> path = resolve_qtbase_fr_qm(layout);
  auto* translator = new QTranslator(&app);
  const zorva_logging::Fields fields{{QStringLiteral("catalog"), catalogue()}};
  if (path && translator->load(*path)) {
    app.installTranslator(translator);
    // Qt asks the translator installed last first, so these texts are tried before the catalogue.
    // Without a catalogue they are not installed either.
    app.installTranslator(new FileTypeTexts(&app));
    zorva_logging::product_log(QStringLiteral("UI"), QStringLiteral("qt_french_translator_loaded"), fields);
    return true;
  }
  zorva_logging::warning_log(QStringLiteral("UI"), QStringLiteral("qt_french_translator_missing"), fields);
  return false;
}

std::pair<QPushButton*, QPushButton*> add_accept_reject_buttons(QMessageBox& box, const QString& accept_label,
                                                                const QString& reject_label) {
  QPushButton* accept = box.addButton(accept_label, QMessageBox::AcceptRole);
  QPushButton* reject = box.addButton(reject_label, QMessageBox::RejectRole);
  // The box accepts as default only a button it already holds, so this follows addButton().
  box.setDefaultButton(reject);
  return {accept, reject};
}

bool run_labeled_question(QWidget* parent, const QString& title, const QString& text, const QString& accept_label) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  const auto [accept, reject] = add_accept_reject_buttons(box, accept_label);
  // Escape and the window's close button then count as a click on the reject button.
  box.setEscapeButton(reject);
  box.exec();
  // With custom buttons the value returned by exec() is opaque, so the clicked button itself is
  // compared.
  return box.clickedButton() == accept;
}

}  // namespace zorva_qt_french
