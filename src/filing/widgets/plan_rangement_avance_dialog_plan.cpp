// The plan dialog: the client section, one row per piece with its action, destination and new
// name, same-content groups, new subfolders, the summary, and the validation that runs the plan
// once its busy state is painted.

#include "filing/rules/target_filename.h"
#include "filing/client_folder_template_model.h"
#include "filing/plan_destination_suggest_v0.h"
#include "filing/widgets/plan_rangement_avance_dialog.h"
#include "foundation/widgets/toolbox_ux_styles.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace plan_rangement_avance_dialog {

using attachment_records::Attachment;
using plan_rangement_execute_v0::ACTION_CONVERT_PDF;
using plan_rangement_execute_v0::ACTION_IGNORE;
using plan_rangement_execute_v0::ACTION_RANGER;
using plan_rangement_execute_v0::PlanExecuteRequest;
using plan_rangement_execute_v0::PlanExecuteResult;

namespace {

// The client list's two fixed items carry markers no folder name can equal.
const QString EXISTING_CLIENT_DATA = QChar(u'\0') + QStringLiteral("existing-client");
const QString NEW_CLIENT_DATA = QChar(u'\0') + QStringLiteral("new-client");
const QString VALIDATE_TEXT = QStringLiteral("Valider le plan de rangement");
// Shown both on the disabled validation button and on the line above the progress bar.
const QString BUSY_TEXT = QStringLiteral("Rangement en cours…");
// Dynamic property linking a name label to its piece: make_row writes the key and eventFilter
// reads it back on a double click.
const char* PIECE_KEY_PROPERTY = "planPieceKey";

QString color(const char* hex) { return QString::fromLatin1(hex); }

// Only these two actions use a destination. For the others the destination list is disabled and no
// folder is suggested.
bool is_filing_action(const QString& action) { return action == ACTION_RANGER || action == ACTION_CONVERT_PDF; }

// With the shared drop-down and arrow: a list styled without them gets Qt's dark bevelled button.
QString list_stylesheet() {
  // The shared arrow rules are appended after arg() has run, so nothing in them can be taken for a
  // placeholder.
  return QStringLiteral("QComboBox { background: %1; border: 1px solid %2; border-radius: 6px; padding: 3px 6px;"
                        " font-size: 11px; color: %3; min-height: 22px; } QComboBox:focus { border: 1px solid %4; }")
             .arg(color(PLAN_COLORS.card), color(PLAN_COLORS.border), color(PLAN_COLORS.text),
                  color(PLAN_COLORS.primary)) +
         toolbox_ux_styles::zorva_combo_arrow_qss();
}

QString field_stylesheet() {
  return QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 6px; padding: 5px 8px;"
                        " font-size: 12px; color: %3; min-height: 22px; } QLineEdit:focus { border: 1px solid %4; }")
      .arg(color(PLAN_COLORS.card), color(PLAN_COLORS.border), color(PLAN_COLORS.text), color(PLAN_COLORS.primary));
}

PlanWheelSafeComboBox* make_list(QWidget* parent) {
  auto* list = new PlanWheelSafeComboBox(parent);
  list->setStyleSheet(list_stylesheet());
  return list;
}

QPushButton* make_button(const QString& text, bool primary, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  // Otherwise Enter in the new client's name field would press a button of the dialog and could
  // start the plan.
  button->setAutoDefault(false);
  button->setStyleSheet(
      primary ? QStringLiteral("QPushButton { background: %1; color: white; font-size: 12px; font-weight: 600;"
                               " border: none; border-radius: 8px; padding: 9px 14px; }"
                               " QPushButton:hover { background: #1272CC; }"
                               " QPushButton:disabled { background: %2; }")
                    .arg(color(PLAN_COLORS.primary), color(PLAN_COLORS.border))
              : QStringLiteral("QPushButton { background: %1; color: %2; font-size: 12px; border: 1px solid %3;"
                               " border-radius: 8px; padding: 8px 14px; } QPushButton:hover { border: 1px solid %4; }")
                    .arg(color(PLAN_COLORS.card), color(PLAN_COLORS.text), color(PLAN_COLORS.border),
                         color(PLAN_COLORS.primary)));
  return button;
}

QStringList cleaned_unique(const QStringList& paths) {
  QStringList cleaned;
  // Keeps the first occurrence and the incoming order. Comparing after cleaning makes two
  // spellings of one path count as a repeat.
  for (const QString& path : paths) {
    const QString rel = clean_relative_path(path);
    if (!rel.isEmpty() && !cleaned.contains(rel)) cleaned << rel;
  }
  return cleaned;
}

// The extension as the rename texts write it: ".pdf".
QString dotted(const QString& extension) { return extension.isEmpty() ? QString() : QLatin1Char('.') + extension; }

// The typed name without its own extension written at its end (any case), nor the blanks before it.
QString without_own_extension(const QString& typed, const QString& extension) {
  if (extension.isEmpty()) return typed;
  const QString suffix = dotted(extension);
  // With extension "pdf", "Contrat.PDF" and "Contrat .pdf" both become "Contrat". Only one suffix
  // is removed: "Contrat.pdf.pdf" becomes "Contrat.pdf", which the extension test then refuses.
  if (!typed.endsWith(suffix, Qt::CaseInsensitive)) return typed;
  return typed.left(typed.size() - suffix.size()).trimmed();
}

// A remaining suffix of 1 to 5 letters or digits after the last dot reads as another extension.
bool looks_like_extension_change(const QString& name) {
  static const QRegularExpression suffix(QStringLiteral("^[\\p{L}\\p{N}]{1,5}$"));
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // "Contrat.docx" matches with "docx", and "Annexe.12" with "12". "Annexe p. 12 bis" does not,
  // because blanks follow the dot, nor does "v1.facture", whose ending has seven letters. A name
  // ending in a dot has an empty suffix and passes this test.
  return dot >= 0 && suffix.match(name.mid(dot + 1)).hasMatch();
}

}  // namespace

// Members are initialised in the order the class declares them, and two rely on it: simulation_
// tests the operations_ already moved in, and pieces_ is built from the stored attachments_.
// Without an execute operation the dialog simulates, whatever prototype_only says.
PlanRangementAvanceDialog::PlanRangementAvanceDialog(std::vector<Attachment> attachments, const QString& sender_name,
                                                     const QString& sender_email, const QString& cabinet_root,
                                                     PlanDialogOperations operations, bool prototype_only,
                                                     QWidget* parent, PlanNotices notices)
    : QDialog(parent),
      attachments_(std::move(attachments)),
      sender_name_(sender_name),
      sender_email_(sender_email),
      cabinet_root_(cabinet_root),
      operations_(std::move(operations)),
      simulation_(prototype_only || !operations_.execute),
      notices_(std::move(notices)),
      pieces_(build_plan_pieces(attachments_)) {
  setWindowTitle(QStringLiteral("Plan de rangement"));
  setMinimumSize(760, 560);
  resize(860, 640);
  // The order matters. The client must be chosen before folders can be suggested, the suggestions
  // must exist before the rows select them, and filling the rows may reset a destination, so the
  // summary comes last.
  build_layout();
  fill_client_section();
  suggest_initial_destinations();
  rebuild_rows();
  update_summary();
}

void PlanRangementAvanceDialog::build_layout() {
  setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(color(PLAN_COLORS.background)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(8);
  layout->addWidget(make_plan_label(QStringLiteral("PLAN DE RANGEMENT"), {.pixel_size = 14, .bold = true}));
  header_ = make_plan_label({}, {.pixel_size = 12, .bold = true});
  header_->setObjectName(QStringLiteral("planHeader"));
  layout->addWidget(header_);

  auto* client_line = new QHBoxLayout;
  client_line->addWidget(make_plan_label(QStringLiteral("Dossier client :"), {.bold = true, .word_wrap = false}));
  client_list_ = make_list(this);
  client_list_->setObjectName(QStringLiteral("planClientList"));
  client_list_->setMinimumWidth(240);
  client_line->addWidget(client_list_, 1);
  layout->addLayout(client_line);

  // The name line and the template preview share one container, so choosing another client shows
  // or hides them together.
  new_client_block_ = new QWidget(this);
  auto* new_client_layout = new QVBoxLayout(new_client_block_);
  new_client_layout->setContentsMargins(0, 0, 0, 0);
  auto* name_line = new QHBoxLayout;
  name_line->addWidget(make_plan_label(QStringLiteral("Nom du nouveau client :"), {.word_wrap = false}));
  new_client_name_ = new QLineEdit(new_client_block_);
  new_client_name_->setObjectName(QStringLiteral("planNewClientName"));
  new_client_name_->setStyleSheet(field_stylesheet());
  name_line->addWidget(new_client_name_, 1);
  new_client_layout->addLayout(name_line);
  template_preview_ = make_plan_label({}, {.pixel_size = 11, .secondary = true});
  template_preview_->setObjectName(QStringLiteral("planTemplatePreview"));
  new_client_layout->addWidget(template_preview_);
  layout->addWidget(new_client_block_);

  client_hint_ = make_plan_label({}, {.pixel_size = 11, .secondary = true});
  client_hint_->setObjectName(QStringLiteral("planClientHint"));
  layout->addWidget(client_hint_);

  auto* headings = new QHBoxLayout;
  headings->setContentsMargins(8, 0, 8, 0);
  // The stretch factors 3, 2 and 3 are those of the cells in make_row. They have to change
  // together for the headings to stay above their columns.
  headings->addWidget(make_plan_label(QStringLiteral("Pièce"), {.pixel_size = 11, .bold = true, .secondary = true}), 3);
  headings->addWidget(make_plan_label(QStringLiteral("Action"), {.pixel_size = 11, .bold = true, .secondary = true}), 2);
  headings->addWidget(make_plan_label(QStringLiteral("Destination"), {.pixel_size = 11, .bold = true, .secondary = true}), 3);
  layout->addLayout(headings);

  auto* area = new QScrollArea(this);
  area->setObjectName(QStringLiteral("planRows"));
  area->setFrameShape(QFrame::NoFrame);
  // The rows follow the width of the viewport, which is why the horizontal bar can be switched
  // off.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setMinimumHeight(260);
  area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  area->viewport()->setAutoFillBackground(false);
  rows_host_ = new QWidget(area);
  rows_layout_ = new QVBoxLayout(rows_host_);
  rows_layout_->setContentsMargins(0, 0, 0, 0);
  rows_layout_->setSpacing(3);
  // This stretch stays the last entry and pushes the rows to the top. rebuild_rows counts on it
  // when it inserts in front of it.
  rows_layout_->addStretch(1);
  area->setWidget(rows_host_);
  rows_host_->setAutoFillBackground(false);  // setWidget turned it on: the dialog's background shows
  layout->addWidget(area, 1);

  summary_ = make_plan_label({}, {.pixel_size = 11, .secondary = true, .word_wrap = false});
  summary_->setObjectName(QStringLiteral("planSummary"));
  layout->addWidget(summary_);
  busy_line_ = make_plan_label({}, {.pixel_size = 11, .secondary = true});
  busy_line_->setObjectName(QStringLiteral("planBusyLine"));
  busy_line_->hide();
  layout->addWidget(busy_line_);
  busy_bar_ = new QProgressBar(this);
  busy_bar_->setObjectName(QStringLiteral("planBusyBar"));
  // A range from 0 to 0 makes Qt show a moving busy indicator, as the plan reports no progress.
  busy_bar_->setRange(0, 0);
  busy_bar_->setTextVisible(false);
  busy_bar_->setFixedHeight(6);
  busy_bar_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                          " QProgressBar::chunk { background: %2; border-radius: 3px; }")
                               .arg(color(PLAN_COLORS.border), color(PLAN_COLORS.primary)));
  busy_bar_->hide();
  layout->addWidget(busy_bar_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  validate_ = make_button(VALIDATE_TEXT, true, this);
  validate_->setObjectName(QStringLiteral("planValidate"));
  QPushButton* cancel = make_button(QStringLiteral("Annuler"), false, this);
  buttons->addWidget(validate_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(validate_, &QPushButton::clicked, this, &PlanRangementAvanceDialog::validate);
  // reject is virtual, so this reaches the override below and a cancel is refused while a plan
  // runs.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void PlanRangementAvanceDialog::fill_client_section() {
  // Without the operation the list offers only its two fixed items, and the new client ends up
  // selected.
  client_names_ = operations_.list_clients ? operations_.list_clients() : QStringList();
  {
    const QSignalBlocker blocker(client_list_);
    client_list_->addItem(EXISTING_CLIENT_ITEM_TEXT, EXISTING_CLIENT_DATA);
    // The item's data is the folder name itself, which later comparisons use in place of the
    // displayed text.
    for (const QString& name : client_names_) client_list_->addItem(name, name);
    client_list_->addItem(NEW_CLIENT_ITEM_TEXT, NEW_CLIENT_DATA);
  }
  const QString proposed = operations_.propose_client_name ? operations_.propose_client_name(sender_name_) : QString();
  // The proposal is filled in even when an existing folder is then found, so it is ready if the
  // user switches to a new client.
  new_client_name_->setText(proposed);

  std::optional<QString> match;
  if (!client_names_.isEmpty()) {
    if (operations_.match_client) {
      const std::optional<QString> answer = operations_.match_client(sender_name_, client_names_, sender_email_);
      // An answer outside the list is dropped: findData would not find it and the list would end
      // up with no current item. When this operation is given, its "no match" is final and the
      // comparisons below are not tried.
      if (answer && client_names_.contains(*answer)) match = answer;
    } else {
      // First choice without a match operation: the same name apart from upper and lower case. The
      // first such folder wins.
      const auto same = std::find_if(client_names_.cbegin(), client_names_.cend(), [&proposed](const QString& name) {
        return name.compare(proposed, Qt::CaseInsensitive) == 0;
      });
      if (same != client_names_.cend()) {
        match = *same;
      } else {
        QStringList equivalents;
        for (const QString& name : client_names_)
          if (plan_destination_suggest_v0::folder_name_equivalent_v0(name, proposed)) equivalents << name;
        // Looser equivalence counts only when a single folder qualifies. With two candidates the
        // choice would be arbitrary, so none is made and the new client is preselected.
        if (equivalents.size() == 1) match = equivalents.front();
      }
    }
  }
  {
    const QSignalBlocker blocker(client_list_);
    // The new-client item was added last. With three folders the items run from 0 to 4 and index 4
    // is selected when nothing matched.
    client_list_->setCurrentIndex(match ? client_list_->findData(*match) : client_list_->count() - 1);
  }
  client_hint_->setText(match ? QStringLiteral("Dossier client existant détecté : %1").arg(*match)
                              : QStringLiteral("Aucun dossier client correspondant avec certitude."));
  new_client_block_->setVisible(is_new_client());
  update_template_preview();
  update_header();
  // Connected only now, so none of the settings above triggers on_client_changed before the first
  // suggestions and rows exist.
  connect(client_list_, &QComboBox::currentTextChanged, this, &PlanRangementAvanceDialog::on_client_changed);
  connect(new_client_name_, &QLineEdit::textChanged, this, &PlanRangementAvanceDialog::update_template_preview);
}

// Compares the marker in the item's data, so a folder that happens to carry the same text as the
// fixed item is not mistaken for it.
bool PlanRangementAvanceDialog::is_new_client() const { return client_list_->currentData().toString() == NEW_CLIENT_DATA; }

QString PlanRangementAvanceDialog::chosen_client() const {
  const QString data = client_list_->currentData().toString();
  if (data == NEW_CLIENT_DATA) return new_client_name_->text().trimmed();
  // The "existing client" item is a prompt, not a folder. The empty result is what makes
  // start_new_subfolder and validate ask for a client.
  if (data == EXISTING_CLIENT_DATA) return {};
  return data;
}

std::vector<LocationOption> PlanRangementAvanceDialog::available_destinations() const {
  std::vector<LocationOption> destinations;
  QStringList listed;
  const QString data = client_list_->currentData().toString();
  if (data == NEW_CLIENT_DATA) {
    // A new client has no folder yet, so the template's subfolders are offered and each is flagged
    // as still to create.
    listed = cleaned_unique(client_folder_template_model::list_template_subfolders_v0());
  } else if (data != EXISTING_CLIENT_DATA && operations_.list_subfolders) {
    // Nothing is cached: the operation is asked again on each call, and fill_destination_list
    // calls this once per row. A slow listing is felt as many times as there are pieces.
    listed = cleaned_unique(operations_.list_subfolders(data));
  }
  for (const QString& rel : listed) destinations.emplace_back(rel, data == NEW_CLIENT_DATA);
  // Sorts a copy. The member keeps the order of adding, in which build_execute_request hands the
  // subfolders over.
  QStringList added = new_subfolders_;
  std::sort(added.begin(), added.end(),
            [](const QString& left, const QString& right) { return left.compare(right, Qt::CaseInsensitive) < 0; });
  for (const QString& rel : added)
    if (!listed.contains(rel)) destinations.emplace_back(rel, true);
  return destinations;
}

bool PlanRangementAvanceDialog::is_to_create(const QString& rel) const {
  // With a new client every subfolder is still to create, including those of the template. The
  // client folder itself is never counted as a subfolder.
  return !rel.isEmpty() && (new_subfolders_.contains(rel) || is_new_client());
}

QString PlanRangementAvanceDialog::suggestion_for(const PlanPieceState& piece, const QStringList& paths) const {
  // The mail subject is an extra hint for the suggestion. A piece without an attachment behind it
  // is judged by its file name alone.
  const QString subject = piece.attachment_ref ? piece.attachment_ref->mail_subject : QString();
  return plan_destination_suggest_v0::suggest_destination_rel_v0(piece.source_full_name(), paths, subject);
}

void PlanRangementAvanceDialog::suggest_initial_destinations() {
  QStringList paths;
  for (const auto& [rel, to_create] : available_destinations()) paths << rel;
  for (PlanPieceState& piece : pieces_) {
    // A piece that is not to be filed keeps the destination it has.
    if (!is_filing_action(piece.action)) continue;
    piece.destination_rel = suggestion_for(piece, paths);
    piece.pending_create = is_to_create(piece.destination_rel);
  }
}

PlanPieceState* PlanRangementAvanceDialog::piece_by_key(const QString& key) {
  // The pointer goes into pieces_, whose size no longer changes after construction, so it stays
  // valid while the dialog lives. An unknown key gives null.
  const auto found =
      std::find_if(pieces_.begin(), pieces_.end(), [&key](const PlanPieceState& piece) { return piece.key == key; });
  return found == pieces_.end() ? nullptr : &*found;
}

void PlanRangementAvanceDialog::rebuild_rows() {
  // deleteLater lets a row finish handling an event that may still be running in it. The map is
  // emptied at once, so no lookup can return a row on its way out.
  for (const RowWidgets& row : std::as_const(rows_)) row.frame->deleteLater();
  rows_.clear();
  // Inserting at count() - 1 puts each row just before the trailing stretch, which keeps the order
  // of the pieces.
  for (const PlanPieceState& piece : pieces_) rows_layout_->insertWidget(rows_layout_->count() - 1, make_row(piece));
  // This pass finds each list through rows_, so it needs the rows that make_row has registered.
  for (PlanPieceState& piece : pieces_) fill_destination_list(piece);
}

QFrame* PlanRangementAvanceDialog::make_row(const PlanPieceState& piece) {
  auto* row = new QFrame(rows_host_);
  row->setObjectName(QStringLiteral("planRow"));
  row->setStyleSheet(QStringLiteral("QFrame#planRow { background: %1; border: 1px solid %2; border-radius: 6px; }")
                         .arg(color(PLAN_COLORS.card), color(PLAN_COLORS.border)));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(6);

  auto* name_cell = new QWidget(row);
  auto* name_layout = new QHBoxLayout(name_cell);
  name_layout->setContentsMargins(0, 0, 0, 0);
  name_layout->setSpacing(6);
  RowWidgets widgets{.frame = row};
  widgets.name = make_plan_label({}, {.pixel_size = 12, .bold = true, .word_wrap = false}, name_cell);
  widgets.name->setObjectName(QStringLiteral("planPieceName"));
  widgets.name->setCursor(Qt::PointingHandCursor);
  widgets.name->setProperty(PIECE_KEY_PROPERTY, piece.key);
  // A label has no double-click signal, so the dialog watches its events and recognises it by the
  // property set above.
  widgets.name->installEventFilter(this);
  name_layout->addWidget(widgets.name, 1);
  auto* rename = new QPushButton(QStringLiteral("✎"), name_cell);
  rename->setObjectName(QStringLiteral("planRename"));
  rename->setAutoDefault(false);
  rename->setToolTip(QStringLiteral("Préparer un nouveau nom (sans modifier le fichier source)"));
  rename->setMinimumWidth(24);
  rename->setMaximumWidth(28);
  rename->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-size: 11px; background: transparent;"
                                       " border: 1px solid transparent; border-radius: 4px; padding: 2px 6px; }"
                                       " QPushButton:hover { border: 1px solid %2; color: %2; }")
                            .arg(color(PLAN_COLORS.secondary), color(PLAN_COLORS.primary)));
  name_layout->addWidget(rename);
  layout->addWidget(name_cell, 3);

  widgets.action = make_list(row);
  widgets.action->setObjectName(QStringLiteral("planAction"));
  for (const QString& action : PLAN_ACTIONS) widgets.action->addItem(action);
  // Set before the signal is connected, so showing the initial action does not count as a change
  // by the user.
  widgets.action->setCurrentText(piece.action);
  layout->addWidget(widgets.action, 2);
  widgets.destination = make_list(row);
  widgets.destination->setObjectName(QStringLiteral("planDestination"));
  widgets.destination->setEnabled(is_filing_action(piece.action));
  layout->addWidget(widgets.destination, 3);
  // Registered before update_name_cell, which looks the label up by key and would otherwise leave
  // the name empty.
  rows_.insert(piece.key, widgets);
  update_name_cell(piece);

  // The handlers capture a copy of the key and look the piece up on each call, so they hold no
  // reference to the parameter.
  const QString key = piece.key;
  connect(rename, &QPushButton::clicked, this, [this, key] { rename_piece(key); });
  connect(widgets.action, &QComboBox::currentTextChanged, this,
          [this, key](const QString& action) { on_action_changed(key, action); });
  // activated fires when the user picks an item, even the one already shown, and not when code
  // sets the index. Refilling the list therefore never comes back here.
  connect(widgets.destination, qOverload<int>(&QComboBox::activated), this, [this, key] { on_destination_changed(key); });
  return row;
}

void PlanRangementAvanceDialog::update_name_cell(const PlanPieceState& piece) {
  // value() returns a row of null pointers for an unknown key, hence the test that follows. The
  // other lookups in rows_ use the same pattern.
  QLabel* name = rows_.value(piece.key).name;
  if (name == nullptr) return;
  name->setText(piece.display_full_name());
  const QString planned = piece.planned_stem.trimmed();
  // The source name is added to the tooltip only when the planned name really differs from it. A
  // rename back to the source name brings the plain hint back.
  if (!planned.isEmpty() && planned != piece.source_stem())
    name->setToolTip(QStringLiteral("Double-clic pour ouvrir\nSource : %1\nNom prévu : %2")
                         .arg(piece.source_full_name(), piece.display_full_name()));
  else
    name->setToolTip(QStringLiteral("Double-clic pour ouvrir la pièce"));
}

void PlanRangementAvanceDialog::fill_destination_list(PlanPieceState& piece) {
  PlanWheelSafeComboBox* list = rows_.value(piece.key).destination;
  if (list == nullptr) return;
  const QSignalBlocker blocker(list);
  list->clear();
  // The client folder is always index 0 and the new-subfolder command always the last item. The
  // range test below depends on both.
  list->addItem(format_destination_label_v0(ROOT_DESTINATION, chosen_client()), ROOT_DESTINATION);
  for (const auto& [rel, to_create] : available_destinations()) list->addItem(format_destination_label_v0(rel, chosen_client()), rel);
  list->addItem(NEW_SUBFOLDER_ITEM_TEXT, NEW_SUBFOLDER_ITEM_DATA);
  const int index = piece.destination_rel.isEmpty() ? 0 : list->findData(piece.destination_rel);
  // With two destinations the items run from 0 to 3 and only 1 and 2 are accepted. This leaves out
  // -1 for a path that is gone, and the command at the end, which is not a destination.
  if (index > 0 && index < list->count() - 1) {
    list->setCurrentIndex(index);
    return;
  }
  list->setCurrentIndex(0);
  // This method also corrects the piece, which is why it takes it non-const: a destination the
  // list no longer offers falls back to the client folder, so the plan and the screen agree.
  piece.destination_rel = ROOT_DESTINATION;
  piece.pending_create = false;
}

void PlanRangementAvanceDialog::sync_row(const PlanPieceState& piece) {
  const RowWidgets row = rows_.value(piece.key);
  if (row.action == nullptr) return;
  // The guard makes on_action_changed return at once while the row is brought in line with its
  // piece. The previous value is put back at the end, so a call made under an active guard does
  // not lift it.
  const bool was_guarded = std::exchange(action_sync_guard_, true);
  {
    const QSignalBlocker blocker(row.action);
    row.action->setCurrentText(piece.action);
  }
  // The destination list follows the action here too, since on_action_changed changes the pieces
  // and leaves all row updates to this method.
  row.destination->setEnabled(is_filing_action(piece.action));
  action_sync_guard_ = was_guarded;
}

void PlanRangementAvanceDialog::update_header() {
  const auto count = static_cast<int>(pieces_.size());
  // A blank sender gets a general word instead. Only a count of exactly 1 takes the singular, so
  // an empty plan reads "0 pièces".
  header_->setText(QStringLiteral("%1 — %2 %3")
                       .arg(sender_name_.trimmed().isEmpty() ? QStringLiteral("Expéditeur") : sender_name_)
                       .arg(count)
                       .arg(count == 1 ? QStringLiteral("pièce sélectionnée") : QStringLiteral("pièces sélectionnées")));
}

void PlanRangementAvanceDialog::update_template_preview() {
  constexpr qsizetype SHOWN_NAMES = 6;
  // Runs on each change of the typed name, because the preview shows the name together with the
  // template's folders, which are read again each time.
  const QStringList names = client_folder_template_model::list_template_subfolders_v0();
  const QString typed = new_client_name_->text().trimmed();
  const QString client = typed.isEmpty() ? QStringLiteral("Nouveau client") : typed;
  if (names.isEmpty()) {
    template_preview_->setText(QStringLiteral("Aperçu modèle : %1 (modèle vide)").arg(client));
    return;
  }
  QString text = QStringLiteral("Aperçu modèle : %1 · %2").arg(client, names.mid(0, SHOWN_NAMES).join(QStringLiteral(", ")));
  // With eight template folders, six names are shown followed by "(+2)".
  if (names.size() > SHOWN_NAMES) text += QStringLiteral(" (+%1)").arg(names.size() - SHOWN_NAMES);
  template_preview_->setText(text);
}

void PlanRangementAvanceDialog::update_summary() {
  // Recounted from the current pieces each time instead of being adjusted, so a handler only has
  // to call this after its last change.
  const PlanSummary summary = compute_plan_summary(pieces_, is_new_client(), new_subfolders_);
  QStringList parts{QStringLiteral("%1 pièces").arg(summary.total), QStringLiteral("%1 à ranger").arg(summary.to_range),
                    QStringLiteral("%1 PDF").arg(summary.to_convert),
                    QStringLiteral("%1 déjà rangées").arg(summary.already_ranged),
                    QStringLiteral("%1 ignorées").arg(summary.ignored),
                    summary.pending_subfolders == 1 ? QStringLiteral("1 sous-dossier ajouté")
                                                    : QStringLiteral("%1 sous-dossiers ajoutés").arg(summary.pending_subfolders)};
  if (summary.pending_client) parts << QStringLiteral("1 nouveau client");
  summary_->setText(parts.join(QStringLiteral(" · ")));
}

void PlanRangementAvanceDialog::on_client_changed() {
  new_client_block_->setVisible(is_new_client());
  update_template_preview();
  update_header();
  QStringList paths;
  // The folders now on offer are collected first, and every piece is then judged against this same
  // list.
  for (const auto& [rel, to_create] : available_destinations()) paths << rel;
  for (PlanPieceState& piece : pieces_) {
    if (!is_filing_action(piece.action)) continue;
    // A destination survives if the newly chosen client has it or if it was added in this plan. A
    // piece bound for "Factures" loses it when the new client has no such folder.
    if (!paths.contains(piece.destination_rel) && !new_subfolders_.contains(piece.destination_rel))
      piece.destination_rel = ROOT_DESTINATION;
    // Comes after the reset, so a piece that just lost its folder gets a suggestion among the new
    // client's folders. One that was at the client folder is given a suggestion as well.
    if (piece.destination_rel.isEmpty()) piece.destination_rel = suggestion_for(piece, paths);
    piece.pending_create = is_to_create(piece.destination_rel);
    // Filled last, because it selects the destination settled above and may still correct it.
    fill_destination_list(piece);
  }
  update_summary();
}

void PlanRangementAvanceDialog::on_action_changed(const QString& key, const QString& action) {
  // sync_row sets actions from code. Without this test such a change would be treated as a choice
  // by the user and spread through the group again.
  if (action_sync_guard_) return;
  PlanPieceState* changed = piece_by_key(key);
  if (changed == nullptr) return;
  // Pieces with the same content form a group, and the piece that changed is part of it. Ignoring
  // one copy ignores them all, and taking one up again takes up the others.
  const QString identity = piece_content_identity_v0(*changed);
  std::vector<PlanPieceState*> group;
  for (PlanPieceState& piece : pieces_)
    if (piece_content_identity_v0(piece) == identity) group.push_back(&piece);
  if (action == ACTION_IGNORE) {
    for (PlanPieceState* member : group) {
      // The action in force is remembered per piece so that it can return later. A member already
      // ignored keeps what was remembered for it, and gets plain filing if nothing was.
      if (member->action != ACTION_IGNORE)
        remembered_actions_.insert(member->key, member->action);
      else if (!remembered_actions_.contains(member->key))
        remembered_actions_.insert(member->key, ACTION_RANGER);
      member->action = ACTION_IGNORE;
    }
  } else if (changed->action == ACTION_IGNORE) {
    for (PlanPieceState* member : group) {
      // The piece the user touched takes the chosen action, the others their remembered one. If A
      // was to be filed and B converted, ignoring A ignores both, and choosing filing on A brings
      // B back as a conversion.
      member->action = member == changed ? action : remembered_actions_.value(member->key, action);
      remembered_actions_.remove(member->key);
    }
  } else {
    // A switch between two actions other than ignoring concerns this piece alone, so copies may be
    // filed in different ways.
    group = {changed};
    changed->action = action;
  }
  for (const PlanPieceState* member : group) sync_row(*member);
  update_summary();
}

void PlanRangementAvanceDialog::on_destination_changed(const QString& key) {
  PlanPieceState* piece = piece_by_key(key);
  PlanWheelSafeComboBox* list = rows_.value(key).destination;
  if (piece == nullptr || list == nullptr) return;
  const QString data = list->currentData().toString();
  // The command item is not a destination, so the piece keeps its own. The list shows the command
  // for the moment; each way out of start_new_subfolder refills it.
  if (data == NEW_SUBFOLDER_ITEM_DATA) {
    start_new_subfolder(key);
    return;
  }
  piece->destination_rel = data;
  piece->pending_create = is_to_create(data);
  update_summary();
}

void PlanRangementAvanceDialog::start_new_subfolder(const QString& key) {
  // The key must belong to a piece, since the result is used untested; on_destination_changed has
  // checked it before calling.
  PlanPieceState* piece = piece_by_key(key);
  const QString client = chosen_client();
  // A subfolder needs a client to belong to. The refill also takes the list off the command item,
  // which was still shown as selected.
  if (client.isEmpty()) {
    notices_.warn(this, QStringLiteral("Client requis"),
                  QStringLiteral("Sélectionnez ou créez un dossier client avant d'ajouter un sous-dossier."));
    piece->destination_rel = ROOT_DESTINATION;
    piece->pending_create = false;
    fill_destination_list(*piece);
    update_summary();
    return;
  }
  // The piece's present destination is offered as the starting location, so a subfolder of it
  // needs only a name.
  const auto answer = notices_.new_subfolder(this, client, available_destinations(), piece->destination_rel);
  if (!answer || answer->first.trimmed().isEmpty()) {
    // After a cancel or a blank name the piece is unchanged, and the refill shows its former
    // destination again.
    fill_destination_list(*piece);
    return;
  }
  const QString name = answer->first.trimmed();
  const QString parent = clean_relative_path(answer->second);
  // Location "Divers" and name "Factures" give "Divers/Factures"; directly under the client folder
  // the path is the name alone.
  const QString path = parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
  // A path entered a second time is not repeated in the plan, but the piece is still sent there.
  if (!new_subfolders_.contains(path)) new_subfolders_ << path;
  piece->destination_rel = path;
  piece->pending_create = true;
  // Only the bare name goes to the template, not the path with its parent. The duplicate test
  // comes after the question, so the question is put each time and a second Yes for the same name
  // adds nothing.
  if (notices_.ask(this, QStringLiteral("Modèle de dossier client"),
                   QStringLiteral("Ajouter « %1 » au modèle des futurs dossiers clients ?\n(Mémorisé dans le plan — "
                                  "écriture du modèle uniquement à la validation.)")
                       .arg(name)) &&
      !template_additions_.contains(name))
    template_additions_ << name;
  // The new folder is now open to all pieces, so every list is refilled. The current piece's list
  // selects it, as its destination was set above.
  for (PlanPieceState& each : pieces_) fill_destination_list(each);
  update_summary();
}

void PlanRangementAvanceDialog::rename_piece(const QString& key) {
  PlanPieceState* piece = piece_by_key(key);
  if (piece == nullptr) return;
  const QString extension_text = piece->extension.isEmpty() ? QStringLiteral("conservée") : dotted(piece->extension);
  const std::optional<QString> typed =
      notices_.input_text(this, QStringLiteral("Renommer"),
                          QStringLiteral("Nouveau nom (extension %1 protégée) :").arg(extension_text),
                          piece->effective_stem(), QStringLiteral("Renommer"));
  // Cancelling and entering only blanks both leave the planned name as it was.
  if (!typed || typed->trimmed().isEmpty()) return;
  // The piece's own extension is taken off before the next test, otherwise typing "Contrat.pdf"
  // for a PDF would be refused as a change of extension.
  const QString name = without_own_extension(typed->trimmed(), piece->extension);
  if (looks_like_extension_change(name)) {
    notices_.warn(this, QStringLiteral("Extension protégée"),
                  QStringLiteral("Modifiez uniquement le nom de base. L'extension « %1 » est conservée.")
                      .arg(dotted(piece->extension)));
    return;
  }
  // The second rule is asked only when the first finds nothing, so the user sees one reason at a
  // time. Both return a text on refusal.
  std::optional<QString> error = zorva_pj_dashboard_prototype::validate_target_stem(name);
  if (!error)
    error = plan_rangement_execute_v0::windows_reserved_fs_name_error_v0(name, plan_rangement_execute_v0::LABEL_FILE_NAME);
  if (error) {
    notices_.warn(this, QStringLiteral("Nom invalide"), *error);
    return;
  }
  // Only the plan's name changes here. The destination and the counters do not depend on it, so
  // refreshing the name cell is enough.
  piece->planned_stem = name;
  update_name_cell(*piece);
}

void PlanRangementAvanceDialog::open_piece(const QString& key) {
  const PlanPieceState* piece = piece_by_key(key);
  // A piece without an attachment and a dialog without an open operation lead to the same notice.
  if (piece != nullptr && piece->attachment_ref && operations_.open_attachment) {
    operations_.open_attachment(*piece->attachment_ref);
    return;
  }
  notices_.inform(this, QStringLiteral("Ouverture indisponible"),
                  QStringLiteral("Cette pièce ne peut pas être ouverte dans le contexte actuel."));
}

bool PlanRangementAvanceDialog::eventFilter(QObject* watched, QEvent* event) {
  // The type is tested first, which makes the cast to a mouse event valid.
  if (event->type() == QEvent::MouseButtonDblClick && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    const QVariant key = watched->property(PIECE_KEY_PROPERTY);
    // Reading a property that was never set gives an invalid value, so widgets without a piece key
    // fall through to the standard handling.
    if (key.isValid()) {
      open_piece(key.toString());
      // Returning true ends the event here, so the label itself does not process the double click.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

PlanExecuteRequest PlanRangementAvanceDialog::build_execute_request() const {
  PlanExecuteRequest request;
  request.cabinet_root = cabinet_root_;
  request.client_name = chosen_client();
  request.create_client = is_new_client();
  request.sender_name = sender_name_;
  request.sender_email = sender_email_;
  // Every piece is handed over with its action, the ignored ones included, so leaving them out is
  // up to the executing side.
  for (const PlanPieceState& piece : pieces_) request.pieces.push_back(piece.to_execute_piece());
  // In the order of adding, which puts a subfolder created under another added one after its
  // parent.
  request.pending_subfolders = new_subfolders_;
  request.template_additions = template_additions_;
  // Filled for a new client only, since an existing folder does not receive the template.
  if (request.create_client) request.template_subfolders = client_folder_template_model::list_template_subfolders_v0();
  return request;
}

void PlanRangementAvanceDialog::validate() {
  if (simulation_) {
    notices_.inform(this, QStringLiteral("Simulation"),
                    QStringLiteral("Validation simulée : aucune modification disque.\nPréparer, vérifier, ranger : rien "
                                   "n'est écrit avant la validation réelle."));
    const QString client = chosen_client();
    // Accepting the summary closes the plan as accepted, while going back keeps it open for
    // editing. This branch returns before any request is built.
    if (notices_.simulation(this, compute_plan_summary(pieces_, is_new_client(), new_subfolders_),
                            client.isEmpty() ? QStringLiteral("—") : client))
      accept();
    return;
  }
  // Stops a second start, both while a plan runs and after one that ended normally, as
  // execution_started_ is then left set.
  if (execution_started_ || busy_) return;
  PlanExecuteRequest request = build_execute_request();
  if (request.client_name.trimmed().isEmpty()) {
    notices_.warn(this, QStringLiteral("Client requis"),
                  QStringLiteral("Sélectionnez ou créez un dossier client avant de valider."));
    return;
  }
  execution_started_ = true;
  pending_request_ = std::move(request);
  // The busy state comes before the timer: set_busy processes events, and a timer already due
  // could run the plan inside that call.
  set_busy(true);
  // A delay of zero runs the plan once control is back in the event loop, after this click has
  // been handled. With the dialog as context, the call is dropped if the dialog is destroyed
  // first.
  QTimer::singleShot(0, this, &PlanRangementAvanceDialog::run_pending_execution);
}

void PlanRangementAvanceDialog::run_pending_execution() {
  // Taking the request out empties the member, so a further call finds nothing to run and only
  // clears the busy state.
  std::optional<PlanExecuteRequest> request = std::exchange(pending_request_, std::nullopt);
  if (!request) {
    set_busy(false);
    return;
  }
  std::optional<QString> failure;
  // An exception must not pass through Qt's event loop, so whatever the operation throws becomes a
  // text for the user. last_result_ then keeps its earlier content.
  try {
    last_result_ = operations_.execute(*request);
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  } catch (...) {
    failure = QStringLiteral("erreur inconnue");
  }
  // The clicks and the close asked for while the plan ran reach the dialog now, while it is still
  // busy: none of them starts the plan again or closes the dialog over its outcome.
  QCoreApplication::processEvents();
  if (failure) {
    // Cleared so that the user can correct the plan and validate again; the dialog stays open
    // after this message.
    execution_started_ = false;
    set_busy(false);
    notices_.critical(this, QStringLiteral("Erreur d'exécution"),
                      QStringLiteral("Le plan n'a pas pu être exécuté.\n\n%1").arg(*failure));
    return;
  }
  // last_result_ holds a value here, since the failure case has returned. A run stopped by its
  // preliminary check can be tried again, and its result can still be read.
  if (last_result_->aborted_preflight) {
    execution_started_ = false;
    set_busy(false);
    notices_.warn(this, QStringLiteral("Plan non exécuté"), plan_rangement_execute_v0::format_plan_bilan_text_v0(*last_result_));
    return;
  }
  // execution_started_ stays set on purpose: the plan has run, and validate must not start it
  // again while the report is shown.
  set_busy(false);
  notices_.report(this, *last_result_);
  // Comes after the report is closed, so the caller gets control back once the user has seen the
  // outcome.
  accept();
}

void PlanRangementAvanceDialog::set_busy(bool busy) {
  validate_->setEnabled(!busy);
  validate_->setText(busy ? BUSY_TEXT : VALIDATE_TEXT);
  busy_line_->setText(busy ? BUSY_TEXT : QString());
  busy_line_->setVisible(busy);
  busy_bar_->setVisible(busy);
  // Set before events are processed below, so whatever runs there already sees the new state.
  busy_ = busy;
  // Paints the change at once, since the plan then blocks this thread. Clicks and keys are left
  // out but not lost: they wait for the next normal processing of events.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void PlanRangementAvanceDialog::reject() {
  // Escape and the window's close button also arrive here through QDialog, which keeps the window
  // open when it is still visible afterwards. accept is not affected.
  if (busy_) return;
  QDialog::reject();
}

bool open_plan_rangement_avance_dialog_v0(
    QWidget* parent, std::vector<Attachment> attachments, const QString& sender_name, const QString& sender_email,
    const QString& cabinet_root, std::function<QStringList()> list_clients_fn,
    std::function<QStringList(const QString&)> list_subfolders_fn, std::function<QString(const QString&)> propose_client_name_fn,
    std::function<std::optional<QString>(const QString&, const QStringList&, const QString&)> match_client_fn,
    std::function<void(const Attachment&)> open_attachment_fn,
    std::function<PlanExecuteResult(const PlanExecuteRequest&)> on_execute_fn, bool prototype_only) {
  // The callbacks are moved in, and an empty one is allowed, each use being tested first. An empty
  // execute callback puts the dialog in simulation mode.
  PlanRangementAvanceDialog dialog(std::move(attachments), sender_name, sender_email, cabinet_root,
                                   {.list_clients = std::move(list_clients_fn),
                                    .list_subfolders = std::move(list_subfolders_fn),
                                    .propose_client_name = std::move(propose_client_name_fn),
                                    .match_client = std::move(match_client_fn),
                                    .open_attachment = std::move(open_attachment_fn),
                                    .execute = std::move(on_execute_fn)},
                                   prototype_only, parent);
  // True after a plan that ran to its report, even one with errors, or after an accepted
  // simulation. Cancelling gives false.
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace plan_rangement_avance_dialog
