// The per-sender filing dialog: its layout, the client and subfolder choices, the pieces and
// their names, the destination checks, the entries handed to the batch and the busy state.

#include "filing/widgets/ranging_plan_dialog.h"

#include "foundation/widgets/dashboard_palette.h"
#include "filing/rules/target_filename.h"
#include "foundation/widgets/dashboard_labels.h"
#include "documents/ranging_pdf_bridge.h"
#include "filing/client_folder_suggestion.h"
#include "filing/filing_rules.h"
#include "filing/widgets/new_subfolder_name_dialog.h"
#include "filing/widgets/rename_attachment_dialog.h"
#include "foundation/firm_tree_write.h"
#include "foundation/widgets/persistent_window_geometry.h"
#include "foundation/widgets/toolbox_ux_styles.h"
#include "tracking/account_scopes.h"
#include "tracking/state/ranged_state.h"

#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace ranging_plan_dialog {

namespace kit = zorva_pj_dashboard_prototype;
namespace geometry = persistent_window_geometry;

namespace {

// Each list item stores under this role the index of its piece in attachments_, not a pointer or a
// copy. The index holds only while attachments_ keeps its order, so reordering or erasing pieces
// means refilling the list.
constexpr int PIECE_ROLE = Qt::UserRole + 1;

QString secondary_button_style() {
  return QStringLiteral(
      "QPushButton { background: #F5F8FC; color: #172033; border: 1px solid #D8E2F0; border-radius: 8px;"
      " padding: 8px 14px; font-size: 13px; }"
      "QPushButton:hover { background: #E8EEF6; border: 1px solid #168BFF; }");
}

QString primary_button_style() {
  return QStringLiteral(
      "QPushButton { background: #168BFF; color: white; font-weight: bold; font-size: 13px; border: none;"
      " border-radius: 8px; padding: 8px 16px; }"
      "QPushButton:hover { background: #00AEEF; }");
}

// Forces plain text because QLabel otherwise guesses the format: a sender or folder name such as
// "<b>Dupont</b>" would be rendered as markup instead of being shown as written.
QLabel* plain_label(const QString& text, const kit::LabelOptions& options, QWidget* parent) {
  QLabel* label = kit::make_label(text, options, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

kit::LabelOptions secondary_text(int point_size) {
  return {.point_size = point_size, .color = QString::fromLatin1(kit::COLORS.text_secondary), .word_wrap = true};
}

// Words the refusal after the kind of the second piece of the clashing pair, the one being
// processed when the clash is found. A kind that is neither ZIP nor convertible gets the "original
// file" wording.
QString duplicate_text(const QString& kind, const QString& name) {
  const QString what = kind == QLatin1String(filing_rules::KIND_ZIP)           ? QStringLiteral("le même fichier ZIP")
                       : kind == QLatin1String(filing_rules::KIND_CONVERTIBLE) ? QStringLiteral("le même nom PDF")
                                                                                : QStringLiteral("le même fichier original");
  return QStringLiteral("Deux pièces sélectionnées produisent %1 : %2. Renommez l'une des pièces avant de ranger.")
      .arg(what, name);
}

QString extension_of(const Attachment& piece) { return kit::attachment_stem_and_ext(piece).second; }

// The list rows and the duplicate check on renaming both build names here, through the same kit
// call that build_filing_entries uses for display_name. Keep them aligned, or the list would
// announce a name other than the one filed.
QString target_name_of(const Attachment& piece, const QString& stem) {
  return kit::build_target_filename(stem, extension_of(piece));
}

// The dialog's account: the first piece's reliable scope, else the active one.
QString dialog_account_scope(const std::vector<Attachment>& pieces) {
  // Pieces whose scope is not reliable are skipped, so with scopes (unreliable, A, B) the result
  // is A for the whole dialog. When no piece qualifies and there is no active account, the result
  // is an empty string.
  for (const Attachment& piece : pieces) {
    const QString scope = account_scopes::attachment_account_scope_v0(attachment_records::fields_of(piece));
    if (account_scopes::account_scope_is_reliable_v0(scope)) return scope;
  }
  return account_scopes::active_account_scope().value_or(QString()).trimmed();
}

// Fills the callbacks the caller left empty, so the dialog can call warning, choose_folder,
// ask_subfolder_name, ask_target_stem, is_readable and is_writable without testing them first. A
// callback that was supplied is kept, which lets a caller replace the real dialogs and disk
// checks.
FilingPlanPrompts with_defaults(FilingPlanPrompts prompts) {
  // The warning callback stands for the whole group: when it is missing, all the notices are
  // replaced by the Qt ones, not just that entry.
  if (!prompts.notices.warning) prompts.notices = filing_notices::qt_filing_notices();
  if (!prompts.choose_folder) {
    prompts.choose_folder = [](QWidget* parent, const QString& title, const QString& start) {
      return QFileDialog::getExistingDirectory(parent, title, start,
                                               QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    };
  }
  // Copied after the default above is in place, so the two sub-dialogs warn through the same
  // notices as this one. The lambdas capture it by value because they outlive this function.
  const filing_notices::FilingNotices notices = prompts.notices;
  if (!prompts.ask_subfolder_name) {
    prompts.ask_subfolder_name = [notices](QWidget* parent, const QString& parent_display) -> std::optional<QString> {
      new_subfolder_name_dialog::NewSubfolderNameDialog dialog(parent_display, parent, notices);
      if (dialog.exec() != QDialog::Accepted) return std::nullopt;
      return dialog.entered_name();
    };
  }
  if (!prompts.ask_target_stem) {
    prompts.ask_target_stem = [notices](QWidget* parent, const Attachment& piece,
                                        const QString& current_stem) -> std::optional<QString> {
      rename_attachment_dialog::RenameAttachmentDialog dialog(piece, current_stem, parent, notices);
      if (dialog.exec() != QDialog::Accepted) return std::nullopt;
      return dialog.target_stem();
    };
  }
  if (!prompts.is_readable) prompts.is_readable = [](const QString& folder) { return QFileInfo(folder).isReadable(); };
  if (!prompts.is_writable) prompts.is_writable = [](const QString& folder) { return QFileInfo(folder).isWritable(); };
  return prompts;
}

}  // namespace

// Identifies a piece in target_stems_. Without an attachment id, message "m1" and file "bail.pdf"
// give "m1:bail.pdf". Storing and looking up a stem must both go through this function, or a
// renamed piece would fall back to its original name.
QString piece_key(const Attachment& piece) {
  if (!piece.attachment_id.isEmpty()) return piece.attachment_id;
  return piece.message_id + QLatin1Char(':') + piece.full_name();
}

QString initial_target_stem(const Attachment& piece) {
  const QString proposed = kit::propose_target_filename(piece);
  const QString extension = extension_of(piece);
  QString stem = proposed;
  // Removes the extension together with its dot: "contrat.pdf" with extension "pdf" loses 4
  // characters and leaves "contrat". The comparison is case-sensitive, and a proposed name that
  // ends otherwise is kept whole.
  if (!extension.isEmpty() && proposed.endsWith(QLatin1Char('.') + extension)) stem.chop(extension.size() + 1);
  // A proposal made of nothing but the extension, such as ".pdf", leaves an empty stem. The
  // piece's own filename is then used, and its full name if that is empty too.
  if (!stem.isEmpty()) return stem;
  return piece.filename.isEmpty() ? piece.full_name() : piece.filename;
}

// Turns the ticked pieces into batch entries, all or nothing: the first invalid or duplicate name
// returns a Refusal and drops the entries already built. Names are compared only within this
// selection; files already present in the destination are not looked at here.
std::variant<std::vector<FilingEntry>, Refusal> build_filing_entries(
    const std::vector<std::pair<Attachment, QString>>& ticked_with_stems, const EntryContext& context) {
  std::vector<FilingEntry> entries;
  QSet<QString> written_names;
  QSet<QString> office_names;
  const QString duplicate_title = QStringLiteral("Doublon dans la sélection");
  for (const auto& [piece, target_stem] : ticked_with_stems) {
    // An empty stem means the piece keeps its own filename. That fallback goes through the same
    // validation as a name typed by the user.
    const QString stem = target_stem.isEmpty() ? piece.filename : target_stem;
    if (auto refused = kit::validate_target_stem(stem))
      return Refusal{QStringLiteral("Nom invalide"), piece.full_name() + QStringLiteral("\n\n") + *refused};
    const QString extension = extension_of(piece);
    const QString display_name = kit::build_target_filename(stem, extension);
    const QString kind = filing_rules::ranging_kind_v0(extension);
    // Two names are tracked from here on: display_name keeps the piece's own extension, while
    // written is the name used for the target path. They differ for convertible pieces, which take
    // a PDF name, and for ZIP pieces lacking the suffix: "dossier" becomes "dossier.zip", whereas
    // "dossier.ZIP" is left alone.
    QString written = display_name;
    if (kind == QLatin1String(filing_rules::KIND_ZIP) && !written.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
      written += QStringLiteral(".zip");
    if (kind == QLatin1String(filing_rules::KIND_CONVERTIBLE))
      written = ranging_pdf_bridge::safe_pdf_name_from_original(display_name);
    // The clash is tested on the written name, since two pieces with different display names can
    // end up as the same PDF. Lower-casing makes "Bail.pdf" and "bail.pdf" collide, as they would
    // on a file system that ignores case.
    if (written_names.contains(written.toLower())) return Refusal{duplicate_title, duplicate_text(kind, written)};
    written_names.insert(written.toLower());

    FilingEntry entry;
    entry.attachment = piece;
    entry.attachment_id = piece.attachment_id;
    entry.original_name = piece.full_name();
    entry.display_name = display_name;
    entry.target_name = display_name;
    // Despite the field name, this holds the written name for every kind, so for a ZIP piece it
    // ends in .zip. The target and planned paths are built from that same name and start out
    // equal.
    entry.pdf_name = written;
    entry.target_pdf_path = QDir(context.destination_folder).filePath(written);
    entry.planned_path = entry.target_pdf_path;
    entry.cabinet_root_folder = context.cabinet_root;
    entry.client_name = context.client_name;
    entry.subfolder_name = context.subfolder_name;
    entry.destination_folder = context.destination_folder;
    entry.sender_name = context.sender_name;
    entry.sender_email = context.sender_email;
    entry.account_scope = context.account_scope;
    // These flags tell the batch how to treat the piece, and all of them derive from the one kind
    // computed above. A convertible piece leaves the three of them false.
    entry.zip_original_ranging = kind == QLatin1String(filing_rules::KIND_ZIP);
    entry.original_only_ranging = kind == QLatin1String(filing_rules::KIND_ORIGINAL_SAFE);
    entry.dangerous_ranging = kind == QLatin1String(filing_rules::KIND_DANGEROUS);
    // A dual Office piece gets a second target beside its written one: "bail.docx" also receives a
    // path ending in bail.docx in the same folder. Its names have their own set because that
    // second file could clash even where the written names differ.
    if (filing_rules::is_dual_ranging_office_ext_v0(extension)) {
      if (office_names.contains(display_name.toLower())) {
        return Refusal{duplicate_title,
                       QStringLiteral("Deux pièces sélectionnées produisent le même fichier Office : %1. Renommez "
                                      "l'une des pièces avant de ranger.")
                           .arg(display_name)};
      }
      office_names.insert(display_name.toLower());
      entry.dual_office_ranging = true;
      entry.final_office_name = display_name;
      entry.target_office_path = QDir(context.destination_folder).filePath(display_name);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Blank roots stay empty instead of being resolved against the working directory, and
// validate_destination later refuses them. The account scope is computed from the attachments_
// member, because the constructor parameter has already been moved from.
RangingPlanDialog::RangingPlanDialog(std::vector<Attachment> attachments, attachment_records::Sender active_sender,
                                     const QString& cabinet_root, FilingPlanCallbacks callbacks, QWidget* parent,
                                     FilingPlanPrompts prompts)
    : QDialog(parent),
      attachments_(std::move(attachments)),
      sender_(std::move(active_sender)),
      cabinet_root_(cabinet_root.trimmed().isEmpty() ? QString() : QFileInfo(cabinet_root).absoluteFilePath()),
      callbacks_(std::move(callbacks)),
      prompts_(with_defaults(std::move(prompts))),
      account_scope_(dialog_account_scope(attachments_)) {
  // Must run before fill_piece_list, whose rows read these stems to show the target names.
  for (const Attachment& piece : attachments_) target_stems_.insert(piece_key(piece), initial_target_stem(piece));
  setWindowTitle(QStringLiteral("Sélection des pièces à ranger"));
  // The order matters: the widgets must exist before they are filled, and the subfolders depend on
  // the client chosen just before. The client fill blocks the combo's signals, so the button and
  // the destination label have to be refreshed by hand here.
  build_layout();
  fill_piece_list();
  fill_clients_with_preselection();
  fill_subfolders();
  update_subfolder_button();
  update_destination_label();

  geometry::apply_minimum_size_safely(this, 620, 360);
  geometry_ = std::make_unique<geometry::PersistentWindowGeometry>(
      this, GEOMETRY_KEY,
      geometry::GeometryOptions{.default_width = 720, .default_height = 560, .minimum_width = 620, .minimum_height = 360});
  // The saved geometry is restored on the first pass of the event loop, once construction is
  // finished. Passing this as context cancels the call if the dialog is destroyed before then.
  QTimer::singleShot(0, this, [this] { geometry_->restore(); });
}

// The override cursor belongs to the whole application, not to this window. Without this, a dialog
// destroyed while busy would leave the wait cursor on every window.
RangingPlanDialog::~RangingPlanDialog() {
  if (wait_cursor_set_) QGuiApplication::restoreOverrideCursor();
}

void RangingPlanDialog::build_layout() {
  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("rangingPlanBodyScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setWidgetResizable(true);
  auto* body = new QWidget(scroll);
  auto* layout = new QVBoxLayout(body);
  layout->setSpacing(8);
  scroll->setWidget(body);
  // Only the body scrolls. The progress bar and the buttons are added to the outer layout further
  // down, so they stay visible however small the window is.
  outer->addWidget(scroll, 1);

  layout->addWidget(plain_label(
      QStringLiteral("%1 pièce(s) — %2").arg(attachments_.size()).arg(sender_.name), {.point_size = 12, .bold = true}, body));

  auto* root_row = new QHBoxLayout();
  root_row->addWidget(kit::make_label(QStringLiteral("Dossier principal :"), {.point_size = 11, .bold = true}, body));
  root_label_ = plain_label(cabinet_root_, secondary_text(11), body);
  root_row->addWidget(root_label_, 1);
  auto* change_root = new QPushButton(QStringLiteral("Changer…"), body);
  change_root->setStyleSheet(secondary_button_style());
  root_row->addWidget(change_root);
  layout->addLayout(root_row);

  auto* client_row = new QHBoxLayout();
  client_row->addWidget(kit::make_label(QStringLiteral("Client :"), {.point_size = 11, .bold = true}, body));
  client_combo_ = new QComboBox(body);
  client_combo_->setObjectName(QStringLiteral("rangingClientCombo"));
  client_combo_->setEditable(true);
  client_combo_->setMinimumWidth(220);
  // The field is editable for searching only. Without NoInsert, pressing Enter would add the typed
  // text to the items, and the combo would offer clients that have no folder under the root.
  client_combo_->setInsertPolicy(QComboBox::NoInsert);
  client_combo_->setMaxVisibleItems(15);
  client_combo_->setStyleSheet(toolbox_ux_styles::zorva_combo_qss());
  // The completer has its own string list, filled later with the client names alone, so the "new
  // client" choice is not suggested while typing. Matching anywhere in the name lets "pont" find
  // "Dupont". fill_clients_with_preselection casts this model back to QStringListModel, so its
  // type must not change without that cast.
  auto* completer = new QCompleter(new QStringListModel(client_combo_), client_combo_);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setFilterMode(Qt::MatchContains);
  // The completer's popup is a separate view and not a child of the combo, so a selector starting
  // with QComboBox would not match it. Cutting the selector down to the view gives both lists the
  // same look.
  completer->popup()->setStyleSheet(toolbox_ux_styles::zorva_combo_popup_qss().replace(
      QStringLiteral("QComboBox QAbstractItemView"), QStringLiteral("QAbstractItemView")));
  client_combo_->setCompleter(completer);
  client_row->addWidget(client_combo_, 1);
  layout->addLayout(client_row);
  client_hint_ = plain_label(QString(), secondary_text(10), body);
  layout->addWidget(client_hint_);

  new_client_row_ = new QWidget(body);
  auto* new_client_layout = new QHBoxLayout(new_client_row_);
  new_client_layout->setContentsMargins(0, 0, 0, 0);
  new_client_layout->addWidget(kit::make_label(QStringLiteral("Nom du nouveau client :"), {.point_size = 11}, body));
  new_client_edit_ = new QLineEdit(client_folder_suggestion::propose_client_name_from_sender(sender_.name), body);
  new_client_edit_->setObjectName(QStringLiteral("rangingNewClientEdit"));
  new_client_layout->addWidget(new_client_edit_, 1);
  layout->addWidget(new_client_row_);

  auto* subfolder_row = new QHBoxLayout();
  subfolder_row->addWidget(kit::make_label(QStringLiteral("Sous-dossier :"), {.point_size = 11, .bold = true}, body));
  subfolder_combo_ = new QComboBox(body);
  subfolder_combo_->setObjectName(QStringLiteral("rangingSubfolderCombo"));
  subfolder_combo_->setMinimumWidth(220);
  subfolder_combo_->setStyleSheet(toolbox_ux_styles::zorva_combo_qss());
  subfolder_row->addWidget(subfolder_combo_, 1);
  new_subfolder_button_ = new QPushButton(NEW_SUBFOLDER_BUTTON_TEXT, body);
  new_subfolder_button_->setObjectName(QStringLiteral("newSubfolderButton"));
  new_subfolder_button_->setStyleSheet(secondary_button_style());
  subfolder_row->addWidget(new_subfolder_button_);
  layout->addLayout(subfolder_row);

  new_subfolder_row_ = new QWidget(body);
  auto* new_subfolder_layout = new QHBoxLayout(new_subfolder_row_);
  new_subfolder_layout->setContentsMargins(0, 0, 0, 0);
  new_subfolder_layout->addWidget(kit::make_label(QStringLiteral("Nom du sous-dossier :"), {.point_size = 11}, body));
  new_subfolder_edit_ = new QLineEdit(body);
  new_subfolder_edit_->setObjectName(QStringLiteral("rangingNewSubfolderEdit"));
  new_subfolder_edit_->setPlaceholderText(QStringLiteral("Factures, Procédure, Pièces client…"));
  new_subfolder_layout->addWidget(new_subfolder_edit_, 1);
  layout->addWidget(new_subfolder_row_);
  new_subfolder_row_->setVisible(false);

  destination_label_ = plain_label(QString(), secondary_text(11), body);
  layout->addWidget(destination_label_);

  auto* pieces_scroll = new QScrollArea(body);
  pieces_scroll->setFrameShape(QFrame::NoFrame);
  pieces_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pieces_scroll->setWidgetResizable(true);
  pieces_scroll->setMinimumHeight(72);
  // The list's own scroll bars are turned off below because fill_piece_list gives it the full
  // height of its rows. The surrounding scroll area does the scrolling, which avoids two nested
  // bars.
  piece_list_ = new QListWidget(pieces_scroll);
  piece_list_->setFrameShape(QFrame::NoFrame);
  piece_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  piece_list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pieces_scroll->setWidget(piece_list_);
  layout->addWidget(pieces_scroll);
  layout->addStretch(1);

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("rangingPlanProgress"));
  // A minimum and maximum of zero put the bar in Qt's indeterminate mode: it shows activity, not a
  // percentage.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);
  progress_->setVisible(false);
  outer->addWidget(progress_);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  auto* tick_all = new QPushButton(QStringLiteral("Tout cocher"), this);
  auto* untick_all = new QPushButton(QStringLiteral("Tout décocher"), this);
  auto* rename = new QPushButton(QStringLiteral("Renommer…"), this);
  validate_button_ = new QPushButton(RANGING_VALIDATE_BUTTON_TEXT, this);
  validate_button_->setObjectName(QStringLiteral("rangingPlanValidateButton"));
  validate_button_->setStyleSheet(primary_button_style());
  cancel_button_ = new QPushButton(QStringLiteral("Annuler"), this);
  cancel_button_->setObjectName(QStringLiteral("rangingPlanCancelButton"));
  for (QPushButton* button : {tick_all, untick_all, rename, cancel_button_}) button->setStyleSheet(secondary_button_style());
  buttons->addWidget(tick_all);
  buttons->addWidget(untick_all);
  buttons->addStretch(1);
  buttons->addWidget(rename);
  buttons->addWidget(validate_button_);
  buttons->addWidget(cancel_button_);
  outer->addLayout(buttons);

  // The two connections below copy this lambda, since the local one is gone when build_layout
  // returns. It captures only the dialog, so it acts on whatever rows exist at the time of the
  // click.
  const auto tick_every_row = [this](Qt::CheckState state) {
    for (int row = 0; row < piece_list_->count(); ++row) piece_list_->item(row)->setCheckState(state);
  };
  connect(tick_all, &QPushButton::clicked, this, [tick_every_row] { tick_every_row(Qt::Checked); });
  connect(untick_all, &QPushButton::clicked, this, [tick_every_row] { tick_every_row(Qt::Unchecked); });
  connect(rename, &QPushButton::clicked, this, &RangingPlanDialog::rename_highlighted);
  connect(change_root, &QPushButton::clicked, this, &RangingPlanDialog::change_cabinet_root);
  connect(new_subfolder_button_, &QPushButton::clicked, this, &RangingPlanDialog::create_subfolder);
  connect(validate_button_, &QPushButton::clicked, this, &RangingPlanDialog::range_selection);
  connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
  // currentTextChanged fires for typed text, for a picked item and for changes made by code. The
  // fill methods therefore block the combos while they rebuild them, or these slots would run on
  // half-filled lists.
  connect(client_combo_, &QComboBox::currentTextChanged, this, &RangingPlanDialog::on_client_text_changed);
  connect(subfolder_combo_, &QComboBox::currentTextChanged, this, &RangingPlanDialog::on_subfolder_changed);
  connect(new_client_edit_, &QLineEdit::textChanged, this, &RangingPlanDialog::update_destination_label);
  connect(new_subfolder_edit_, &QLineEdit::textChanged, this, &RangingPlanDialog::update_destination_label);
  connect(piece_list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    if (callbacks_.on_preview_attachment)
      callbacks_.on_preview_attachment(attachments_.at(static_cast<size_t>(item->data(PIECE_ROLE).toInt())));
  });
}

QString RangingPlanDialog::target_stem_of(const Attachment& piece) const {
  return target_stems_.value(piece_key(piece), piece.filename);
}

// The rows are ticked at first, so validating straight away files every piece. The texts must be
// set before the height is computed, because the size hint depends on them.
void RangingPlanDialog::fill_piece_list() {
  piece_list_->clear();
  for (size_t index = 0; index < attachments_.size(); ++index) {
    auto* item = new QListWidgetItem(piece_list_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
    item->setData(PIECE_ROLE, static_cast<int>(index));
  }
  refresh_piece_rows();
  // The first row's height stands for all the rows, with 24 pixels as fallback when there is no
  // usable hint. Three rows of 20 pixels give 3 × 20 + 4 = 64; an empty list keeps 24.
  const int row_height = piece_list_->count() > 0 && piece_list_->sizeHintForRow(0) > 0 ? piece_list_->sizeHintForRow(0) : 24;
  piece_list_->setFixedHeight(piece_list_->count() == 0 ? 24 : row_height * piece_list_->count() + 4);
}

void RangingPlanDialog::refresh_piece_rows() {
  for (int row = 0; row < piece_list_->count(); ++row) {
    QListWidgetItem* item = piece_list_->item(row);
    const Attachment& piece = attachments_.at(static_cast<size_t>(item->data(PIECE_ROLE).toInt()));
    const QString target = target_name_of(piece, target_stem_of(piece));
    // The arrow and the target appear only when filing would change the name, so an unchanged
    // piece shows its name once. The comparison is exact, so a change of case counts as a change.
    item->setText(target == piece.full_name() ? piece.full_name() : piece.full_name() + QStringLiteral(" → ") + target);
  }
}

// Rebuilds the client list from the root's direct subfolders and picks a starting client. Signals
// are blocked meanwhile, so on_client_text_changed does not run and erase the hint. Callers must
// then refresh the subfolders and the destination label themselves.
void RangingPlanDialog::fill_clients_with_preselection() {
  const QSignalBlocker blocker(client_combo_);
  client_names_ = client_subfolders::list_immediate_subdirs(cabinet_root_);
  std::stable_sort(client_names_.begin(), client_names_.end(), [](const QString& left, const QString& right) {
    return QString::compare(left, right, Qt::CaseInsensitive) < 0;
  });
  client_combo_->clear();
  // Must remain the first item: select_new_client below selects it by index 0. The data attached
  // to it lets is_new_client_state recognise it even when the edit text has changed.
  client_combo_->addItem(NEW_CLIENT_CHOICE, NEW_CLIENT_DATA);
  client_combo_->addItems(client_names_);
  static_cast<QStringListModel*>(client_combo_->completer()->model())->setStringList(client_names_);

  const auto select_client = [this](const QString& client) {
    client_combo_->setCurrentIndex(client_combo_->findText(client, Qt::MatchExactly));
    client_combo_->setEditText(client);
  };
  const auto select_new_client = [this](const QString& proposed) {
    client_combo_->setCurrentIndex(0);
    new_client_edit_->setText(proposed);
  };
  // The history lookup is keyed by the email address, or by the sender's name when the address is
  // blank.
  const QString sender_key = sender_.email.trimmed().isEmpty() ? sender_.name : sender_.email;
  // The order sets the priority. An institutional sender comes first and skips both history and
  // name matching, since its letters may concern any client; the user has to choose. Otherwise a
  // client remembered from earlier filings wins over a resemblance between names, and a new client
  // name is proposed last.
  if (client_folder_suggestion::is_generic_institutional_sender(sender_.name, sender_.email)) {
    select_new_client(QString());
    client_hint_->setText(QStringLiteral("Expéditeur institutionnel — sélectionnez le client concerné par ce courrier."));
  } else if (const std::optional<QString> remembered = ranged_state::find_preferred_client_from_ranged_history_v0(
                 account_scope_, sender_key, client_names_, cabinet_root_)) {
    select_client(*remembered);
    client_hint_->setText(QStringLiteral("Client mémorisé : %1 — modifiable à tout moment.").arg(*remembered));
  } else if (const std::optional<QString> best = client_folder_suggestion::find_best_client_folder_match(
                 sender_.name, client_names_, sender_.email)) {
    select_client(*best);
    client_hint_->setText(QStringLiteral("Suggestion : %1 — modifiable à tout moment.").arg(*best));
  } else {
    select_new_client(client_folder_suggestion::propose_client_name_from_sender(sender_.name));
    client_hint_->setText(QStringLiteral("Aucun client correspondant avec certitude."));
  }
  // Needed because the blocked signals did not reach the slot that normally shows or hides this
  // row.
  set_new_client_row_visible();
}

// Maps the edit text to a real folder name, or nothing. An exact match wins; otherwise case is
// ignored and the folder's own spelling is returned: "dupont" gives "Dupont" when that folder is
// listed. A partial text such as "dup" gives nothing, even if the completer suggests a match.
std::optional<QString> RangingPlanDialog::existing_client() const {
  const QString text = client_combo_->currentText().trimmed();
  if (text.isEmpty() || text == NEW_CLIENT_CHOICE) return std::nullopt;
  if (client_names_.contains(text)) return text;
  for (const QString& name : client_names_) {
    if (name.compare(text, Qt::CaseInsensitive) == 0) return name;
  }
  return std::nullopt;
}

bool RangingPlanDialog::is_new_client_state() const {
  // Tested first because the combo's index can lag behind its text: after typing "Dupont" over the
  // "new client" item, the current data may still be that item's. A recognised client must win
  // over that stale data.
  if (existing_client()) return false;
  return client_combo_->currentData().toString() == NEW_CLIENT_DATA ||
         client_combo_->currentText() == NEW_CLIENT_CHOICE;
}

bool RangingPlanDialog::is_new_subfolder_state() const { return subfolder_combo_->currentText() == NEW_SUBFOLDER_CHOICE; }

// A new client's name is sanitised because it will become a folder, while an existing one is
// returned exactly as listed. Text that is neither gives an empty name, which validate_destination
// refuses before it uses the destination.
QString RangingPlanDialog::resolved_client_name() const {
  if (is_new_client_state()) return filing_rules::sanitize_folder_component(new_client_edit_->text());
  return existing_client().value_or(QString());
}

// Recomputed from the widgets at each call and never stored, so the path shown in the label and
// the path checked on validation come from the same computation.
QString RangingPlanDialog::destination_folder() const {
  return client_subfolders::resolve_ranging_destination_folder_v0(
      cabinet_root_, resolved_client_name(), is_new_subfolder_state(), new_subfolder_edit_->text(),
      subfolder_combo_->currentText());
}

void RangingPlanDialog::set_new_client_row_visible() { new_client_row_->setVisible(is_new_client_state()); }

void RangingPlanDialog::on_client_text_changed(const QString& text) {
  if (const std::optional<QString> client = existing_client()) {
    const int index = client_combo_->findText(*client, Qt::MatchExactly);
    if (index >= 0 && index != client_combo_->currentIndex()) {
      // Moving the index replaces the edit text with the item's spelling, so the typed text is put
      // back right after: typing "dupont" selects "Dupont" without rewriting the field under the
      // user's fingers. The blocker keeps both calls from re-entering this slot.
      const QSignalBlocker blocker(client_combo_);
      client_combo_->setCurrentIndex(index);
      client_combo_->setEditText(text);
    }
  }
  // The remembered parent is a path inside the previous client's folder. It must be cleared before
  // fill_subfolders, which passes it on when working out the new one.
  remembered_parent_.clear();
  set_new_client_row_visible();
  client_hint_->clear();
  fill_subfolders();
  update_subfolder_button();
  update_destination_label();
}

// Rebuilds the subfolder choices for the current client and keeps the former choice if the same
// text is still offered: going from one client to another that also has "Factures" stays on
// "Factures". Otherwise it returns to the first item, the client's own folder. The destination
// label is not refreshed here; callers do it.
void RangingPlanDialog::fill_subfolders() {
  {
    // The inner block ends the signal blocking once the selection is settled. The lines after it
    // do by hand what on_subfolder_changed would have done, except for the label.
    const QSignalBlocker blocker(subfolder_combo_);
    const QString previous = subfolder_combo_->currentText();
    subfolder_combo_->clear();
    subfolder_combo_->addItem(DIRECT_CLIENT_SUBFOLDER);
    if (const std::optional<QString> client = existing_client()) {
      subfolder_combo_->addItems(
          client_subfolders::list_client_subfolders_recursive(QDir(cabinet_root_).filePath(*client)));
    }
    subfolder_combo_->addItem(NEW_SUBFOLDER_CHOICE);
    const int kept = subfolder_combo_->findText(previous, Qt::MatchExactly);
    subfolder_combo_->setCurrentIndex(kept >= 0 ? kept : 0);
  }
  new_subfolder_row_->setVisible(client_subfolders::ranging_new_subfolder_widget_visible_v0(is_new_subfolder_state()));
  remembered_parent_ =
      client_subfolders::ranging_remembered_parent_path_v0(subfolder_combo_->currentText(), remembered_parent_);
  update_subfolder_button();
}

void RangingPlanDialog::on_subfolder_changed() {
  remembered_parent_ =
      client_subfolders::ranging_remembered_parent_path_v0(subfolder_combo_->currentText(), remembered_parent_);
  new_subfolder_row_->setVisible(client_subfolders::ranging_new_subfolder_widget_visible_v0(is_new_subfolder_state()));
  update_destination_label();
}

// Creating a subfolder needs a client folder that already exists, so the button follows the client
// choice. create_subfolder repeats the test before acting.
void RangingPlanDialog::update_subfolder_button() {
  new_subfolder_button_->setEnabled(existing_client().has_value() && !is_new_client_state());
}

void RangingPlanDialog::update_destination_label() {
  const QString destination = destination_folder();
  destination_label_->setText(QStringLiteral("Destination :\n") +
                              (destination.isEmpty() ? QStringLiteral("—") : destination));
}

void RangingPlanDialog::warn(const QString& title, const QString& text) { prompts_.notices.warning(this, title, text); }

// Every check comes before the first assignment, so a cancelled, missing or unreadable folder
// leaves the current root and lists untouched. Cancelling shows up as an empty string and gives no
// warning.
void RangingPlanDialog::change_cabinet_root() {
  const QString start = cabinet_root_.isEmpty() ? QDir::homePath() : cabinet_root_;
  const QString chosen = prompts_.choose_folder(this, QStringLiteral("Choisir le dossier principal cabinet"), start);
  if (chosen.isEmpty()) return;
  const QString folder = QFileInfo(chosen).absoluteFilePath();
  if (!QFileInfo(folder).isDir()) {
    warn(QStringLiteral("Dossier invalide"), QStringLiteral("Le dossier principal cabinet n'existe pas ou n'est pas accessible."));
    return;
  }
  if (!prompts_.is_readable(folder)) {
    warn(QStringLiteral("Dossier inaccessible"), QStringLiteral("Le dossier principal cabinet n'est pas accessible en lecture."));
    return;
  }
  cabinet_root_ = folder;
  root_label_->setText(folder);
  if (callbacks_.on_cabinet_changed) callbacks_.on_cabinet_changed(folder);
  // Reads the new cabinet_root_, so it must come after the assignment. The remembered parent
  // belonged to the old tree and is cleared before the subfolders are listed again.
  fill_clients_with_preselection();
  remembered_parent_.clear();
  fill_subfolders();
  update_destination_label();
}

void RangingPlanDialog::rename_highlighted() {
  QListWidgetItem* item = piece_list_->currentItem();
  if (item == nullptr) {
    warn(QStringLiteral("Aucune sélection"), QStringLiteral("Sélectionnez une pièce jointe dans la liste avant de la renommer."));
    return;
  }
  const Attachment& piece = attachments_.at(static_cast<size_t>(item->data(PIECE_ROLE).toInt()));
  const std::optional<QString> stem = prompts_.ask_target_stem(this, piece, target_stem_of(piece));
  if (!stem) return;
  const QString renamed = target_name_of(piece, stem->trimmed());
  for (const Attachment& other : attachments_) {
    // The piece itself is skipped so that it can keep its name or change only its case. All the
    // other pieces count, ticked or not.
    if (piece_key(other) == piece_key(piece)) continue;
    // Compares the display names, ignoring case, so "Bail.pdf" is refused beside "bail.pdf".
    // Clashes that appear only after conversion to a PDF name are caught later by
    // build_filing_entries.
    if (target_name_of(other, target_stem_of(other)).compare(renamed, Qt::CaseInsensitive) == 0) {
      warn(QStringLiteral("Doublon dans le lot"),
           QStringLiteral("Le nom cible « %1 » est déjà utilisé par une autre pièce.").arg(renamed));
      return;
    }
  }
  target_stems_.insert(piece_key(piece), stem->trimmed());
  refresh_piece_rows();
}

// Creates the folder on disk at once, without waiting for the pieces to be filed; cancelling the
// dialog afterwards does not remove it. The parent is worked out before the name is asked, so the
// prompt shows the same place the folder will be created in.
void RangingPlanDialog::create_subfolder() {
  const std::optional<QString> client = existing_client();
  if (is_new_client_state() || !client) {
    warn(QStringLiteral("Client invalide"), QStringLiteral("Choisissez un client existant avant de créer un sous-dossier."));
    return;
  }
  remembered_parent_ =
      client_subfolders::ranging_remembered_parent_path_v0(subfolder_combo_->currentText(), remembered_parent_);
  const std::optional<QString> name = prompts_.ask_subfolder_name(
      this, client_subfolders::new_subfolder_parent_display_v0(*client, remembered_parent_));
  if (!name) return;
  const client_subfolders::SubfolderCreation created =
      client_subfolders::create_client_subfolder_under_parent_v0(cabinet_root_, *client, remembered_parent_, *name);
  if (!created.relative_path) {
    const QString message = created.error.value_or(QString());
    warn(QStringLiteral("Sous-dossier"), message.isEmpty() ? QStringLiteral("Impossible de créer le sous-dossier.") : message);
    return;
  }
  // The list must be read again before selecting, because the new folder is not yet among its
  // items. The selection is made with signals blocked, then on_subfolder_changed runs once to
  // update the remembered parent, the name row and the label.
  fill_subfolders();
  {
    const QSignalBlocker blocker(subfolder_combo_);
    subfolder_combo_->setCurrentIndex(subfolder_combo_->findText(*created.relative_path, Qt::MatchExactly));
  }
  on_subfolder_changed();
}

// Checks the destination and also creates it. The first failure warns and returns nothing. Folders
// created here remain even if range_selection then refuses the pieces, so this is not a check to
// call just for information.
std::optional<RangingPlanDialog::Destination> RangingPlanDialog::validate_destination() {
  const auto refuse = [this](const QString& title, const QString& text) {
    warn(title, text);
    return std::nullopt;
  };
  if (cabinet_root_.isEmpty() || !QFileInfo(cabinet_root_).isDir())
    return refuse(QStringLiteral("Dossier principal invalide"),
                  QStringLiteral("Le dossier principal cabinet n'existe pas ou n'est pas accessible."));
  if (!prompts_.is_readable(cabinet_root_))
    return refuse(QStringLiteral("Dossier principal inaccessible"),
                  QStringLiteral("Le dossier principal cabinet n'est pas accessible."));
  // Three cases: a new client has its typed name validated, a listed client passes, and any other
  // text is refused. A half-typed client name therefore never turns into a new folder.
  if (is_new_client_state()) {
    if (auto invalid = filing_rules::validate_folder_component(new_client_edit_->text(), QStringLiteral("Nom du nouveau client")))
      return refuse(QStringLiteral("Client invalide"), *invalid);
  } else if (!existing_client()) {
    return refuse(QStringLiteral("Client invalide"),
                  QStringLiteral("Choisissez un client existant dans la liste ou « ➕ Nouveau client… »."));
  }
  // The name field is also checked when its row is hidden but still holds text, since
  // destination_folder passes that text on whatever the subfolder choice.
  if (is_new_subfolder_state() || !new_subfolder_edit_->text().trimmed().isEmpty()) {
    if (auto invalid = filing_rules::validate_folder_component(new_subfolder_edit_->text(), QStringLiteral("Nom du sous-dossier")))
      return refuse(QStringLiteral("Sous-dossier invalide"), *invalid);
  }
  const QString destination = destination_folder();
  if (destination.isEmpty())
    return refuse(QStringLiteral("Destination invalide"), QStringLiteral("Impossible de déterminer la destination prévue."));
  // The path tests from here down to the technical names must stay ahead of make_folders, so that
  // a refused destination is not created on disk.
  if (!filing_rules::is_path_under_root(destination, cabinet_root_))
    return refuse(QStringLiteral("Destination invalide"),
                  QStringLiteral("La destination doit rester sous le dossier principal cabinet."));
  if (auto outside = firm_tree_write::outside_root_error(destination, cabinet_root_))
    return refuse(QStringLiteral("Destination invalide"), *outside);
  if (filing_rules::path_uses_technical_subdir_name(destination))
    return refuse(QStringLiteral("Destination interdite"),
                  QStringLiteral("La destination ne peut pas utiliser un dossier technique (ORIG, PDF, mail_source)."));
  if (auto failed = firm_tree_write::make_folders(destination, cabinet_root_))
    return refuse(QStringLiteral("Destination inaccessible"),
                  QStringLiteral("Impossible de préparer le dossier de destination :\n") + *failed);
  // Tested only after make_folders, because a new client's folder does not exist earlier and would
  // be reported as not writable.
  if (!prompts_.is_writable(destination))
    return refuse(QStringLiteral("Destination inaccessible"),
                  QStringLiteral("Le dossier de destination n'est pas accessible en écriture."));
  return Destination{destination, resolved_client_name(),
                     client_subfolders::resolve_ranging_subfolder_name_v0(
                         is_new_subfolder_state(), new_subfolder_edit_->text(), subfolder_combo_->currentText())};
}

// Runs the whole filing: destination, ticked pieces, entries, then the batch callback. Each
// refusal returns with the dialog still open and its choices intact. The in_progress_ test stops a
// second run from starting while the callback is still working.
void RangingPlanDialog::range_selection() {
  if (in_progress_) return;
  const QString unavailable = QStringLiteral("Le rangement réel n'est pas disponible dans cette session.");
  // Checked before validate_destination so that a session without real filing does not create
  // folders. The callback itself gets its own test further down, just before the busy state
  // begins.
  if (!callbacks_.real_ranging_v0) {
    warn(QStringLiteral("Rangement impossible"), unavailable);
    return;
  }
  const std::optional<Destination> destination = validate_destination();
  if (!destination) return;
  std::vector<std::pair<Attachment, QString>> ticked;
  for (int row = 0; row < piece_list_->count(); ++row) {
    const QListWidgetItem* item = piece_list_->item(row);
    if (item->checkState() != Qt::Checked) continue;
    const Attachment& piece = attachments_.at(static_cast<size_t>(item->data(PIECE_ROLE).toInt()));
    ticked.emplace_back(piece, target_stem_of(piece));
  }
  if (ticked.empty()) {
    warn(QStringLiteral("Aucune sélection"), QStringLiteral("Aucune pièce sélectionnée."));
    return;
  }
  const auto built = build_filing_entries(
      ticked, {.cabinet_root = cabinet_root_,
               .client_name = destination->client,
               .subfolder_name = destination->subfolder,
               .destination_folder = destination->folder,
               .sender_name = sender_.name,
               .sender_email = sender_.email,
               .account_scope = account_scope_});
  if (const Refusal* refusal = std::get_if<Refusal>(&built)) {
    warn(refusal->title, refusal->text);
    return;
  }
  if (!callbacks_.on_real_ranging_v0) {
    warn(QStringLiteral("Rangement impossible"), unavailable);
    return;
  }
  std::optional<filing_records::BatchReport> report;
  begin_busy();
  // On failure the wait cursor and the progress bar are removed before the warning opens, while
  // the buttons stay disabled until end_busy. That second cleanup does no harm, as the cursor flag
  // is already false.
  try {
    report = callbacks_.on_real_ranging_v0(std::get<std::vector<FilingEntry>>(built));
  } catch (const std::exception& error) {
    end_ranging_processing_visuals();
    warn(QStringLiteral("Rangement impossible"),
         QStringLiteral("Le rangement a échoué.\n\n") + QString::fromUtf8(error.what()));
  }
  end_busy();
  // With no report or no filed piece, the dialog stays open so the user can correct and try again.
  // One success is enough to close it: with 2 pieces filed out of 3, it is accepted and
  // successful_entries_ holds what the report lists as filed.
  if (!report || report->ok_count <= 0) return;
  successful_entries_ = report->successful_entries;
  accept();
}

void RangingPlanDialog::begin_busy() {
  in_progress_ = true;
  validate_button_->setEnabled(false);
  validate_button_->setText(RANGING_IN_PROGRESS_BUTTON_TEXT);
  cancel_button_->setEnabled(false);
  progress_->setRange(0, 0);
  progress_->setVisible(true);
  // Qt stacks override cursors, so each set needs exactly one restore. The flag keeps this dialog
  // to a single entry on that stack.
  if (!wait_cursor_set_) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    wait_cursor_set_ = true;
  }
  // The callback is called directly from here, so normal painting may wait until it returns. The
  // repaints and this pass over pending events show the busy state first; user input is excluded
  // so that no click gets in.
  validate_button_->repaint();
  progress_->repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Undoes only what is visible: in_progress_ and the disabled buttons are left to end_busy.
// Clearing the suspended flag means a late resume_ranging_wait_cursor cannot bring the cursor
// back.
void RangingPlanDialog::end_ranging_processing_visuals() {
  if (wait_cursor_set_) QGuiApplication::restoreOverrideCursor();
  wait_cursor_set_ = false;
  wait_cursor_suspended_ = false;
  validate_button_->setText(RANGING_VALIDATE_BUTTON_TEXT);
  progress_->setVisible(false);
  progress_->reset();
}

// Lifts the wait cursor during a batch, for instance while a question is shown, and notes that it
// must come back. It does nothing when the cursor is not set, so a repeated call does not restore
// twice.
void RangingPlanDialog::suspend_ranging_wait_cursor() {
  if (!wait_cursor_set_) return;
  QGuiApplication::restoreOverrideCursor();
  wait_cursor_set_ = false;
  wait_cursor_suspended_ = true;
}

void RangingPlanDialog::resume_ranging_wait_cursor() {
  if (!wait_cursor_suspended_) return;
  wait_cursor_suspended_ = false;
  // The cursor returns only if the batch is still running. Without this test, a resume arriving
  // after the end would leave a wait cursor that nothing removes before the dialog is destroyed.
  if (in_progress_ && !wait_cursor_set_) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    wait_cursor_set_ = true;
  }
}

void RangingPlanDialog::end_busy() {
  end_ranging_processing_visuals();
  in_progress_ = false;
  validate_button_->setEnabled(true);
  validate_button_->setText(RANGING_VALIDATE_BUTTON_TEXT);
  cancel_button_->setEnabled(true);
}

// QDialog sends both accept and reject through done, so saving here keeps the window geometry
// whether the user files the pieces or cancels.
void RangingPlanDialog::done(int result) {
  geometry_->save();
  QDialog::done(result);
}

}  // namespace ranging_plan_dialog
