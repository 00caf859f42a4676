// The document toolbox page: tool cards, their grid, the probe on showing, the tool windows.
#include "toolbox/widgets/toolbox_page.h"

#include "foundation/widgets/toolbox_ux_styles.h"
#include "toolbox/detection/toolbox_dependency_manager_worker.h"
#include "toolbox/toolbox_create_pdf_service.h"
#include "toolbox/toolbox_ocr_file_service.h"
#include "toolbox/widgets/toolbox_ocr_file_dialog.h"
#include "toolbox/widgets/toolbox_pdf_compression_dialog.h"
#include "toolbox/widgets/toolbox_pdf_merge_dialog.h"
#include "toolbox/widgets/toolbox_pdf_split_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace toolbox_page {

namespace kit = toolbox_tool_window_kit;
namespace tdb = toolbox_dialog_base;

namespace {

// A fixed list of tool definitions becomes cards whose badges follow the dependency manager's
// records, and a click on a card turns into a request that the window factory answers with a
// dialog. Showing the page starts a probe, hiding it cancels the probe, and every dependency
// update recomputes the statuses and schedules a new grid layout. Windows that were opened stay in
// a shared list until they finish, and this list lets a PDF produced by one tool go to a
// compression window that is already open. Tool ids tie the parts together, so definitions, status
// rules and window creation must use the same strings.
const QString COMPRESS_ID = QStringLiteral("compress_pdf");
const QString SECONDARY_COLOUR = QStringLiteral("#5E6B7A");

// A component with no record counts as not installed, so a map that has not been filled yet makes
// the tools look incomplete rather than ready.
bool installed(const DependencyMap& components, const QString& id) {
  const auto found = components.constFind(id);
  return found != components.constEnd() && found->installed;
}

// Picks a background and text colour by status key. An unknown key falls back to grey with dark
// text, which differs from "preparing" only in its text colour.
QString status_badge_style(const QString& key) {
  static const QMap<QString, std::pair<QString, QString>> colours{
      {QStringLiteral("available"), {QStringLiteral("#18B26B"), QStringLiteral("#FFFFFF")}},
      {QStringLiteral("component_required"), {QStringLiteral("#FF9F1C"), QStringLiteral("#172033")}},
      {QStringLiteral("checking"), {QStringLiteral("#168BFF"), QStringLiteral("#FFFFFF")}},
      {QStringLiteral("unavailable"), {QStringLiteral("#E5484D"), QStringLiteral("#FFFFFF")}},
      {QStringLiteral("preparing"), {QStringLiteral("#9AA4B2"), QStringLiteral("#FFFFFF")}}};
  const auto [background, text] =
      colours.value(key, {QStringLiteral("#9AA4B2"), QStringLiteral("#172033")});
  return QStringLiteral("background: %1; color: %2; border-radius: 10px; padding: 4px 10px; font-size: 11px; "
                        "font-weight: 600;")
      .arg(background, text);
}

// The label is created without a parent; the layout it is added to gives it one, and with it an
// owner. Word wrap is on so that its height depends on the card width, which
// natural_height_for_width relies on.
QLabel* wrapped_label(const QString& text, int point_size, bool bold, bool secondary) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPointSize(point_size);
  font.setBold(bold);
  label->setFont(font);
  if (secondary) label->setStyleSheet(QStringLiteral("color: %1;").arg(SECONDARY_COLOUR));
  return label;
}

}  // namespace

// Built once, on the first call, and returned by reference for the rest of the program. The order
// here is the order of the cards in the grid. A new entry also needs a branch in
// open_real_tool_window, otherwise its button opens nothing, and one in compute_tool_status,
// otherwise it is reported as available whatever its components are.
const std::vector<ToolDefinition>& TOOL_DEFINITIONS() {
  static const std::vector<ToolDefinition> tools{
      {QStringLiteral("ocr_file"), QStringLiteral("OCR d'un fichier"),
       QStringLiteral("Rendre un PDF ou une image recherchable et sélectionnable."),
       QStringLiteral("PNG, JPG, JPEG, HEIC, PDF"), QStringLiteral("OCR"),
       {QStringLiteral("tesseract"), QStringLiteral("imaging"), QStringLiteral("qtpdf"), QStringLiteral("pdf_library")},
       QStringLiteral("ocr_file")},
      {QStringLiteral("create_pdf"), QStringLiteral("Créer PDF"),
       QStringLiteral("Convertir un document ou une image en PDF dans le dossier choisi."),
       QStringLiteral("PDF, images, TXT, RTF, DOC, DOCX, ODT, XLS, XLSX, ODS, PPT, PPTX, ODP, CSV"), QStringLiteral("PDF"),
       {QStringLiteral("libreoffice"), QStringLiteral("imaging"), QStringLiteral("imaging_heic"),
        QStringLiteral("pdf_generator")},
       QStringLiteral("create_pdf")},
      {QStringLiteral("compile_pdf"), QStringLiteral("Compiler PDF"),
       QStringLiteral("Fusionner plusieurs PDF dans l'ordre souhaité."), QStringLiteral("PDF"), QStringLiteral("PDF"),
       {QStringLiteral("pdf_library")}, QStringLiteral("compile_pdf")},
      {COMPRESS_ID, QStringLiteral("Compresser PDF"), QStringLiteral("Réduire la taille d'un PDF sans modifier l'original."),
       QStringLiteral("PDF"), QStringLiteral("PDF"), {QStringLiteral("ghostscript")}, COMPRESS_ID},
      {QStringLiteral("decompile_pdf"), QStringLiteral("Décompiler un PDF"),
       QStringLiteral("Extraire des pages ou une plage de pages vers de nouveaux PDF."), QStringLiteral("PDF"),
       QStringLiteral("PDF"), {QStringLiteral("pdf_library")}, QStringLiteral("decompile_pdf")}};
  return tools;
}

int toolbox_definitions_count() { return static_cast<int>(TOOL_DEFINITIONS().size()); }

// "available" and "checking" give no badge: only states that ask something of the user, or explain
// a limit, take up room on the card.
bool should_show_status_badge(const QString& status_key) {
  return status_key == QLatin1String("component_required") || status_key == QLatin1String("unavailable") ||
         status_key == QLatin1String("preparing");
}

// Returns the status key and the badge message; the message is empty when there is nothing to
// report. The rules are tried by tool id, and an id without a rule ends as available.
std::pair<QString, QString> compute_tool_status(const ToolDefinition& tool, const DependencyMap& components, bool checking) {
  const QString available = QStringLiteral("available");
  const QString required = QStringLiteral("component_required");
  // "checking" is reported only while nothing is known yet. When a later probe runs over records
  // already in hand, the statuses are still computed from those records.
  if (checking && components.isEmpty()) return {QStringLiteral("checking"), {}};
  const QString& id = tool.tool_id;
  // OCR readiness comes from the OCR service itself and not from the components map, so the
  // records for this tool's listed components have no effect on its badge.
  if (id == QLatin1String("ocr_file")) {
    if (toolbox_ocr_file_service::ocr_core_dependencies_ready().first) return {available, {}};
    return {required, QStringLiteral("Composant OCR nécessaire")};
  }
  if (id == COMPRESS_ID) {
    const auto gs = components.constFind(QStringLiteral("ghostscript"));
    if (gs != components.constEnd() && gs->installed) return {available, {}};
    // An engine that was found but does not work gets its own message. For example, a record with
    // installed false, a non-empty path and status "broken" asks for a repair, while the same
    // record without a path is reported as missing.
    if (gs != components.constEnd() && !gs->path.isEmpty() && gs->status == QLatin1String("broken"))
      return {required, QStringLiteral("Moteur détecté — réparation nécessaire")};
    return {required, QStringLiteral("Ghostscript nécessaire")};
  }
  if (id == QLatin1String("create_pdf")) {
    // The base components are tested first because their absence concerns the whole tool. A
    // missing LibreOffice is reported afterwards, with a message limited to Word, Excel and
    // PowerPoint.
    if (!toolbox_create_pdf_service::base_toolbox_dependencies_ready(components))
      return {required, QStringLiteral("Composant nécessaire pour Créer PDF")};
    if (!installed(components, QStringLiteral("libreoffice")))
      return {required, QStringLiteral("LibreOffice requis pour Word / Excel / PowerPoint")};
    return {available, {}};
  }
  const bool library = installed(components, QStringLiteral("pdf_library"));
  if (id == QLatin1String("compile_pdf"))
    return library ? std::pair{available, QString()}
                   : std::pair{required, QStringLiteral("Composant nécessaire pour la compilation PDF")};
  if (id == QLatin1String("decompile_pdf"))
    return library ? std::pair{available, QString()}
                   : std::pair{required, QStringLiteral("Composant nécessaire pour la décompilation PDF")};
  return {available, {}};
}

// Combines a preferred count, set by width thresholds, with the number of minimum-width cards that
// really fit, and takes the smaller. At width 1000 the preference is 3, but with a minimum card
// width of 500 each card needs 500 plus the spacing, fewer than two fit, and the result is 1. The
// result is never below 1, so callers can divide by it.
int columns_for_width(int width, int minimum_card_width) {
  const int usable = std::max(width - GRID_SPACING, minimum_card_width);
  const int at_most = std::max(1, usable / (minimum_card_width + GRID_SPACING));
  const int preferred = width >= 1200 ? 4 : width >= 900 ? 3 : width >= TWO_COLUMN_MIN_WIDTH ? 2 : 1;
  return std::max(1, std::min(preferred, at_most));
}

// --- card

ToolCard::ToolCard(const ToolDefinition& tool, const std::function<QString()>& primary_btn_style, QWidget* parent)
    : QFrame(parent), tool_(tool) {
  setObjectName(QStringLiteral("toolCard"));
  // Lets Qt repaint the card when the mouse enters or leaves, which the :hover border needs. The
  // object name in the selector keeps the frame off the labels, since QLabel is itself a QFrame.
  setAttribute(Qt::WA_Hover);
  setStyleSheet(QStringLiteral("QFrame#toolCard { background: white; border: 1px solid #D8E2F0; border-radius: 12px; }"
                               "QFrame#toolCard:hover { border-color: #168BFF; }"));
  auto* layout = new QVBoxLayout(this);
  // These margins and the spacing of 6 are repeated as plain numbers in natural_height_for_width:
  // 16 + 16 gives its 32 and 14 + 14 its 28. Change both places together, or the row heights will
  // no longer match the content.
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(6);
  layout->addWidget(wrapped_label(tool.category.toUpper(), 10, true, true));
  layout->addWidget(wrapped_label(tool.title, 14, true, false));
  layout->addWidget(wrapped_label(tool.description, 12, false, true));
  layout->addWidget(wrapped_label(QStringLiteral("Formats : ") + tool.formats, 11, false, true));
  badge_ = new QLabel;
  badge_->setWordWrap(true);
  badge_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  badge_->hide();
  layout->addWidget(badge_, 0, Qt::AlignTop | Qt::AlignLeft);
  // Takes up the spare height when a card is stretched to match a taller neighbour, so the buttons
  // of one row line up at the bottom.
  layout->addStretch(1);
  open_button_ = new QPushButton(QStringLiteral("Ouvrir"));
  open_button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (primary_btn_style)
    set_open_button_style(primary_btn_style());
  else
    toolbox_ux_styles::apply_toolbox_primary_button(open_button_);
  layout->addWidget(open_button_);
  connect(open_button_, &QPushButton::clicked, this, [this] { Q_EMIT open_requested(tool_.tool_id); });
}

// An empty style sheet selects the toolbox's default primary style, so a style provider may return
// nothing without leaving the button bare.
void ToolCard::set_open_button_style(const QString& style_sheet) {
  open_button_->setObjectName(QString::fromLatin1(toolbox_ux_styles::TOOLBOX_PRIMARY_BTN_OBJECT_NAME));
  open_button_->setCursor(Qt::PointingHandCursor);
  open_button_->setMinimumHeight(36);
  open_button_->setStyleSheet(style_sheet.isEmpty() ? toolbox_ux_styles::toolbox_primary_btn_style() : style_sheet);
}

// Shows the badge only for a status that deserves one and comes with a message; either condition
// failing clears and hides it. The card's height can change as a result, so the grid has to be
// laid out again afterwards, as update_cards does.
void ToolCard::update_status(const QString& status_key, const QString& message) {
  if (should_show_status_badge(status_key) && !message.isEmpty()) {
    badge_->setText(message);
    badge_->setStyleSheet(status_badge_style(status_key));
    badge_->setMaximumHeight(QWIDGETSIZE_MAX);
    badge_->show();
  } else {
    badge_->clear();
    // The zero maximum height, along with the hiding, takes the badge out of the sum in
    // natural_height_for_width. The branch above must lift this limit before the badge can be seen
    // again.
    badge_->setMaximumHeight(0);
    badge_->hide();
  }
  // A missing component leaves the button enabled, so the tool window can still be opened; only
  // "unavailable" blocks it.
  open_button_->setEnabled(status_key != QLatin1String("unavailable"));
}

// Adds up the height the card would need at a given width without resizing it, so that a whole row
// can be compared before any height is fixed. Four visible labels and the button make 5 items:
// their own heights, plus 28 for the margins, 4 gaps of 6, and 8 spare. The result is never less
// than CARD_MIN_HEIGHT.
int ToolCard::natural_height_for_width(int width) const {
  if (!layout()) return CARD_MIN_HEIGHT;
  const int inner = std::max(1, width - 32);
  int height = 28;
  int items = 0;
  for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    if (label->isHidden() || label->maximumHeight() == 0) continue;
    // A wrapped label's height depends on the inner width, so it is asked for that width; its
    // plain size hint could assume a different line count.
    const int text = label->wordWrap() ? label->heightForWidth(inner) : label->sizeHint().height();
    height += std::max(text, label->minimumSizeHint().height());
    ++items;
  }
  for (QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
    if (button->isHidden()) continue;
    height += std::max({button->sizeHint().height(), button->minimumHeight(), 36});
    ++items;
  }
  height += 6 * std::max(0, items - 1) + 8;
  return std::max(height, CARD_MIN_HEIGHT);
}

// --- grid

ToolCardsGrid::ToolCardsGrid(QWidget* parent) : QWidget(parent) {
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(GRID_SPACING);
}

void ToolCardsGrid::set_cards(const QList<ToolCard*>& cards) {
  cards_ = cards;
  // Zero can never equal a computed column count, so the next relayout is bound to rebuild the
  // grid even when the width has not changed.
  columns_ = 0;
  schedule_relayout();
}

// Groups any number of requests made in one turn of the event loop into a single relayout on the
// next. The flag is cleared before relayout runs, so a resize caused by that relayout can still
// schedule another pass. With the grid as context object, the timer does nothing once the grid is
// destroyed.
void ToolCardsGrid::schedule_relayout() {
  if (pending_) return;
  pending_ = true;
  QTimer::singleShot(0, this, [this] {
    pending_ = false;
    relayout();
  });
}

void ToolCardsGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  schedule_relayout();
}

// Rebuilds the grid only when the column count changes or the layout does not hold exactly the
// current cards; otherwise it just measures the rows again, since text can wrap differently at a
// new width. The relayouting_ flag stops it from being entered again while it changes sizes.
void ToolCardsGrid::relayout() {
  if (relayouting_) return;
  relayouting_ = true;
  const int columns = std::max(1, columns_for_width(width()));
  // The count alone would miss a replacement by the same number of other cards, so each card is
  // also looked up in the layout. Deleting a layout item below does not delete its card, which is
  // then placed again.
  bool holds_cards = grid_->count() == cards_.size();
  for (ToolCard* card : cards_) holds_cards = holds_cards && grid_->indexOf(card) >= 0;
  if (columns != columns_ || !holds_cards) {
    while (QLayoutItem* item = grid_->takeAt(0)) delete item;
    for (qsizetype index = 0; index < cards_.size(); ++index) {
      // Cards fill the rows from left to right: with 3 columns, index 4 goes to row 1, column 1.
      grid_->addWidget(cards_[index], static_cast<int>(index / columns), static_cast<int>(index % columns), Qt::AlignTop);
    }
    // QGridLayout does not shrink its column count after items are removed. Going from 4 columns
    // to 2, columns 2 and 3 still exist and must get stretch 0, or they would keep a share of the
    // width.
    for (int column = 0; column < grid_->columnCount(); ++column) grid_->setColumnStretch(column, column < columns ? 1 : 0);
    for (int row = 0; row < grid_->rowCount(); ++row) grid_->setRowStretch(row, 0);
    columns_ = columns;
  }
  grid_->activate();
  harmonize_row_heights();
  relayouting_ = false;
}

// Gives the cards of each row the height of the tallest one. The card width is the grid width less
// the gaps between columns, divided by the columns, and never below CARD_MIN_WIDTH. Five cards in
// 3 columns are handled as rows of 3 and 2, because mid() stops at the end of the list.
void ToolCardsGrid::harmonize_row_heights() {
  if (columns_ <= 0) return;
  const int card_width = std::max(CARD_MIN_WIDTH, (width() - GRID_SPACING * (columns_ - 1)) / columns_);
  for (qsizetype first = 0; first < cards_.size(); first += columns_) {
    const QList<ToolCard*> row = cards_.mid(first, columns_);
    int tallest = CARD_MIN_HEIGHT;
    for (ToolCard* card : row) {
      // Lifts the height fixed by the previous pass, so that a card can also shrink, for example
      // once its badge is gone.
      card->setMinimumHeight(0);
      card->setMaximumHeight(QWIDGETSIZE_MAX);
      tallest = std::max(tallest, card->natural_height_for_width(card_width));
    }
    for (ToolCard* card : row) card->setFixedHeight(tallest);
  }
}

// --- windows

OpenedToolWindow open_real_tool_window(const ToolWindowRequest& request, const ToolboxPageCollaborators& collaborators) {
  // Connects a window's compression request to the page's callback. The callback is copied into
  // the connection because the request itself may be gone by the time the signal fires; an empty
  // callback is ignored.
  const auto hand_over = [&request](auto* window) {
    QObject::connect(window, &std::remove_pointer_t<decltype(window)>::request_compress_pdf, window,
                     [window, on_request = request.request_compress_pdf](const QString& path) {
                       if (on_request) on_request(path, window);
                     });
  };
  const QString& id = request.tool_id;
  if (id == COMPRESS_ID) {
    toolbox_tool_window_kit::ToolWindowArgs args = request.args;
    // The compression window is given the Ghostscript record alone, and no record at all when the
    // request has none.
    args.dependencies.clear();
    if (request.ghostscript) args.dependencies.insert(QStringLiteral("ghostscript"), *request.ghostscript);
    auto* window = new toolbox_pdf_compression_dialog::PdfCompressionDialog(
        args, request.initial_pdf, {.install_ghostscript = collaborators.install_ghostscript});
    return {window, [window] { return window->dialog_state(); },
            [window](const QString& path) { return window->set_initial_pdf(path); }};
  }
  QDialog* window = nullptr;
  if (id == QLatin1String("ocr_file")) {
    auto* ocr = new toolbox_ocr_file_dialog::OcrFileDialog(request.args);
    hand_over(ocr);
    window = ocr;
  } else if (id == QLatin1String("create_pdf")) {
    toolbox_create_pdf_dialog::CreatePdfWindowServices services;
    services.installation = collaborators.libreoffice_installation;
    auto* create = new toolbox_create_pdf_dialog::CreatePdfDialog(request.args, std::move(services));
    hand_over(create);
    window = create;
  } else if (id == QLatin1String("compile_pdf")) {
    auto* merge = new toolbox_pdf_merge_dialog::PdfMergeDialog(request.args);
    hand_over(merge);
    window = merge;
  } else if (id == QLatin1String("decompile_pdf")) {
    auto* split = new toolbox_pdf_split_dialog::PdfSplitDialog(request.args);
    hand_over(split);
    window = split;
  }
  return {window};
}

ToolboxPage::ToolboxPage(QWidget* parent, ToolboxPageOptions options) : QWidget(parent), options_(std::move(options)) {
  manager_ = options_.manager ? options_.manager : new toolbox_dependency_manager::ToolboxDependencyManager(this);
  if (!options_.collaborators.window_factory) {
    // The collaborators are copied while window_factory is still empty, so the stored factory does
    // not contain itself. Later changes to options_.collaborators do not reach this copy.
    options_.collaborators.window_factory = [collaborators = options_.collaborators](const ToolWindowRequest& request) {
      return open_real_tool_window(request, collaborators);
    };
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* header = new QWidget;
  auto* header_layout = new QVBoxLayout(header);
  header_layout->setContentsMargins(16, 12, 16, 8);
  header_layout->setSpacing(4);
  header_layout->addWidget(wrapped_label(QStringLiteral("Boîte à outils"), 18, true, false));
  header_layout->addWidget(wrapped_label(QStringLiteral("Outils de traitement documentaire intégrés à Zorva Juvane."), 12,
                                         false, true));
  header_layout->addWidget(wrapped_label(
      QStringLiteral("Tous les traitements sont réalisés localement sur votre ordinateur. Aucun document n'est envoyé en "
                     "ligne."),
      12, false, true));
  layout->addWidget(header);

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setWidgetResizable(true);
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("toolboxPageBody"));
  body->setStyleSheet(QStringLiteral("QWidget#toolboxPageBody { background: #F5F8FC; }"));
  auto* body_layout = new QVBoxLayout(body);
  body_layout->setContentsMargins(16, 0, 16, 16);
  grid_ = new ToolCardsGrid;
  body_layout->addWidget(grid_);
  body_layout->addStretch(1);
  scroll->setWidget(body);
  layout->addWidget(scroll, 1);

  QList<ToolCard*> cards;
  for (const ToolDefinition& tool : TOOL_DEFINITIONS()) {
    auto* card = new ToolCard(tool, options_.primary_btn_style);
    connect(card, &ToolCard::open_requested, this, &ToolboxPage::open_tool_dialog);
    cards_.insert(tool.tool_id, card);
    cards << card;
  }
  grid_->set_cards(cards);
  connect(manager_, &toolbox_dependency_manager::ToolboxDependencyManager::dependencies_updated, this,
          &ToolboxPage::update_cards);
}

void ToolboxPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh_dependencies();
}

void ToolboxPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  manager_->cancel_probe(0);
}

// Resets the cards to "checking", which hides their badges but leaves the buttons usable, then
// starts the probe. The real statuses come back through update_cards when the manager signals an
// update.
void ToolboxPage::refresh_dependencies() {
  for (ToolCard* card : cards_) card->update_status(QStringLiteral("checking"), {});
  manager_->start_async_probe();
}

DependencyMap ToolboxPage::cached_components() const {
  DependencyMap map;
  for (const DependencyInfo& record : manager_->all_dependencies()) map.insert(record.dependency_id, record);
  return map;
}

void ToolboxPage::update_cards() {
  const DependencyMap components = cached_components();
  for (ToolCard* card : cards_) {
    const auto [key, message] = compute_tool_status(card->tool(), components, manager_->checking());
    card->update_status(key, message);
  }
  grid_->schedule_relayout();
}

QList<QDialog*> ToolboxPage::open_windows() const {
  QList<QDialog*> windows;
  for (const OpenedToolWindow& opened : open_windows_)
    if (opened.window) windows << opened.window;
  return windows;
}

// Collects what a window needs from the page at the moment of opening; the components are a
// snapshot of the manager's records. A compression request carries only the Ghostscript record, if
// there is one, and no compression callback, so that window cannot chain to another compression.
ToolWindowRequest ToolboxPage::request_for(const QString& tool_id) const {
  ToolWindowRequest request;
  request.tool_id = tool_id;
  request.args.manager = manager_;
  // The parent is the top-level window rather than the page, so a tool window may outlive the
  // page. That is why the callback below goes through a QPointer and does nothing once the page is
  // gone.
  request.args.parent = window();
  request.args.primary_btn_style = options_.primary_btn_style;
  request.args.secondary_btn_style = options_.secondary_btn_style;
  request.args.collaborators = options_.collaborators.window_collaborators;
  const DependencyMap components = cached_components();
  if (tool_id == COMPRESS_ID) {
    if (components.contains(QStringLiteral("ghostscript"))) request.ghostscript = components.value(QStringLiteral("ghostscript"));
  } else {
    request.args.dependencies = components;
    const QPointer<ToolboxPage> self(const_cast<ToolboxPage*>(this));
    request.request_compress_pdf = [self](const QString& path, QWidget* source) {
      if (self) self->on_request_compress_pdf(path, source);
    };
  }
  return request;
}

// Records the window until it finishes, then removes the entry and deletes the dialog. It must run
// before the window is shown so that no finish is missed. deleteLater is needed because the
// handler runs inside a signal of that very dialog.
void ToolboxPage::keep(OpenedToolWindow opened) {
  if (!opened.window) return;
  QDialog* window = opened.window;
  open_windows_ << opened;
  connect(window, &QDialog::finished, this, [this, window] {
    open_windows_.removeIf([window](const OpenedToolWindow& entry) { return entry.window == window; });
    window->deleteLater();
  });
}

// Each click asks for a new window, with no search for one already open. The pointer is taken out
// before opened is moved into keep, as the moved-from object must not be relied on.
void ToolboxPage::open_tool_dialog(const QString& tool_id) {
  OpenedToolWindow opened = options_.collaborators.window_factory(request_for(tool_id));
  if (!opened.window) return;
  QDialog* window = opened.window;
  keep(std::move(opened));
  window->show();
}

// Sends a PDF produced by another tool to compression. The path is validated first, then the open
// windows are scanned in opening order: the first compression window that is either running or
// visible decides. A running one refuses the request, a visible idle one receives the file, and if
// there is neither a new window is opened.
void ToolboxPage::on_request_compress_pdf(const QString& path, QWidget* source) {
  const tdb::ChainPdfPath checked = tdb::validate_chain_pdf_path(path);
  if (!checked.path) {
    options_.collaborators.warning(source, kit::COMPRESS_TITLE, checked.error.value_or(tdb::CHAIN_PDF_UNAVAILABLE));
    return;
  }
  for (const OpenedToolWindow& opened : open_windows_) {
    if (!opened.window || !opened.dialog_state) continue;
    // Tested before visibility, so a compression running in a hidden window also blocks the
    // request.
    if (opened.dialog_state() == tdb::ToolJobState::running) {
      options_.collaborators.information(
          source, kit::COMPRESS_TITLE,
          QStringLiteral("Une compression est déjà en cours. Terminez-la avant d'en ouvrir une autre."));
      return;
    }
    if (!opened.window->isVisible()) continue;
    opened.set_initial_pdf(*checked.path);
    opened.window->show();
    opened.window->raise();
    opened.window->activateWindow();
    return;
  }
  open_compression_window(*checked.path);
}

void ToolboxPage::open_compression_window(const QString& path) {
  ToolWindowRequest request = request_for(COMPRESS_ID);
  request.initial_pdf = path;
  OpenedToolWindow opened = options_.collaborators.window_factory(request);
  if (!opened.window) return;
  QDialog* window = opened.window;
  keep(std::move(opened));
  window->show();
  window->raise();
  window->activateWindow();
}

// Stops the manager first, then closes the tool windows. The list is copied and emptied beforehand
// because closing a dialog can fire its finished handler, which edits open_windows_ and would
// otherwise disturb the loop.
void ToolboxPage::shutdown() {
  manager_->shutdown();
  const QList<OpenedToolWindow> windows = open_windows_;
  open_windows_.clear();
  for (const OpenedToolWindow& opened : windows) {
    if (!opened.window) continue;
    // An exception from one window is contained here so that the remaining windows still get their
    // turn to close.
    try {
      opened.window->close();
    } catch (const std::exception&) {
      // A window that fails to close is left as it is.
    }
  }
}

}  // namespace toolbox_page
