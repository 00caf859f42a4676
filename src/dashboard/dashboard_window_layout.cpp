// The main window's centre (analysis strip and the five pages), its action panel and its
// global style sheet.

#include "dashboard/dashboard_window.h"

#include "dashboard/widgets/dashboard_constants.h"
#include "dashboard/widgets/attachment_row.h"
#include "foundation/widgets/dashboard_labels.h"
#include "dashboard/widgets/dashboard_styles.h"
#include "dashboard/widgets/history_widgets.h"
#include "dashboard/widgets/sender_cards_grid.h"
#include "foundation/widgets/responsive_action_bar.h"
#include "tracking/state/state_store.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zorva_pj_dashboard_prototype {
namespace {

// Grey text helper. The text stays on one line unless word_wrap is passed, so callers ask for it
// where the text may outgrow the width; centred() switches wrapping on whatever was passed here.
QLabel* secondary_label(const QString& text, int point_size, QWidget* parent, bool word_wrap = false) {
  return make_label(text, {.point_size = point_size, .color = COLORS.text_secondary, .word_wrap = word_wrap}, parent);
}

// Changes the label it receives and returns that same pointer, so it can be wrapped around
// make_label or secondary_label in a single expression.
QLabel* centred(QLabel* label) {
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

// Builds a hidden, empty frame; the caller fills it. Callers cast frame->layout() to QVBoxLayout
// without a check, so the layout created here must stay a QVBoxLayout.
QFrame* empty_state_frame(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("emptyState"));
  // The rule is tied to the object name because QLabel derives from QFrame: a plain QFrame
  // selector would also draw the dashed border round each label inside.
  frame->setStyleSheet(QStringLiteral("QFrame#emptyState { background: %1; border: 1px dashed %2; border-radius: 10px; }")
                           .arg(QString::fromLatin1(COLORS.content_bg), QString::fromLatin1(COLORS.border)));
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(8);
  frame->hide();
  return frame;
}

// Shared by the centre and the panel's list. The horizontal bar is off, so content wider than the
// viewport would be cut rather than scrolled; both callers give their content a minimum width of 0
// to let it shrink instead.
QScrollArea* transparent_scroll_area(QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setWidgetResizable(true);
  // In the second selector the first QWidget is the viewport and the next one is the content
  // widget. Both must be transparent for the colour of the surrounding widget to show through.
  area->setStyleSheet(QStringLiteral(
      "QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"));
  area->viewport()->setAutoFillBackground(false);
  return area;
}

}  // namespace

// Stacks the strip and the five pages in one vertical layout inside a scroll area. There is no
// stacked widget: a hidden page takes no room in the layout, so visibility alone decides what is
// seen. Only the pieces page is left unhidden here. The builders also fill center_ as they go, so
// code that uses those pointers must run after this method.
QWidget* PJDashboardWindow::build_center() {
  auto* container = new QWidget(this);
  container->setObjectName(QStringLiteral("centerArea"));
  container->setStyleSheet(
      QStringLiteral("QWidget#centerArea, QWidget#centerContent { background: %1; }").arg(QString::fromLatin1(COLORS.content_bg)));
  auto* container_layout = new QVBoxLayout(container);
  container_layout->setContentsMargins(0, 0, 0, 0);
  QScrollArea* area = transparent_scroll_area(container);
  auto* content = new QWidget(area);
  content->setObjectName(QStringLiteral("centerContent"));
  // Lets the content narrow with the window, since the scroll area offers no sideways scrolling.
  content->setMinimumWidth(0);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(10);
  layout->setAlignment(Qt::AlignTop);

  center_.analysis_strip = new QFrame(content);
  center_.analysis_strip->setFrameShape(QFrame::NoFrame);
  // A vertical policy of Maximum makes the size hint the upper limit, so the strip never takes
  // height that the page below could use.
  center_.analysis_strip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  auto* strip_layout = new QVBoxLayout(center_.analysis_strip);
  strip_layout->setContentsMargins(0, 0, 0, 0);
  strip_layout->setSpacing(4);
  strip_layout->setAlignment(Qt::AlignTop);
  center_.analysis_status_label = secondary_label(QString(), 11, center_.analysis_strip, true);
  center_.analysis_progress = new QProgressBar(center_.analysis_strip);
  // The value is a percentage, from 0 to 100. The text is switched off because the bar is only 4
  // pixels high.
  center_.analysis_progress->setRange(0, 100);
  center_.analysis_progress->setValue(0);
  center_.analysis_progress->setTextVisible(false);
  center_.analysis_progress->setFixedHeight(4);
  center_.analysis_progress->setStyleSheet(
      QStringLiteral("QProgressBar { border: none; border-radius: 2px; background: %1; }"
                     "QProgressBar::chunk { background: %2; border-radius: 2px; }")
          .arg(QString::fromLatin1(COLORS.border), QString::fromLatin1(COLORS.primary)));
  // The bar is hidden on its own as well as through its strip. Showing the strip alone therefore
  // reveals the status text without the bar, which needs its own show().
  center_.analysis_progress->hide();
  strip_layout->addWidget(center_.analysis_status_label);
  strip_layout->addWidget(center_.analysis_progress);
  center_.analysis_strip->hide();
  layout->addWidget(center_.analysis_strip, 0);

  // Every page gets stretch 1 and the strip gets 0, so the page that is visible receives the spare
  // height whichever it is.
  layout->addWidget(build_pieces_view(), 1);
  layout->addWidget(build_history_view(), 1);
  build_hosted_pages(layout);
  // Set once the content has its layout: Qt does not show a scroll area's widget whose layout is
  // added after setWidget. The area takes ownership of the content here.
  area->setWidget(content);
  container_layout->addWidget(area);
  return container;
}

// Lays out, from top to bottom, the counters, the tracking line, the senders' title, the empty
// state and the sender grid. Everything is built once with neutral values, and the pointers kept
// in center_ let later refreshes fill it without rebuilding the page.
QWidget* PJDashboardWindow::build_pieces_view() {
  auto* view = new QWidget(this);
  view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  view->setMinimumWidth(0);
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->setAlignment(Qt::AlignTop);

  struct Counter {
    const char* key;
    const char* title;
    const char* color;
  };
  // The key is the name under which the tile is found again in counter_cards, so changing one
  // means changing its readers too. Only the title is shown; it holds accents and is therefore
  // read as UTF-8.
  const Counter counters[] = {{"total", "Total PJ", COLORS.primary},
                              {"a_ranger", "À ranger", COLORS.orange},
                              {"deja_rangees", "Déjà rangées", COLORS.green},
                              {"ignorees", "Ignorées", COLORS.gray},
                              {"erreur", "Erreurs", COLORS.red}};
  std::vector<CounterCard*> tiles;
  for (const Counter& counter : counters) {
    // The tile has no parent yet. It goes both into the map, for later updates of its value, and
    // into the list that is handed to the strip after the loop.
    auto* tile = new CounterCard(QString::fromUtf8(counter.title), QStringLiteral("0"), counter.color);
    center_.counter_cards[QString::fromLatin1(counter.key)] = tile;
    tiles.push_back(tile);
  }
  center_.counters_strip = new AdaptiveCountersStrip(tiles, view);
  layout->addWidget(center_.counters_strip);
  center_.tracking_since_label = secondary_label(QString(), 11, view);
  layout->addWidget(center_.tracking_since_label);
  center_.senders_section_label = make_label(QStringLiteral("Expéditeurs"), {.point_size = 14, .bold = true}, view);
  layout->addWidget(center_.senders_section_label);

  center_.empty_state = empty_state_frame(view);
  // The cast holds because empty_state_frame() installs a QVBoxLayout.
  auto* empty_layout = static_cast<QVBoxLayout*>(center_.empty_state->layout());
  center_.empty_state_title = centred(make_label(QString(), {.point_size = 14, .bold = true}, center_.empty_state));
  center_.empty_state_subtitle = centred(secondary_label(QString(), 12, center_.empty_state));
  center_.empty_state_privacy = centred(secondary_label(
      QStringLiteral("Zorva ne modifie pas vos mails et n'enregistre pas votre mot de passe dans ses fichiers locaux."),
      11, center_.empty_state));
  // The privacy line and the add button carry their own hidden state. Showing the frame brings up
  // the title and subtitle only, until these two are shown explicitly.
  center_.empty_state_privacy->hide();
  center_.empty_state_add_btn = new QPushButton(QStringLiteral("Ajouter un compte mail"), center_.empty_state);
  center_.empty_state_add_btn->setStyleSheet(primary_btn_style());
  center_.empty_state_add_btn->hide();
  empty_layout->addWidget(center_.empty_state_title);
  empty_layout->addWidget(center_.empty_state_subtitle);
  empty_layout->addWidget(center_.empty_state_privacy);
  // The alignment keeps the button at its natural width; without it the layout would stretch it
  // across the frame.
  empty_layout->addWidget(center_.empty_state_add_btn, 0, Qt::AlignHCenter);
  layout->addWidget(center_.empty_state);

  center_.sender_grid = new SenderCardsGrid(view);
  layout->addWidget(center_.sender_grid);
  // Takes the leftover height, so a short list of senders stays against the top instead of being
  // spread out.
  layout->addStretch(1);
  center_.pieces_view = view;
  return view;
}

// Builds the history page hidden, with its texts, period choice, counters and grid in their
// starting state. It fills its own set of center_ fields, apart from those of the pieces page, so
// the two can be refreshed independently.
QWidget* PJDashboardWindow::build_history_view() {
  auto* view = new QWidget(this);
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);
  layout->addWidget(make_label(QStringLiteral("Historique"), {.point_size = 16, .bold = true}, view));
  layout->addWidget(secondary_label(QStringLiteral("Pièces déjà rangées ou ignorées par Zorva."), 12, view));
  auto* back = new QPushButton(QStringLiteral("Retour aux pièces à ranger"), view);
  back->setStyleSheet(secondary_btn_style());
  connect(back, &QPushButton::clicked, this, [this] { run_guarded([this] { go_to_main_view(); }); });
  layout->addWidget(back, 0, Qt::AlignLeft);
  center_.history_header_label = secondary_label(QString(), 12, view, true);
  layout->addWidget(center_.history_header_label);
  layout->addWidget(secondary_label(QStringLiteral("Aucune lecture de la boîte mail."), 11, view));

  auto* period_row = new QHBoxLayout();
  period_row->setSpacing(8);
  period_row->addWidget(make_label(QStringLiteral("Période :"), {.point_size = 12, .bold = true}, view));
  center_.history_period_combo = new QComboBox(view);
  center_.history_period_combo->setStyleSheet(history_period_combo_style());
  // The number of days travels as the item's data, not its label. An option without a number of
  // days stores an invalid QVariant, which the reader of the data must tell apart from 0.
  for (const history_model::HistoryPeriodOption& option : HISTORY_PERIOD_OPTIONS_V0()) {
    center_.history_period_combo->addItem(option.label, option.days ? QVariant(*option.days) : QVariant());
  }
  center_.history_period_combo->view()->setStyleSheet(history_period_combo_view_style());
  {
    // Adding the first item has already selected index 0, so the default is chosen explicitly
    // here. Signals are blocked and the slot is connected only afterwards, so building the page
    // does not start a history load. If no option carries the default number of days, findData
    // gives -1 and the box shows no choice.
    const QSignalBlocker blocker(center_.history_period_combo);
    center_.history_period_combo->setCurrentIndex(center_.history_period_combo->findData(HISTORY_DEFAULT_PERIOD_DAYS));
  }
  connect(center_.history_period_combo, &QComboBox::currentIndexChanged, this,
          [this](int index) { run_guarded([&] { on_history_period_changed_v0(index); }); });
  period_row->addWidget(center_.history_period_combo, 1);
  layout->addLayout(period_row);

  auto* counters_row = new QHBoxLayout();
  counters_row->setSpacing(10);
  struct Counter {
    const char* key;
    const char* title;
    const char* color;
  };
  // These keys belong to history_counter_cards, a separate map from the one of the pieces page,
  // and must match what its readers ask for.
  const Counter counters[] = {{"ranged", "Pièces rangées", COLORS.green},
                              {"ignored", "Pièces ignorées", COLORS.gray},
                              {"senders", "Expéditeurs", COLORS.primary}};
  for (const Counter& counter : counters) {
    auto* tile = new CounterCard(QString::fromUtf8(counter.title), QStringLiteral("0"), counter.color, view);
    // The history titles are two words each: the wide tile shows them whole.
    tile->setFixedWidth(COUNTER_CARD_WIDE_WIDTH);
    center_.history_counter_cards[QString::fromLatin1(counter.key)] = tile;
    counters_row->addWidget(tile);
  }
  // Pushes the fixed-width tiles to the left when the row is wider than they are.
  counters_row->addStretch(1);
  layout->addLayout(counters_row);
  center_.history_scope_label = secondary_label(QString(), 11, view);
  layout->addWidget(center_.history_scope_label);

  center_.history_empty_state = empty_state_frame(view);
  auto* empty_layout = static_cast<QVBoxLayout*>(center_.history_empty_state->layout());
  // The title and the subtitle are created under the page, but adding them to the frame's layout
  // below makes the frame their parent. That is why hiding the frame hides them too.
  center_.history_empty_title =
      centred(make_label(QStringLiteral("Aucun historique pour ce compte."), {.point_size = 14, .bold = true}, view));
  center_.history_empty_subtitle =
      centred(secondary_label(QStringLiteral("Les pièces rangées ou ignorées apparaîtront ici."), 12, view));
  empty_layout->addWidget(center_.history_empty_title);
  empty_layout->addWidget(center_.history_empty_subtitle);
  layout->addWidget(center_.history_empty_state);
  layout->addWidget(make_label(QStringLiteral("Expéditeurs"), {.point_size = 14, .bold = true}, view));
  center_.history_grid = new SenderCardsGrid(view);
  center_.history_grid->setStyleSheet(history_card_stylesheet());
  layout->addWidget(center_.history_grid, 0);
  layout->addStretch(1);
  // The history is loaded on demand, so the page starts hidden; refresh_all() renders it only
  // while the navigation is on it.
  view->hide();
  center_.history_view = view;
  return view;
}

// Creates the toolbox, client folders and search pages through the injected factories, so this
// window only knows them by their callbacks. The pages receive the content widget as parent. Most
// callbacks capture this window, so a page must not call them once the window is gone.
void PJDashboardWindow::build_hosted_pages(QVBoxLayout* layout) {
  QWidget* host = layout->parentWidget();
  // primary_btn_style is called elsewhere with an argument, so a lambda presents its no-argument
  // form to the page; secondary_btn_style is passed directly.
  center_.tools_view = collaborators_.toolbox_page_factory(
      host, {.primary_btn_style = [] { return primary_btn_style(); },
             .secondary_btn_style = secondary_btn_style,
             .collaborators = {.libreoffice_installation = collaborators_.libreoffice_installation,
                               .install_ghostscript = collaborators_.install_ghostscript}});
  // Evaluated at each call rather than once at construction, so a page asks for the root again
  // whenever it needs it. The client folders page and the search page share this callback and the
  // two below it.
  const auto cabinet_root = [this] { return run_guarded_value<QString>([this] { return cabinet_root_folder(); }); };
  const auto open_file = [this](const QString& path) { open_client_folder_file_v0(path); };
  const auto open_folder = [this](const QString& path) { open_client_folder_default(path); };
  // Fails closed: a danger test that is missing or raises makes the page refuse the opening,
  // whose own warning then tells the user.
  const auto is_dangerous = [this](const QString& name) {
    try {
      return !collaborators_.is_dangerous_file || collaborators_.is_dangerous_file(name);
    } catch (...) {
      return true;
    }
  };
  center_.client_folders_view = collaborators_.client_folders_page_factory(
      host, {.get_cabinet_root = cabinet_root,
             .open_file = open_file,
             .open_folder = open_folder,
             .open_settings = [this] { run_guarded([this] { open_settings_dialog_v0(); }); },
             .is_dangerous = is_dangerous,
             .primary_btn_style = [] { return primary_btn_style(); },
             .secondary_btn_style = secondary_btn_style});
  // Makes one loader per state file. The file is captured by value because the returned lambda is
  // called long after this one has returned, and the items are read at that moment, not while the
  // page is being built.
  const auto items_loader = [this](state_store::StateFile file) {
    return [this, file] { return run_guarded_value<boost::json::object>([file] { return state_store::state_file_items(file); }); };
  };
  center_.search_view = collaborators_.search_page_factory(
      host, {.load_pending_items = items_loader(state_store::StateFile::PENDING),
             .load_ranged_items = items_loader(state_store::StateFile::FILED),
             .load_ignored_items = items_loader(state_store::StateFile::IGNORED),
             .state_change_counts =
                 [] {
                   // The three counts are read inside one state access and returned without names,
                   // so their order is part of the contract: pending, filed, ignored. A page can
                   // compare the list with its previous one to know whether its loaded items are
                   // out of date.
                   return state_store::with_state([](state_store::StateAccess& access) {
                     using state_store::StateFile;
                     return QList<quint64>{access.change_count(StateFile::PENDING), access.change_count(StateFile::FILED),
                                           access.change_count(StateFile::IGNORED)};
                   });
                 },
             .get_cabinet_root = cabinet_root,
             .list_account_scopes =
                 [this] {
                   return run_guarded_value<QList<QPair<QString, QString>>>(
                       [this] { return list_search_account_scopes_v0(); });
                 },
             .open_pending_result =
                 [this](const global_local_search_page::SearchRecord& record) {
                   run_guarded([&] { open_pending_from_search_record_v0(record); });
                 },
             .open_file = open_file,
             .open_folder = open_folder,
             .is_dangerous = is_dangerous,
             .on_show_client_folders =
                 [this](const QString& path) { run_guarded([&] { navigate_client_folders_from_search_v0(path); }); },
             .primary_btn_style = [] { return primary_btn_style(); },
             .secondary_btn_style = secondary_btn_style});
  // The casts give the braced list a single element type, which the loop needs because the three
  // pages are of different classes. Each page joins the layout hidden, with the same stretch as
  // the pages built before it.
  for (QWidget* page : {static_cast<QWidget*>(center_.tools_view), static_cast<QWidget*>(center_.client_folders_view),
                        static_cast<QWidget*>(center_.search_view)}) {
    page->hide();
    layout->addWidget(page, 1);
  }
}

// Assembles the side panel in three bands: a fixed head with the selection summary, a scrolling
// list and a fixed footer. Only the list takes the spare height, so the summary and the buttons
// stay in view however many pieces there are. The rows themselves are added later, through
// panel_attachments_layout.
QFrame* PJDashboardWindow::build_action_panel() {
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("actionPanel"));
  panel->setMinimumWidth(ACTION_PANEL_MIN_WIDTH);
  panel->setMaximumWidth(ACTION_PANEL_MAX_WIDTH);
  panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  // The border colour %2 serves both rules and is replaced in both by the one arg() call. The
  // rows' sheet is appended after that call, so a percent sign in it is not taken for a
  // placeholder. Being set on the panel, it also reaches rows created later.
  panel->setStyleSheet(QStringLiteral("QFrame#actionPanel { background: %1; border-left: 1px solid %2; }"
                                      "QFrame#selectionBox { background: %3; border: 1px solid %2; border-radius: 8px; }")
                           .arg(QString::fromLatin1(COLORS.card), QString::fromLatin1(COLORS.border),
                                QString::fromLatin1(COLORS.content_bg)) +
                       attachment_row_stylesheet());
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* head = new QVBoxLayout();
  head->setContentsMargins(16, 16, 16, 12);
  head->setSpacing(10);
  panel_.panel_title = make_label(QStringLiteral("Pièces jointes"), {.point_size = 13, .bold = true}, panel);
  head->addWidget(panel_.panel_title);
  panel_.selection_box = new QFrame(panel);
  panel_.selection_box->setObjectName(QStringLiteral("selectionBox"));
  auto* box_layout = new QVBoxLayout(panel_.selection_box);
  box_layout->setContentsMargins(12, 10, 12, 10);
  box_layout->setSpacing(4);
  // The four labels start with the wording of an empty selection, so the panel reads correctly
  // before any sender is active.
  panel_.active_sender_label = secondary_label(QStringLiteral("Expéditeur actif : —"), 11, panel_.selection_box, true);
  panel_.list_info_label = secondary_label(QStringLiteral("0 fichier(s)"), 11, panel_.selection_box, true);
  panel_.selection_summary_label = make_label(QStringLiteral("0 pièce(s) sélectionnée(s)"),
                                              {.point_size = 12, .color = COLORS.primary, .word_wrap = true},
                                              panel_.selection_box);
  panel_.available_label = secondary_label(QStringLiteral("0 pièce(s) disponibles"), 11, panel_.selection_box, true);
  for (QLabel* label : {panel_.active_sender_label, panel_.list_info_label, panel_.selection_summary_label,
                        panel_.available_label}) {
    box_layout->addWidget(label);
  }
  head->addWidget(panel_.selection_box);
  layout->addLayout(head);

  QScrollArea* area = transparent_scroll_area(panel);
  panel_.attachment_list_container = new QWidget(area);
  // A vertical policy of Minimum makes the size hint the lower limit: a long list keeps its full
  // height and scrolls, rather than having its rows squeezed.
  panel_.attachment_list_container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  panel_.attachment_list_container->setMinimumWidth(0);
  panel_.panel_attachments_layout = new QVBoxLayout(panel_.attachment_list_container);
  panel_.panel_attachments_layout->setContentsMargins(16, 0, 16, 8);
  panel_.panel_attachments_layout->setSpacing(8);
  // The scroll area enlarges the container to fill the viewport, so without this alignment two or
  // three rows would be spread over the whole height.
  panel_.panel_attachments_layout->setAlignment(Qt::AlignTop);
  area->setWidget(panel_.attachment_list_container);
  layout->addWidget(area, 1);

  // The footer's buttons go on two rows when the panel is too narrow for their labels.
  panel_.footer = new QWidget(panel);
  auto* footer = new QVBoxLayout(panel_.footer);
  footer->setContentsMargins(16, 8, 16, 16);
  auto* buttons = new responsive_action_bar::ResponsiveActionBar(panel_.footer);
  buttons->set_wrap_after(2);
  footer->addWidget(buttons);
  panel_.select_all_btn = new QPushButton(QStringLiteral("Tout sélectionner"), buttons);
  panel_.unselect_all_btn = new QPushButton(QStringLiteral("Tout désélectionner"), buttons);
  panel_.process_selected_btn = new QPushButton(QStringLiteral("Ranger les pièces sélectionnées"), buttons);
  panel_.select_all_btn->setStyleSheet(secondary_btn_style());
  panel_.unselect_all_btn->setStyleSheet(secondary_btn_style());
  panel_.process_selected_btn->setStyleSheet(primary_btn_style(true));
  panel_.process_selected_btn->setToolTip(
      QStringLiteral("Ouvre le plan de rangement pour les pièces cochées (destination, renommage, nouveau client)."));
  buttons->add_button(panel_.select_all_btn, 0);
  buttons->add_button(panel_.unselect_all_btn, 1);
  buttons->add_button(panel_.process_selected_btn, 2);
  // The clicked signal carries a checked flag; the three lambdas take no argument, so Qt drops it.
  connect(panel_.select_all_btn, &QPushButton::clicked, this, [this] { run_guarded([this] { select_all(); }); });
  connect(panel_.unselect_all_btn, &QPushButton::clicked, this, [this] { run_guarded([this] { deselect_all(); }); });
  connect(panel_.process_selected_btn, &QPushButton::clicked, this,
          [this] { run_guarded([this] { on_open_plan_rangement_avance_v0(); }); });
  layout->addWidget(panel_.footer);
  panel_.action_panel = panel;
  return panel;
}

// Set on the window, so it reaches the scroll bars of every child widget that does not style its
// own. Only vertical bars are covered. The radius of 5 is half the width of 10, which gives the
// handle round ends; its minimum height keeps it easy to grab in long lists, and the zero-height
// line controls remove the arrows. Calling setStyleSheet again would replace this sheet, not add
// to it.
void PJDashboardWindow::apply_global_style() {
  setStyleSheet(QStringLiteral(
                    "QMainWindow { background: %1; }"
                    "QScrollBar:vertical { background: %1; width: 10px; border: none; }"
                    "QScrollBar::handle:vertical { background: %2; border-radius: 5px; min-height: 30px; }"
                    "QScrollBar::handle:vertical:hover { background: %3; }"
                    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }")
                    .arg(QString::fromLatin1(COLORS.content_bg), QString::fromLatin1(COLORS.border),
                         QString::fromLatin1(COLORS.gray)));
}

}  // namespace zorva_pj_dashboard_prototype
