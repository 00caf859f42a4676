// The main window's construction, sidebar and header, status strip, timers of the first show,
// the guard around every operation reached from Qt, and the close.

#include "dashboard/dashboard_window.h"

#include "dashboard/widgets/dashboard_constants.h"
#include "foundation/widgets/dashboard_labels.h"
#include "dashboard/widgets/dashboard_styles.h"
#include "foundation/widgets/eliding_combo_box.h"
#include "foundation/widgets/zorva_storage_error_box.h"
#include "foundation/zorva_product_identity.h"
#include "foundation/zorva_storage_paths.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "tracking/state/start_state_preload.h"
#include "tracking/tracking_settings.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace zorva_pj_dashboard_prototype {
namespace {

// Plain pointers to the literals below. The texts hold accents and emoji, so they are read with
// QString::fromUtf8.
struct NavEntry {
  const char* key;
  const char* text;
};
// The order is that of the sidebar buttons. The key names the button in nav_buttons and is what
// on_nav_click receives. "pieces" is also spelled out in build_sidebar and
// update_analysis_status_text, so a new name for it has to be given there too.
const NavEntry NAV_ENTRIES[] = {{"pieces", "📎  Pièces à ranger"},   {"recherche", "🔍  Recherche"},
                                {"dossiers", "📁  Dossiers clients"}, {"historique", "🕘  Historique"},
                                {"outils", "🧰  Boîte à outils"},     {"parametres", "⚙️  Paramètres"}};

QString app_name() { return QString(zorva_storage_paths::APP_DISPLAY_NAME); }

// The body scrolls sideways when the window is narrower than the centre's and the panel's
// minimum widths together, so that the panel's controls stay within reach.
QScrollArea* sideways_scroll_area(QWidget* body, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setFrameShape(QFrame::NoFrame);
  // The body fills the area while there is room and is never made narrower than its minimum; below
  // that width the horizontal bar appears.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The area becomes the owner of the body and deletes it with itself.
  area->setWidget(body);
  return area;
}

}  // namespace

// Settings and registry come first, then widgets, then controllers, then what fills them. The
// filter given to pieces_model_ reads search_input, which exists only after build_header, so the
// model must not ask for the filter text before that. Only the collaborators are moved out of
// options; its other fields are still read in the body.
PJDashboardWindow::PJDashboardWindow(DashboardWindowOptions options, QWidget* parent)
    : QMainWindow(parent),
      collaborators_(std::move(options.collaborators)),
      pieces_model_([this] { return header_.search_input->text(); }) {
  setWindowTitle(WINDOW_TITLE_PREFIX + QStringLiteral("Pièces à ranger"));
  apply_portable_minimum_size(*this);
  // Settings handed in through the options replace the load. The flag beside them tells the
  // controller that they are unsaved, and showEvent asks it later whether to warn the user.
  tracking_settings_ = std::make_unique<TrackingSettingsController>(
      options.unsaved_tracking_settings ? *options.unsaved_tracking_settings
                                        : tracking_settings::load_tracking_settings_v0(),
      options.unsaved_tracking_settings.has_value());
  startup_timers_.update_check_delay_ms = options.update_check_delay_ms;
  startup_timers_.first_mail_setup_wizard_delay_ms = options.first_mail_setup_wizard_delay_ms;
  startup_timers_.auto_refresh_delay_ms = options.auto_refresh_delay_ms;
  // The registry is read once for the construction. The state documents that the first showing
  // of the active account's pieces looks through are read while the widgets are built.
  mail_accounts_registry::RegistryAccounts registry =
      mail_accounts_registry::registry_accounts_of(mail_accounts_registry::load_registry());
  const std::optional<mail_accounts_registry::MailAccount> active = registry.active_account();
  // The test for an active account comes first because *active must not be read when there is
  // none.
  start_state_preload::StartStatePreload preload(active && mail_accounts_registry::account_scan_is_ready(*active));
  build_interface();
  // The controllers are built once the widgets exist, and accounts_ is used only after this call.
  build_controllers();
  accounts_->connect_account_widgets();
  // The wait ends here so that neither the registry set-up nor refresh_all runs while the preload
  // is still reading.
  preload.join();
  // The registry is moved in and the returned one takes its place, so the test below and
  // refresh_all work on the result of the set-up, not on what was first loaded.
  registry = init_mail_accounts_registry_v0(std::move(registry));
  if (!registry.has_configured_accounts()) apply_no_mail_account_view_v0();
  sync_mail_limit_combo_from_settings();
  update_tracking_since_label();
  restore_window_geometry();
  preview_->restore_cabinet_root_folder();
  refresh_all(registry);
  update_analysis_status_text();
}

// After an ordinary close these steps have already run in closeEvent, so each of them must bear
// being called a second time.
PJDashboardWindow::~PJDashboardWindow() {
  // A running job thread must not go with the window.
  ignore_->close_ignore_v2_jobs();
  // A window destroyed without its close lets its refresh go the same way: the scan asked to
  // stop, a thread still running handed to the keeper rather than destroyed while it runs.
  refresh_->cancel_scan();
  refresh_->stop_mail_refresh_worker_v0(3000);
}

// Sets the sidebar on the left and, to its right, a column with the header above the splitter. The
// splitter holds the centre at index 0 and the action panel at index 1, and the stretch factors
// and sizes below rely on that order.
void PJDashboardWindow::build_interface() {
  auto* central = new QWidget(this);
  auto* central_layout = new QHBoxLayout(central);
  central_layout->setContentsMargins(0, 0, 0, 0);
  central_layout->setSpacing(0);
  central_layout->addWidget(build_sidebar());
  auto* main_column = new QWidget(central);
  auto* column_layout = new QVBoxLayout(main_column);
  column_layout->setContentsMargins(0, 0, 0, 0);
  column_layout->setSpacing(0);
  column_layout->addWidget(build_header());

  panel_.body_splitter = new QSplitter(Qt::Horizontal, main_column);
  // Collapsible children let the panel go down to no width at all, which the starting sizes use.
  panel_.body_splitter->setChildrenCollapsible(true);
  panel_.body_splitter->setHandleWidth(6);
  panel_.body_splitter->setStyleSheet(
      QStringLiteral("QSplitter::handle { background: %1; }").arg(QString::fromLatin1(COLORS.border)));
  QWidget* center = build_center();
  center->setMinimumWidth(420);
  panel_.body_splitter->addWidget(center);
  panel_.body_splitter->addWidget(build_action_panel());
  // Extra width goes to the centre: a window widened by 200 pixels gives it all 200, and the panel
  // keeps its width.
  panel_.body_splitter->setStretchFactor(0, 1);
  panel_.body_splitter->setStretchFactor(1, 0);
  // build_action_panel has to run before this line, since action_panel is used here. The panel
  // starts hidden.
  panel_.action_panel->hide();
  // QSplitter shares out its real width in proportion to these numbers, so 900 is no fixed width:
  // the centre gets everything and the panel nothing.
  panel_.body_splitter->setSizes({900, 0});
  // The inner lambda borrows pos and index, so run_guarded has to call it before it returns. The
  // same holds for the other guarded handlers that capture by reference.
  connect(panel_.body_splitter, &QSplitter::splitterMoved, this,
          [this](int pos, int index) { run_guarded([&] { on_body_splitter_moved(pos, index); }); });
  // The stretch of 1 gives the body all the height that the fixed header leaves.
  column_layout->addWidget(sideways_scroll_area(panel_.body_splitter, main_column), 1);
  central_layout->addWidget(main_column, 1);
  setCentralWidget(central);
  apply_global_style();
}

QWidget* PJDashboardWindow::build_sidebar() {
  auto* sidebar = new QFrame(this);
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setFixedWidth(SIDEBAR_WIDTH);
  // The #sidebar selector keeps the background on this frame, so the labels and buttons inside do
  // not inherit the rule.
  sidebar->setStyleSheet(QStringLiteral("QFrame#sidebar { background: %1; }").arg(QString::fromLatin1(COLORS.sidebar)));
  auto* layout = new QVBoxLayout(sidebar);
  layout->setContentsMargins(14, 24, 14, 16);
  layout->setSpacing(8);
  layout->addWidget(make_label(QStringLiteral("Zorva"), {.point_size = 20, .bold = true, .color = "#FFFFFF"}, sidebar));
  layout->addWidget(make_label(QStringLiteral("Juvane"), {.point_size = 11, .color = COLORS.bright}, sidebar));
  layout->addSpacing(24);
  for (const NavEntry& entry : NAV_ENTRIES) {
    const QString key = QString::fromUtf8(entry.key);
    auto* button = new QPushButton(QString::fromUtf8(entry.text), sidebar);
    button->setCursor(Qt::PointingHandCursor);
    // The key is copied into the handler, which outlives this turn of the loop.
    connect(button, &QPushButton::clicked, this, [this, key] { run_guarded([&] { on_nav_click(key); }); });
    navigation_.nav_buttons.insert(key, button);
    layout->addWidget(button);
  }
  // Called after the loop, when nav_buttons holds every button to be styled.
  update_nav_styles(QStringLiteral("pieces"));
  layout->addStretch(1);
  layout->addWidget(make_label(zorva_product_identity::product_display_label(), {.point_size = 10, .color = "#5A7A9A"},
                               sidebar));
  return sidebar;
}

// Creates the header's controls from left to right. The account combo is left without items and
// the refresh button without a click handler; the constructor connects the account widgets later,
// once accounts_ exists.
QWidget* PJDashboardWindow::build_header() {
  auto* header = new QFrame(this);
  header->setObjectName(QStringLiteral("header"));
  header->setFixedHeight(64);
  header->setStyleSheet(QStringLiteral("QFrame#header { background: #FFFFFF; border-bottom: 1px solid %1; }")
                            .arg(QString::fromLatin1(COLORS.border)));
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(16, 0, 16, 0);
  // The title takes the room left by the controls and is the first to give way, cut with an ellipsis.
  header_.header_title_label = new ElidedLabel(QStringLiteral("Pièces à ranger"), {.point_size = 16, .bold = true}, header);
  layout->addWidget(header_.header_title_label, 1);

  header_.toggle_panel_btn = new QPushButton(QStringLiteral("Masquer le panneau"), header);
  header_.toggle_panel_btn->setStyleSheet(secondary_btn_style());
  connect(header_.toggle_panel_btn, &QPushButton::clicked, this, [this] { run_guarded([this] { toggle_action_panel(); }); });
  layout->addWidget(header_.toggle_panel_btn);
  layout->addSpacing(10);

  header_.search_input = new QLineEdit(header);
  header_.search_input->setPlaceholderText(QStringLiteral("Filtrer expéditeurs ou fichiers…"));
  header_.search_input->setMinimumWidth(140);
  header_.search_input->setMaximumWidth(260);
  header_.search_input->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  header_.search_input->setStyleSheet(input_style());
  // Needs search_input, so it comes after the field is created. The pieces view is the first one
  // shown, hence its handler.
  switch_search_filter_handler_v0(pieces_filter_handler());
  layout->addWidget(header_.search_input);
  layout->addSpacing(12);

  header_.mail_limit_combo = new ElidingComboBox(header);
  for (const int option : MAIL_LIMIT_OPTIONS_V0) header_.mail_limit_combo->addItem(QStringLiteral("%1 mails").arg(option));
  // On a combo that is not editable, this selects an item only if its text is exactly the same, so
  // it must follow the "%1 mails" pattern above. The constructor then syncs the combo from the
  // settings.
  header_.mail_limit_combo->setCurrentText(QStringLiteral("100 mails"));
  header_.mail_limit_combo->setMinimumWidth(88);
  header_.mail_limit_combo->setMaximumWidth(120);
  header_.mail_limit_combo->setStyleSheet(combo_style());
  layout->addWidget(header_.mail_limit_combo);
  layout->addSpacing(8);

  header_.account_combo = new ElidingComboBox(header);
  header_.account_combo->setMinimumWidth(130);
  header_.account_combo->setMaximumWidth(260);
  header_.account_combo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  header_.account_combo->setStyleSheet(combo_style());
  layout->addWidget(header_.account_combo);
  layout->addSpacing(12);

  header_.refresh_btn = new QPushButton(QStringLiteral("⟳  Actualiser"), header);
  header_.refresh_btn->setToolTip(RefreshController::refresh_btn_tooltip_default);
  header_.refresh_btn->setStyleSheet(primary_btn_style());
  apply_refresh_button_min_width(*header_.refresh_btn);
  layout->addWidget(header_.refresh_btn);

  // The controls are kept together as a group. The title is not among them, and a control added to
  // the header has to be added here to belong to it.
  header_.mail_header_widgets = {header_.toggle_panel_btn, header_.search_input, header_.mail_limit_combo,
                                 header_.account_combo, header_.refresh_btn};
  return header;
}

// The cases are tried in order: another view hides the strip even during a refresh, a running
// refresh keeps the strip as it is, real data shows a result, and anything else hides the strip.
// The null test allows a call before the strip is built.
void PJDashboardWindow::update_analysis_status_text() {
  if (center_.analysis_strip == nullptr) return;
  if (navigation_.nav_view != QLatin1String("pieces")) {
    center_.analysis_strip->hide();
    return;
  }
  // Nothing is touched here, so a resize during a refresh does not overwrite the text on show.
  if (refresh_->mail_refresh_running()) return;
  if (pieces_model_.displaying_real_data()) {
    // A failed automatic refresh keeps its text until something newer is shown.
    center_.analysis_status_label->setText(
        !refresh_->auto_refresh_failure_text().isEmpty()
            ? refresh_->auto_refresh_failure_text()
            : QStringLiteral("Actualisation terminée : %1 PJ détectées.").arg(pieces_model_.scan_results().size()));
    center_.analysis_progress->hide();
    center_.analysis_strip->show();
    return;
  }
  center_.analysis_strip->hide();
}

void PJDashboardWindow::on_window_layout_changed() {
  update_header_compact_mode();
  update_analysis_status_text();
  schedule_pieces_geometry_reflow_v0();
}

// An exception must not leave a slot or an event handler, as Qt does not support that. The
// operation therefore runs inside the shared guard, which gets the window's own warning prompt for
// its text.
void PJDashboardWindow::run_guarded(const std::function<void()>& operation) {
  zorva_storage_error_box::run_guarded(operation,
                                       [this](const QString& text) { collaborators_.prompts.warning(this, app_name(), text); });
}

// The text says that the display goes back to the saved state, but this method only shows the box;
// the caller has to restore the display.
void PJDashboardWindow::show_refused_tracking_save_warning() {
  collaborators_.prompts.warning(
      this, QStringLiteral("Suivi local non enregistré"),
      QStringLiteral("Zorva n'a pas pu enregistrer cette modification dans ses fichiers de suivi : un fichier est "
                     "occupé ou a été modifié par une autre fenêtre de Zorva. L'affichage reprend l'état "
                     "enregistré ; réessayez dans un instant."));
}

// The window is the timer's context object, so a timer still waiting when the window is destroyed
// never fires. The operation is copied, since the caller's may be a temporary. A delay of 0 runs
// it once control is back in the event loop.
void PJDashboardWindow::single_shot(int delay_ms, const std::function<void()>& operation) {
  QTimer::singleShot(delay_ms, this, [this, operation] { run_guarded(operation); });
}

// Changes the text and shows the strip, but leaves the progress bar alone. The text stays until
// the next change, such as a later update_analysis_status_text.
void PJDashboardWindow::show_status_text(const QString& text) {
  center_.analysis_status_label->setText(text);
  center_.analysis_strip->show();
}

// Qt calls this at each showing, not only the first. The work is posted through single_shot so
// that the window is shown before any of it runs.
void PJDashboardWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  geometry_->apply_pending_geometry_steps_at_first_show();
  single_shot(0, [this] { on_window_layout_changed(); });
  single_shot(startup_timers_.first_mail_setup_wizard_delay_ms, [this] { maybe_show_first_mail_setup_wizard_v0(); });
  if (accounts_->take_startup_refresh_pending()) {
    single_shot(0, [this] { consume_startup_auto_refresh_v0(); });
  }
  if (!startup_timers_.update_check_armed) {
    // The flag is set when the timer is posted, not when it fires, so a second showing within the
    // delay does not start another check.
    startup_timers_.update_check_armed = true;
    single_shot(startup_timers_.update_check_delay_ms, [this] { run_windows_updater_auto_check_v0(); });
  }
  if (!startup_timers_.temp_cleanup_armed) {
    startup_timers_.temp_cleanup_armed = true;
    single_shot(0, [this] { cleanup_obsolete_windows_updater_temps_v0(); });
  }
  if (tracking_settings_->take_unsaved_warning()) {
    // Posted because a modal box opened here would hold up the showing of the window itself.
    single_shot(0, [this] {
      collaborators_.prompts.warning(
          this, QStringLiteral("Date de suivi non enregistrée"),
          QStringLiteral("La date de démarrage du suivi n'a pas pu être enregistrée. Zorva l'utilise jusqu'à la "
                         "fermeture et vous la demandera de nouveau au prochain démarrage."));
    });
  }
}

void PJDashboardWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Posted so that the layout is measured after Qt has applied the new size to the child widgets.
  single_shot(0, [this] { on_window_layout_changed(); });
}

// Stops the background work, saves the geometry, launches an armed installation if there is one,
// and only then lets the window close. A failed launch keeps the window open.
void PJDashboardWindow::closeEvent(QCloseEvent* event) {
  run_guarded([&] {
    // Both are needed: the request to install and a set-up path. Otherwise this is an ordinary
    // close.
    const bool close_for_install =
        updater_.windows_updater_close_for_install_v0 && !updater_.windows_updater_pending_install_v0.isEmpty();
    // Set before the work is stopped, so that an update check whose timer fires from now on
    // returns at once.
    closing_v0_ = true;
    // The scan is asked to stop before the wait for its worker, and the pending automatic refresh
    // is cancelled in between so that it does not start a new one.
    refresh_->cancel_scan();
    cancel_pending_auto_refresh_v0();
    refresh_->stop_mail_refresh_worker_v0(3000);
    // Both views may still be null, so each is tested first.
    if (center_.tools_view != nullptr) center_.tools_view->shutdown();
    if (center_.search_view != nullptr) center_.search_view->cancel_scan();
    geometry_->write_window_settings();
    if (close_for_install) {
      // Launched after the refresh has been stopped and the settings written.
      if (!finalize_windows_updater_install_launch_v0()) {
        // Copied because the box opens later, from the posted lambda.
        const QString error = updater_.windows_updater_last_install_error_fr_v0;
        // The window stays open, so the closing state and the armed installation are both undone;
        // the next close is an ordinary one unless an installation is armed again.
        closing_v0_ = false;
        updater_.windows_updater_close_for_install_v0 = false;
        updater_.windows_updater_pending_install_v0.clear();
        event->ignore();
        // Posted so that the box opens after the refused close event has been dealt with.
        single_shot(0, [this, error] {
          collaborators_.prompts.warning(
              this, QStringLiteral("Mise à jour"),
              error.isEmpty() ? QStringLiteral("L’installation de la mise à jour n’a pas pu démarrer.") : error);
        });
        return;
      }
      updater_.windows_updater_pending_install_v0.clear();
      updater_.windows_updater_close_for_install_v0 = false;
    }
    // Reached only when the close goes through, so the hooks are not told of a close that a failed
    // launch has refused.
    collaborators_.updater_hooks->window_closed();
    ignore_->close_ignore_v2_jobs();
    QMainWindow::closeEvent(event);
  });
}

// Runs from a timer that may fire once the close has begun, hence the test. The last argument of
// start_check is false here and true for a check the user asked for.
void PJDashboardWindow::run_windows_updater_auto_check_v0() {
  if (closing_v0_) return;
  collaborators_.updater_hooks->start_check(this, false);
}

void PJDashboardWindow::run_windows_updater_manual_check_v0() {
  if (closing_v0_ || collaborators_.updater_hooks->check_running()) return;
  collaborators_.updater_hooks->start_check(this, true);
}

// The catch is inside because single_shot runs this under run_guarded, which could otherwise show
// a warning for it.
void PJDashboardWindow::cleanup_obsolete_windows_updater_temps_v0() {
  try {
    collaborators_.updater_hooks->cleanup_obsolete_temps(updater_.windows_updater_pending_install_v0);
  } catch (...) {
    // The removal of obsolete temporary folders never matters to the user.
  }
}

// A success clears the last error, so closeEvent never shows the text of an earlier attempt. On a
// failure without text, closeEvent falls back on its general message. The path is left for
// closeEvent to clear in both cases.
bool PJDashboardWindow::finalize_windows_updater_install_launch_v0() {
  QString error;
  const bool launched = collaborators_.updater_hooks->launch_install(updater_.windows_updater_pending_install_v0, error);
  updater_.windows_updater_last_install_error_fr_v0 = launched ? QString() : error;
  return launched;
}

// Launches nothing: it records the set-up for the next closeEvent. An empty path arms nothing,
// since closeEvent also requires the path to be filled.
void PJDashboardWindow::arm_windows_updater_install_for_close(const QString& armed_setup) {
  updater_.windows_updater_pending_install_v0 = armed_setup;
  updater_.windows_updater_close_for_install_v0 = true;
}

}  // namespace zorva_pj_dashboard_prototype
