// The first-run tracking-start dialog and the step that makes the tracking settings exist.
#include "dashboard/tracking_start_dialog.h"

#include "tracking/state/tracking_settings_document.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QMessageBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace zorva_pj_dashboard_prototype {
namespace {

// Settles the date from which attachments are tracked and keeps it in a settings record.
// ensure_tracking_settings_v0 loads the stored settings first and returns them at once when they
// hold a start date. Otherwise it runs TrackingStartDialog, turns the choice or a cancel into a
// "yyyy-MM-dd" string, saves a new record and reports whether that save succeeded. The dialog and
// the record take the time from the same clock. The 30 is also written out in the dialog's French
// texts, which have to change with it.
constexpr int DEFAULT_TRACKING_DAYS = 30;

// A missing key, a value that is not a string and text made only of spaces give the same empty
// result, so the caller needs a single test for "no start date".
QString trimmed_start_date(const boost::json::object& settings) {
  const boost::json::value* value = settings.if_contains("tracking_start_date");
  if (value == nullptr || !value->is_string()) return {};
  return QString::fromUtf8(value->get_string().data(), static_cast<qsizetype>(value->get_string().size())).trimmed();
}

}  // namespace

TrackingStartDialog::TrackingStartDialog(QWidget* parent, tracking_settings::LocalClock clock)
    : QDialog(parent), clock_(std::move(clock)) {
  setWindowTitle(QStringLiteral("Démarrage du suivi Zorva"));
  setModal(true);
  setMinimumWidth(460);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);

  auto* text = new QLabel(QStringLiteral("Zorva commence le suivi des pièces jointes à partir de la date choisie. "
                                         "Les mails antérieurs ne sont pas considérés comme à ranger."),
                          this);
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* hint = new QLabel(QStringLiteral("Par défaut, Zorva reprend les pièces jointes reçues depuis les 30 derniers "
                                         "jours afin de conserver les éléments récents sans reprendre tout "
                                         "l'historique de votre messagerie."),
                          this);
  hint->setWordWrap(true);
  hint->setStyleSheet(QStringLiteral("color: #5E6B7A; font-size: 11px;"));
  layout->addWidget(hint);

  auto* choices = new QButtonGroup(this);
  choices->setExclusive(true);
  today_ = new QRadioButton(QStringLiteral("À partir d'aujourd'hui"), this);
  last_7_days_ = new QRadioButton(QStringLiteral("Depuis les 7 derniers jours"), this);
  last_30_days_ = new QRadioButton(QStringLiteral("Depuis les 30 derniers jours"), this);
  chosen_date_ = new QRadioButton(QStringLiteral("Choisir une date"), this);
  for (QRadioButton* choice : {today_, last_7_days_, last_30_days_, chosen_date_}) {
    choices->addButton(choice);
    layout->addWidget(choice);
  }
  // The preselected choice gives the same date as a cancelled dialog, because both use
  // DEFAULT_TRACKING_DAYS.
  last_30_days_->setChecked(true);

  date_field_ = new QDateEdit(clock_().date(), this);
  date_field_->setCalendarPopup(true);
  date_field_->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  // The date button starts unchecked and toggled fires only on a change, so the field has to be
  // disabled here; from then on the connection below keeps it in step with the button.
  date_field_->setEnabled(false);
  layout->addWidget(date_field_);
  connect(chosen_date_, &QRadioButton::toggled, date_field_, &QDateEdit::setEnabled);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Valider"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annuler"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  // Escape and the window's close button also end in reject, so they count as a cancel for the
  // code that ran the dialog.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

// The group is exclusive and starts with one button checked, so the last return serves the 30-day
// choice. The relative choices ask the clock again at each call, while the date field keeps the
// day set at construction until the user edits it.
QString TrackingStartDialog::selected_date() const {
  if (today_->isChecked()) return tracking_settings::today_iso_date_v0(clock_);
  if (last_7_days_->isChecked()) return tracking_settings::iso_date_days_ago_v0(7, clock_);
  if (chosen_date_->isChecked()) return date_field_->date().toString(QStringLiteral("yyyy-MM-dd"));
  return tracking_settings::iso_date_days_ago_v0(DEFAULT_TRACKING_DAYS, clock_);
}

void show_critical_box(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

EnsuredTrackingSettings ensure_tracking_settings_v0(const EnsureTrackingSettingsOptions& options) {
  // A missing file loads as settings without a start date; loading it also gives the save its
  // basis (no file, or the file read now).
  boost::json::object settings = tracking_settings::load_tracking_settings_v0();
  // A stored start date ends the step here: no dialog is shown, nothing is written, and unsaved is
  // false because the settings came from the load.
  if (!trimmed_start_date(settings).isEmpty()) return {settings, false};
  TrackingStartDialog dialog(options.parent, options.clock);
  // Any result other than Accepted falls back to the default date, so a start date exists after
  // this line whatever the user did.
  const QString start_date = options.run_dialog(dialog) == QDialog::Accepted
                                 ? dialog.selected_date()
                                 : tracking_settings::iso_date_days_ago_v0(DEFAULT_TRACKING_DAYS, options.clock);
  const boost::json::object record{
      {"version", tracking_settings_document::TRACKING_SETTINGS_VERSION},
      {"tracking_start_date", start_date.toStdString()},
      {"mode", "from_date"},
      {"created_at", options.clock().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString()}};
  const bool written = tracking_settings::save_tracking_settings_v0(record);
  // The result is built from the record in memory, not read back from disk, so the choice holds
  // even when the save was refused; the flag tells the caller which case it was.
  return {tracking_settings_document::normalize_tracking_payload_v0(record), !written};
}

}  // namespace zorva_pj_dashboard_prototype
