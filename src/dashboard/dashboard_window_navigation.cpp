// The main window's navigation: sidebar styles, the page switches, the mail controls, the
// filter field's handler, and the callbacks handed to the hosted pages.

#include "dashboard/dashboard_window.h"

#include "filing/rules/attachment_preview_rules.h"
#include "dashboard/widgets/dashboard_constants.h"
#include "foundation/widgets/dashboard_labels.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "tracking/history_model.h"
#include "tracking/state/ranged_state.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace zorva_pj_dashboard_prototype {
namespace {

// Switches the main window between its five pages and keeps the sidebar, titles, header and side
// panel in step with the page shown. A sidebar click reaches on_nav_click, which picks a go_to_
// method; that method runs switch_page for the common part, then sets up what its own page needs.
// The pieces and history pages share one search field, so each installs its own handler there and
// empties the field silently before loading its content. The same text keys link PAGE_TITLES,
// page() and on_nav_click, so a new page must be added to all three.
struct PageTitles {
  const char* key;
  const char* title;
};
const PageTitles PAGE_TITLES[] = {{"pieces", "Pièces à ranger"},
                                  {"historique", "Historique"},
                                  {"outils", "Boîte à outils"},
                                  {"dossiers", "Dossiers clients"},
                                  {"recherche", "Recherche"}};

// Scans the table for the key; an unlisted key such as "parametres" gives an empty string, not an
// error.
QString page_title(const QString& nav_key) {
  for (const PageTitles& page : PAGE_TITLES) {
    if (nav_key == QLatin1String(page.key)) return QString::fromUtf8(page.title);
  }
  return {};
}

// The three-argument arg() fills the placeholders in order: background, text colour, hover
// background. An active button gets night_blue with white text; an inactive one is transparent
// with grey-blue text until hovered.
QString nav_button_style(bool active) {
  return QStringLiteral(
             "QPushButton { background: %1; color: %2; border: none; border-radius: 8px; text-align: left; "
             "padding: 10px 14px; font-size: 13px; }"
             "QPushButton:hover { background: %3; color: #FFFFFF; }")
      .arg(active ? QString::fromLatin1(COLORS.night_blue) : QStringLiteral("transparent"),
           active ? QStringLiteral("#FFFFFF") : QStringLiteral("#8BA3C0"), QString::fromLatin1(COLORS.night_blue));
}

}  // namespace

// Returns null for a key without a page, so callers test the pointer before using it.
QWidget* PJDashboardWindow::page(const QString& nav_key) const {
  if (nav_key == QLatin1String("pieces")) return center_.pieces_view;
  if (nav_key == QLatin1String("historique")) return center_.history_view;
  if (nav_key == QLatin1String("outils")) return center_.tools_view;
  if (nav_key == QLatin1String("dossiers")) return center_.client_folders_view;
  if (nav_key == QLatin1String("recherche")) return center_.search_view;
  return nullptr;
}

// Restyles each button rather than just the two that change, so no record of the previous page is
// needed. A key that matches no button leaves them all inactive.
void PJDashboardWindow::update_nav_styles(const QString& active_key) {
  for (auto it = navigation_.nav_buttons.cbegin(); it != navigation_.nav_buttons.cend(); ++it) {
    it.value()->setStyleSheet(nav_button_style(it.key() == active_key));
  }
}

// "parametres" opens a dialog instead of a page: it does not pass through switch_page here, so the
// current page stays selected behind it. An unknown key does nothing.
void PJDashboardWindow::on_nav_click(const QString& nav_key) {
  if (nav_key == QLatin1String("pieces")) {
    go_to_main_view();
  } else if (nav_key == QLatin1String("historique")) {
    go_to_history_view();
  } else if (nav_key == QLatin1String("parametres")) {
    open_settings_dialog_v0();
  } else if (nav_key == QLatin1String("outils")) {
    go_to_tools_view();
  } else if (nav_key == QLatin1String("dossiers")) {
    go_to_client_folders_view();
  } else if (nav_key == QLatin1String("recherche")) {
    go_to_search_view();
  }
}

// Common first step of each go_to_ method. It changes the shared state and visibility but loads no
// content; that is left to the caller, which runs its own steps afterwards.
void PJDashboardWindow::switch_page(const QString& nav_key) {
  navigation_.nav_view = nav_key;
  update_nav_styles(nav_key);
  setWindowTitle(WINDOW_TITLE_PREFIX + page_title(nav_key));
  header_.header_title_label->set_full_text(page_title(nav_key));
  // The mail header widgets belong to these two pages; for "outils", "dossiers" and "recherche"
  // this is false and they are hidden.
  const bool mail_page = nav_key == QLatin1String("pieces") || nav_key == QLatin1String("historique");
  set_mail_toolbar_visible(mail_page);
  // The other pages are hidden before the wanted one is shown, so this method does not leave two
  // of them visible together, whichever page was open before.
  for (const PageTitles& entry : PAGE_TITLES) {
    QWidget* widget = page(QString::fromLatin1(entry.key));
    if (widget != nullptr && QString::fromLatin1(entry.key) != nav_key) widget->hide();
  }
  if (QWidget* shown = page(nav_key)) shown->show();
}

void PJDashboardWindow::go_to_main_view() {
  switch_page(QStringLiteral("pieces"));
  panel_.panel_title->setText(QStringLiteral("Pièces jointes"));
  // A braced list in a range-for needs a single element type, hence the casts of the derived
  // pointers to QWidget*. These are the widgets the history page may have hidden.
  for (QWidget* widget : {static_cast<QWidget*>(panel_.selection_box), panel_.footer,
                          static_cast<QWidget*>(panel_.selection_summary_label),
                          static_cast<QWidget*>(panel_.available_label)}) {
    widget->show();
  }
  header_.search_input->setPlaceholderText(geometry_->header_compact() ? QStringLiteral("Filtrer…")
                                                                      : QStringLiteral("Filtrer expéditeurs ou fichiers…"));
  // The handler is replaced before the field is emptied, so from here on typed text goes to the
  // pieces filter and no longer to the history one.
  switch_search_filter_handler_v0(pieces_filter_handler());
  {
    // Without the blocker, clearing a field that holds "abc" would emit textChanged and run the
    // filter once, just before refresh_all does the full render. The braces end the block as soon
    // as the field is empty, so later typing is heard again.
    const QSignalBlocker blocker(header_.search_input);
    header_.search_input->clear();
  }
  pieces_model_.show_main_view_senders();
  update_analysis_status_text();
  refresh_all();
}

// Reuses the side panel for history details: selection_box stays, while the footer and the two
// piece-count labels go. go_to_main_view has to show again whatever is hidden here.
void PJDashboardWindow::go_to_history_view() {
  switch_page(QStringLiteral("historique"));
  center_.analysis_strip->hide();
  panel_.panel_title->setText(QStringLiteral("Historique — détail"));
  panel_.selection_box->show();
  for (QWidget* widget : {panel_.footer, static_cast<QWidget*>(panel_.selection_summary_label),
                          static_cast<QWidget*>(panel_.available_label)}) {
    widget->hide();
  }
  header_.search_input->setPlaceholderText(QStringLiteral("Rechercher dans l'historique…"));
  switch_search_filter_handler_v0(history_filter_handler());
  {
    // Cleared silently for the same reason as on the pieces page: the history is loaded just
    // below, and a signal here would run its filter before that.
    const QSignalBlocker blocker(header_.search_input);
    header_.search_input->clear();
  }
  load_and_render_history_v0();
  show_action_panel();
}

// Shared by the tools, client folders and search pages. The search field's handler is left
// connected, since the next mail page replaces it anyway.
void PJDashboardWindow::leave_for_a_page_without_panel() {
  center_.analysis_strip->hide();
  geometry_->hide_action_panel();
}

void PJDashboardWindow::go_to_tools_view() {
  switch_page(QStringLiteral("outils"));
  leave_for_a_page_without_panel();
}

// on_page_shown comes after switch_page, so the view is told once it has been made the visible
// page.
void PJDashboardWindow::go_to_client_folders_view() {
  switch_page(QStringLiteral("dossiers"));
  leave_for_a_page_without_panel();
  center_.client_folders_view->on_page_shown();
}

void PJDashboardWindow::go_to_search_view() {
  switch_page(QStringLiteral("recherche"));
  leave_for_a_page_without_panel();
  center_.search_view->on_page_shown();
}

// The flag keeps the same value as the widgets' visibility; change both through this method so
// that they do not drift apart.
void PJDashboardWindow::set_mail_toolbar_visible(bool visible) {
  navigation_.mail_toolbar_visible = visible;
  for (QWidget* widget : header_.mail_header_widgets) widget->setVisible(visible);
}

// Leaves the search field with at most one handler; an empty function leaves it with none.
void PJDashboardWindow::switch_search_filter_handler_v0(const std::function<void(const QString&)>& handler) {
  const QSignalBlocker blocker(header_.search_input);
  // The null receiver and slot act as wildcards: each connection to this field's textChanged goes,
  // whoever made it. Without this step, handlers would pile up with each page change and one
  // keystroke would run both filters.
  QObject::disconnect(header_.search_input, &QLineEdit::textChanged, nullptr, nullptr);
  if (handler) {
    // The lambda keeps its own copy of the handler, so the caller's may go away. Passing the
    // window as context ends the connection when the window is destroyed, which matters because
    // the handlers capture it.
    connect(header_.search_input, &QLineEdit::textChanged, this,
            [this, handler](const QString& text) { run_guarded([&] { handler(text); }); });
  }
}

std::function<void(const QString&)> PJDashboardWindow::pieces_filter_handler() {
  return [this](const QString& text) { apply_filter(text); };
}

std::function<void(const QString&)> PJDashboardWindow::history_filter_handler() {
  return [this](const QString& text) { apply_history_filter(text); };
}

// Builds (scope, label) pairs for the accounts. An id that is blank after trimming is skipped, as
// it could not identify an account. With id " a1 " and a blank email, the pair is "a1" and the
// label that format_history_account_label_v0 makes from "a1".
QList<QPair<QString, QString>> PJDashboardWindow::list_search_account_scopes_v0() const {
  QList<QPair<QString, QString>> scopes;
  try {
    for (const mail_accounts_registry::MailAccount& account : mail_accounts_registry::list_accounts()) {
      const QString scope = account.account_id.trimmed();
      if (scope.isEmpty()) continue;
      QString label = account.email.trimmed();
      if (label.isEmpty()) label = history_model::format_history_account_label_v0(scope);
      scopes.append({scope, label});
    }
  } catch (const std::exception&) {
    // The pairs read so far.
  }
  return scopes;
}

// The page is opened first because that calls on_page_shown; the requested path is then the last
// instruction the view receives.
void PJDashboardWindow::navigate_client_folders_from_search_v0(const QString& relative_path) {
  go_to_client_folders_view();
  center_.client_folders_view->navigate_to_relative_path(relative_path);
}

// Passes the window's opener along, so how a file is opened depends on the collaborator and not on
// this class.
void PJDashboardWindow::open_client_folder_file_v0(const QString& path) {
  ranged_state::open_file_default(path, collaborators_.opener);
}

void PJDashboardWindow::open_client_folder_default(const QString& path) {
  ranged_state::open_folder_default(path, collaborators_.opener);
}

}  // namespace zorva_pj_dashboard_prototype
