// The settings dialog: its three tabs, the buttons of "Général" and the relays of the
// accounts tab's notices.

#include "dashboard/settings_dialog.h"

#include "dashboard/mail_limit/dashboard_mail_limit.h"
#include "dashboard/widgets/dashboard_constants.h"
#include "foundation/widgets/dashboard_labels.h"
#include "foundation/widgets/persistent_window_geometry.h"
#include "foundation/widgets/toolbox_ux_styles.h"
#include "foundation/widgets/zorva_storage_error_box.h"
#include "foundation/zorva_storage_paths.h"
#include "mail/widgets/settings_styles.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace settings_dialog {
namespace {

using zorva_pj_dashboard_prototype::COLORS;
using zorva_pj_dashboard_prototype::make_label;

// Used both to read the default start date and to write the selected one. The test for unsaved
// edits compares dates as text, so this has to match the form of inputs_.tracking_start_date.
const QString ISO_DATE = QStringLiteral("yyyy-MM-dd");

QString colour(const char* value) { return QString::fromLatin1(value); }

QLabel* section_title(const QString& text) { return make_label(text, {.point_size = 13, .bold = true}); }

QLabel* row_label(const QString& text) { return make_label(text, {.point_size = 11, .bold = true}); }

QLabel* wrapped_text(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  return label;
}

// A secondary-coloured note, 11 pixels high.
QLabel* note(const QString& text) {
  QLabel* label = make_label(text, {.color = colour(COLORS.text_secondary), .word_wrap = true});
  QFont font = label->font();
  font.setPixelSize(11);
  label->setFont(font);
  return label;
}

QString tab_button_style() {
  return QStringLiteral(
             "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 6px 12px; "
             "font-size: 12px; }"
             "QPushButton:hover { border-color: %4; }")
      .arg(colour(COLORS.card), colour(COLORS.text), colour(COLORS.border), colour(COLORS.primary));
}

QPushButton* tab_button(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setStyleSheet(tab_button_style());
  return button;
}

// The widgets followed by a stretch, on one row.
QHBoxLayout* row_of(std::initializer_list<QWidget*> widgets) {
  // The row has no parent yet. The caller has to add it to a page's layout, which takes the row
  // over and makes the page the parent of its widgets.
  auto* row = new QHBoxLayout;
  for (QWidget* widget : widgets) row->addWidget(widget);
  row->addStretch(1);
  return row;
}

QScrollArea* scrolled(QWidget* content, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  // The content follows the width of the view, so wrapped texts adapt to it and only the height
  // scrolls. setWidget below passes ownership of the content to the area.
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setWidget(content);
  return area;
}

QString cabinet_text(const QString& folder) {
  return folder.isEmpty() ? QStringLiteral("— non défini —") : folder;
}

}  // namespace

// inputs_ is declared before the fields derived from it, so they read the moved-in copy and not
// the moved-from parameter. The start date is trimmed and the mail count goes through
// mail_limit_from_settings_v0 here, because build_general_tab fills its fields from these values
// and is_tracking_settings_dirty_v0 compares with them later.
ZorvaSettingsDialog::ZorvaSettingsDialog(QWidget* parent, SettingsDialogInputs inputs,
                                         SettingsDialogCollaborators collaborators)
    : QDialog(parent),
      inputs_(std::move(inputs)),
      collaborators_(std::move(collaborators)),
      initial_start_date_(inputs_.tracking_start_date.trimmed()),
      initial_mail_limit_(dashboard_mail_limit::mail_limit_from_settings_v0(inputs_.mail_limit)),
      cabinet_root_folder_(inputs_.cabinet_root_folder) {
  setWindowTitle(QStringLiteral("Paramètres Zorva"));
  persistent_window_geometry::apply_minimum_size_safely(this, SETTINGS_MIN_WIDTH, SETTINGS_MIN_HEIGHT);

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(10);
  auto* tabs = new QTabWidget(this);
  tabs->addTab(scrolled(build_general_tab(), tabs), QStringLiteral("Général"));
  template_panel_ = new client_folder_template_settings_panel::ClientFolderTemplateSettingsPanel(
      tabs, collaborators_.template_prompts);
  tabs->addTab(template_panel_, QStringLiteral("Modèle de dossier client"));
  tabs->addTab(scrolled(build_accounts_tab(), tabs), QStringLiteral("Comptes mail"));
  layout->addWidget(tabs, 1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* save = buttons->addButton(QStringLiteral("Enregistrer"), QDialogButtonBox::AcceptRole);
  save->setObjectName(QStringLiteral("settingsSaveButton"));
  QPushButton* cancel = buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("settingsCancelButton"));
  // Both buttons lead to the overrides below, so before_closing runs ahead of the base class
  // closing the dialog.
  connect(buttons, &QDialogButtonBox::accepted, this, &ZorvaSettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ZorvaSettingsDialog::reject);
  layout->addWidget(buttons);

  geometry_ = std::make_unique<persistent_window_geometry::PersistentWindowGeometry>(
      this, QStringLiteral("window/settings"),
      persistent_window_geometry::GeometryOptions{.default_width = SETTINGS_DEFAULT_WIDTH,
                                                  .default_height = SETTINGS_DEFAULT_HEIGHT,
                                                  .minimum_width = SETTINGS_MIN_WIDTH,
                                                  .minimum_height = SETTINGS_MIN_HEIGHT,
                                                  .parent = parent});
  // The restore waits for the event loop, when the constructor has finished. With the dialog as
  // context object, Qt drops the call if the dialog is destroyed first.
  QTimer::singleShot(0, this, [this] { geometry_->restore(); });
}

// Defined here, where PersistentWindowGeometry is a complete type: the header only declares it,
// and unique_ptr needs the full type to delete it.
ZorvaSettingsDialog::~ZorvaSettingsDialog() = default;

// Reads initial_start_date_, initial_mail_limit_ and cabinet_root_folder_, which must be set
// before the call. Pointers are kept only to the widgets that are read or changed later.
QWidget* ZorvaSettingsDialog::build_general_tab() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setSpacing(14);

  column->addWidget(section_title(QStringLiteral("Mises à jour")));
  QPushButton* check_updates = tab_button(QStringLiteral("Vérifier les mises à jour"), page);
  // The work runs inside guarded because Qt does not support exceptions leaving a slot; the other
  // buttons of this page do the same.
  connect(check_updates, &QPushButton::clicked, this, [this] { guarded([this] { on_check_updates_clicked_v0(); }); });
  column->addLayout(row_of({check_updates}));

  column->addWidget(section_title(QStringLiteral("Suivi des pièces jointes")));
  column->addWidget(wrapped_text(QStringLiteral("Zorva commence le suivi des pièces jointes à partir de la date "
                                                "choisie. Les mails antérieurs ne sont pas considérés comme à ranger.")));
  // A start date that does not parse falls back to DEFAULT_TRACKING_DAYS (30) days before the day
  // of the collaborators' clock: on 31 March the field shows 1 March. initial_start_date_ keeps
  // the text it was given, so an empty one makes the dialog count as modified from the start.
  const std::optional<QDate> given = tracking_settings::parse_iso_date_v0(initial_start_date_);
  date_field_ = new QDateEdit(page);
  date_field_->setCalendarPopup(true);
  date_field_->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  date_field_->setDate(given ? *given
                             : QDate::fromString(tracking_settings::iso_date_days_ago_v0(DEFAULT_TRACKING_DAYS,
                                                                                         collaborators_.clock),
                                                 ISO_DATE));
  column->addLayout(row_of({row_label(QStringLiteral("Date de démarrage du suivi :")), date_field_}));

  mail_limit_combo_ = new QComboBox(page);
  for (const int option : dashboard_mail_limit::MAIL_LIMIT_OPTIONS_V0)
    mail_limit_combo_->addItem(QStringLiteral("%1 mails").arg(option));
  mail_limit_combo_->setMinimumWidth(110);
  mail_limit_combo_->setStyleSheet(toolbox_ux_styles::zorva_combo_qss());
  // The text must follow the same pattern as the items, "100 mails" for a limit of 100, because a
  // combo box that is not editable ignores a text it does not hold.
  mail_limit_combo_->setCurrentText(QStringLiteral("%1 mails").arg(initial_mail_limit_));
  column->addLayout(row_of({row_label(QStringLiteral("Nombre de mails à analyser :")), mail_limit_combo_}));

  column->addWidget(section_title(QStringLiteral("Dossier principal cabinet")));
  cabinet_label_ = make_label(cabinet_text(cabinet_root_folder_),
                              {.point_size = 11, .color = colour(COLORS.text_secondary), .word_wrap = true}, page);
  QPushButton* change_cabinet = tab_button(QStringLiteral("Modifier…"), page);
  connect(change_cabinet, &QPushButton::clicked, this, [this] { guarded([this] { choose_cabinet_root(); }); });
  auto* cabinet_row = new QHBoxLayout;
  cabinet_row->addWidget(cabinet_label_, 1);
  cabinet_row->addWidget(change_cabinet);
  column->addLayout(cabinet_row);
  column->addWidget(note(QStringLiteral("Les pièces déjà détectées comme à ranger restent visibles tant qu'elles ne "
                                        "sont pas rangées ou ignorées.")));

  column->addWidget(section_title(QStringLiteral("Fichiers ignorés")));
  column->addWidget(wrapped_text(QStringLiteral("Les logos, signatures et images identiques ignorés ne réapparaissent "
                                                "plus au rafraîchissement s'ils proviennent du même expéditeur.")));
  QPushButton* reset_ignored = tab_button(QStringLiteral("Réinitialiser les fichiers ignorés"), page);
  connect(reset_ignored, &QPushButton::clicked, this, [this] { guarded([this] { on_reset_ignored_files_clicked_v0(); }); });
  column->addLayout(row_of({reset_ignored}));
  column->addWidget(note(QStringLiteral("Cette action oublie uniquement les fichiers ignorés. Les pièces rangées, la "
                                        "file en attente et l'historique rangé restent inchangés.")));
  column->addStretch(1);
  return page;
}

QWidget* ZorvaSettingsDialog::build_accounts_tab() {
  // No parent is passed, since scrolled() hands the panel to its area. The callbacks go through
  // the notify methods, which accept an owner that left its own callback empty. accounts_panel_
  // has to be set before the dialog can close, because before_closing uses it without a test.
  accounts_panel_ = new mail_accounts_settings_ui::MailAccountsSettingsPanel(
      mail_accounts_settings_ui::colour_table(COLORS),
      {.on_registry_changed = [this] { notify_mail_accounts_changed(); },
       .on_account_lifecycle_v0 = [this](const auto& event) { notify_mail_account_lifecycle_v0(event); },
       .on_local_data_erased_v0 = [this](const auto& event) { notify_mail_account_local_data_erased_v0(event); }},
      collaborators_.accounts_host, nullptr, collaborators_.mail_services);
  return accounts_panel_;
}

QString ZorvaSettingsDialog::selected_tracking_start_date() const { return date_field_->date().toString(ISO_DATE); }

int ZorvaSettingsDialog::selected_mail_limit() const {
  // The items carry no data of their own, so the limit is read back from the label; a change to
  // the label pattern must still suit this parsing.
  return dashboard_mail_limit::selected_mail_limit_v0(mail_limit_combo_->currentText());
}

bool ZorvaSettingsDialog::is_tracking_settings_dirty_v0() const {
  // Current values are compared with the initial ones and no edit is recorded, so changing a field
  // and then changing it back leaves the dialog unmodified.
  return selected_tracking_start_date() != initial_start_date_ || selected_mail_limit() != initial_mail_limit_;
}

void ZorvaSettingsDialog::choose_cabinet_root() {
  const QString chosen = collaborators_.prompts.choose_directory(
      this, QStringLiteral("Choisir le dossier principal cabinet"),
      cabinet_root_folder_.isEmpty() ? QDir::homePath() : cabinet_root_folder_);
  // An empty path means that no folder was chosen, so the method ends without a warning.
  if (chosen.isEmpty()) return;
  const QString absolute = QFileInfo(chosen).absoluteFilePath();
  if (!QFileInfo(absolute).isDir()) {
    collaborators_.prompts.warning(this, QStringLiteral("Dossier invalide"),
                                   QStringLiteral("Le dossier principal cabinet n'existe pas ou n'est pas accessible."));
    return;
  }
  if (!collaborators_.folder_is_readable(absolute)) {
    collaborators_.prompts.warning(this, QStringLiteral("Dossier inaccessible"),
                                   QStringLiteral("Le dossier principal cabinet n'est pas accessible en lecture."));
    return;
  }
  // Reached only after both checks, so a refused folder leaves the previous one in place. The
  // member and the label are set first, so the owner's callback already finds the new path in
  // cabinet_root_folder().
  cabinet_root_folder_ = absolute;
  cabinet_label_->setText(cabinet_text(absolute));
  if (inputs_.on_cabinet_changed) inputs_.on_cabinet_changed(absolute);
}

void ZorvaSettingsDialog::on_check_updates_clicked_v0() {
  // Without edits there is nothing to save, so the dialog closes as rejected and the flag alone
  // carries the request. The flag is set before closing because the owner reads it afterwards.
  if (!is_tracking_settings_dirty_v0()) {
    updater_check_requested = true;
    reject();
    return;
  }
  const int answer = collaborators_.prompts.three_way_question(
      this, QStringLiteral("Paramètres"),
      QStringLiteral("Des modifications de suivi n'ont pas été enregistrées.\n\n"
                     "Que souhaitez-vous faire avant de vérifier les mises à jour ?"),
      {QStringLiteral("Enregistrer et continuer"), QStringLiteral("Continuer sans enregistrer"),
       QStringLiteral("Annuler")});
  // Any other answer keeps the dialog open with its edits and sets no flag.
  if (answer != UPDATE_CHECK_SAVE && answer != UPDATE_CHECK_DISCARD) return;
  updater_check_requested = true;
  // Both branches close the dialog; the accepted or rejected result is what tells the owner
  // whether the tracking edits are to be kept.
  if (answer == UPDATE_CHECK_SAVE) {
    accept();
  } else {
    reject();
  }
}

void ZorvaSettingsDialog::on_reset_ignored_files_clicked_v0() {
  const bool confirmed = collaborators_.prompts.labeled_question(
      this, QStringLiteral("Fichiers ignorés"),
      QStringLiteral("Réinitialiser les fichiers ignorés ?\n\n"
                     "Les logos, signatures et images identiques ignorés réapparaîtront au prochain rafraîchissement. "
                     "Les pièces déjà rangées, la file en attente et l'historique rangé ne sont pas modifiés."),
      QStringLiteral("Réinitialiser"));
  if (!confirmed) return;
  // The owner is told only once the reset has returned; if the reset throws, the notice is not
  // sent.
  collaborators_.reset_ignored_files();
  if (inputs_.on_ignored_files_reset) inputs_.on_ignored_files_reset();
}

void ZorvaSettingsDialog::notify_mail_accounts_changed() const {
  // Calling an empty std::function throws std::bad_function_call, so each of the three relays
  // tests its callback first.
  if (inputs_.on_mail_accounts_changed) inputs_.on_mail_accounts_changed();
}

void ZorvaSettingsDialog::notify_mail_account_lifecycle_v0(
    const mail_accounts_settings_ui::AccountLifecycleEvent& event) const {
  if (inputs_.on_mail_account_lifecycle_v0) inputs_.on_mail_account_lifecycle_v0(event);
}

void ZorvaSettingsDialog::notify_mail_account_local_data_erased_v0(
    const mail_accounts_settings_ui::LocalDataErasedEvent& event) const {
  if (inputs_.on_mail_account_local_data_erased_v0) inputs_.on_mail_account_local_data_erased_v0(event);
}

void ZorvaSettingsDialog::guarded(const std::function<void()>& operation) {
  zorva_storage_error_box::run_guarded(operation, [this](const QString& text) {
    collaborators_.prompts.warning(this, QString(zorva_storage_paths::APP_DISPLAY_NAME), text);
  });
}

void ZorvaSettingsDialog::before_closing() {
  // Both steps must bear being repeated: QDialog::closeEvent calls reject() on a visible dialog,
  // so closing by the window frame comes here from closeEvent and again from reject. They run
  // before the base class hides the window, so the geometry is read while it is still shown.
  geometry_->save();
  accounts_panel_->release_workers();
}

void ZorvaSettingsDialog::accept() {
  // Writes no tracking setting itself; the owner has to read selected_tracking_start_date() and
  // selected_mail_limit() while the dialog object still exists.
  before_closing();
  QDialog::accept();
}

void ZorvaSettingsDialog::reject() {
  before_closing();
  QDialog::reject();
}

void ZorvaSettingsDialog::closeEvent(QCloseEvent* event) {
  before_closing();
  QDialog::closeEvent(event);
}

}  // namespace settings_dialog
