// The settings tab of the client-folder template.

#include "filing/widgets/client_folder_template_settings_panel.h"

#include "filing/client_folder_template_model.h"
#include "filing/plan_rangement_execute_v0.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace client_folder_template_settings_panel {

namespace {

const QString TITLE_STYLE = QStringLiteral("font-size: 13px; font-weight: 600; color: #172033;");
const QString TEXT_STYLE = QStringLiteral("font-size: 12px; color: #5E6B7A;");
const QString LIST_STYLE = QStringLiteral(
    "QListWidget { background: #FFFFFF; border: 1px solid #D8E2F0; border-radius: 8px; padding: 4px; font-size: 12px;"
    " outline: 0; }"
    "QListWidget::item { padding: 6px 8px; border: none; color: #172033; }"
    "QListWidget::item:selected { background: #168BFF; color: #FFFFFF; }");
const QString ADD_STYLE = QStringLiteral("QPushButton { font-size: 12px; color: #168BFF; border: none; padding: 6px 0px; }");
const QString SECONDARY_STYLE = QStringLiteral(
    "QPushButton { background: #FFFFFF; color: #172033; border: 1px solid #D8E2F0; border-radius: 6px;"
    " padding: 6px 12px; font-size: 12px; }"
    "QPushButton:hover { border: 1px solid #168BFF; }");

// The parent given here owns the button, so callers keep only a plain pointer and never delete it.
QPushButton* secondary_button(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setStyleSheet(SECONDARY_STYLE);
  return button;
}

}  // namespace

// Each callback runs a modal dialog and gives its answer back as a plain value, so the panel never
// handles a dialog object. A caller that passes its own set of callbacks replaces all three.
TemplatePanelPrompts qt_dialog_prompts() {
  return {.ask_text =
              [](QWidget* parent, const QString& title, const QString& label, const QString& text)
              -> std::optional<QString> {
            // The flag tells a cancelled dialog from an OK on an empty field; the returned text
            // alone is empty in both cases.
            bool accepted = false;
            const QString typed = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &accepted);
            if (!accepted) return std::nullopt;
            return typed;
          },
          .confirm =
              [](QWidget* parent, const QString& title, const QString& question, const QString& accept_text,
                 const QString& reject_text) {
                // The box is built by hand because the button texts come from the caller and the
                // text format must be set before it is shown.
                QMessageBox box(QMessageBox::Question, title, question, QMessageBox::NoButton, parent);
                // The question holds a subfolder name; with Qt's automatic format, a name that
                // looks like markup would be rendered instead of shown as typed.
                box.setTextFormat(Qt::PlainText);
                QPushButton* accept = box.addButton(accept_text, QMessageBox::DestructiveRole);
                QPushButton* reject = box.addButton(reject_text, QMessageBox::RejectRole);
                // Enter lands on the rejecting button, so a hurried key press removes nothing.
                box.setDefaultButton(reject);
                box.exec();
                // Only a click on the accepting button gives true. Escape or closing the window
                // counts as the sole reject button and gives false.
                return box.clickedButton() == accept;
              },
          .warn =
              [](QWidget* parent, const QString& title, const QString& message) {
                QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok, parent);
                box.setTextFormat(Qt::PlainText);
                box.exec();
              }};
}

// Builds the widgets, wires the buttons, then loads the names. Child widgets belong to the panel
// through Qt's parent links.
ClientFolderTemplateSettingsPanel::ClientFolderTemplateSettingsPanel(QWidget* parent, TemplatePanelPrompts prompts)
    : QWidget(parent), prompts_(std::move(prompts)) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(10);

  auto* title = new QLabel(QStringLiteral("Modèle de dossier client"), this);
  title->setObjectName(QStringLiteral("templatePanelTitle"));
  title->setStyleSheet(TITLE_STYLE);
  title->setWordWrap(true);
  auto* text = new QLabel(QStringLiteral("Définissez la structure habituelle créée pour un nouveau client. Aucun "
                                         "sous-dossier n'est obligatoire."),
                          this);
  text->setStyleSheet(TEXT_STYLE);
  text->setWordWrap(true);
  layout->addWidget(title);
  layout->addWidget(text);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("templateSubfolderList"));
  list_->setMinimumHeight(180);
  list_->setStyleSheet(LIST_STYLE);
  // The stretch of 1 gives the list the spare height, while the texts and button rows keep their
  // own.
  layout->addWidget(list_, 1);

  auto* add_row = new QHBoxLayout;
  auto* add = new QPushButton(QStringLiteral("+ Ajouter un sous-dossier"), this);
  add->setFlat(true);
  add->setStyleSheet(ADD_STYLE);
  add_row->addWidget(add);
  add_row->addStretch(1);
  layout->addLayout(add_row);

  auto* actions = new QHBoxLayout;
  QPushButton* rename = secondary_button(QStringLiteral("Renommer"), this);
  QPushButton* remove = secondary_button(QStringLiteral("Supprimer"), this);
  QPushButton* up = secondary_button(QStringLiteral("Monter"), this);
  QPushButton* down = secondary_button(QStringLiteral("Descendre"), this);
  for (QPushButton* button : {rename, remove, up, down}) actions->addWidget(button);
  actions->addStretch(1);
  layout->addLayout(actions);

  connect(add, &QPushButton::clicked, this, &ClientFolderTemplateSettingsPanel::add_subfolder);
  connect(rename, &QPushButton::clicked, this, &ClientFolderTemplateSettingsPanel::rename_selected);
  connect(remove, &QPushButton::clicked, this, &ClientFolderTemplateSettingsPanel::remove_selected);
  // Both arrow buttons share one method, with -1 for one row up and 1 for one row down.
  connect(up, &QPushButton::clicked, this, [this] { move_selected(-1); });
  connect(down, &QPushButton::clicked, this, [this] { move_selected(1); });

  // Must come after list_ is created, since the reload fills that widget.
  reload_from_storage();
}

// Edits not yet saved are dropped, because the draft is overwritten with what the model returns.
// Afterwards both lists are equal and has_unsaved_changes() is false.
void ClientFolderTemplateSettingsPanel::reload_from_storage() {
  baseline_ = client_folder_template_model::list_template_subfolders_v0();
  draft_ = baseline_;
  rebuild_list();
}

QStringList ClientFolderTemplateSettingsPanel::commit_to_disk() {
  // The save runs before either member is touched, so an exception leaves the draft and the
  // baseline as they were. Both then take the returned list rather than the draft, so the panel
  // shows what the model reports as saved.
  const QStringList saved = client_folder_template_model::set_template_subfolders_v0(draft_);
  baseline_ = saved;
  draft_ = saved;
  rebuild_list();
  return saved;
}

// Goes back to the list of the last load or save held in memory; the model is not read again.
void ClientFolderTemplateSettingsPanel::discard_changes() {
  draft_ = baseline_;
  rebuild_list();
}

// Shared by adding and renaming. Cancelling and blank input end silently; only a name refused by
// the validation brings a warning, and the user must then start the action again.
std::optional<QString> ClientFolderTemplateSettingsPanel::ask_valid_name(const QString& title, const QString& label,
                                                                         const QString& current) {
  const auto typed = prompts_.ask_text(this, title, label, current);
  if (!typed) return std::nullopt;
  // Trimming comes before the checks, so "  Factures " is validated and returned as "Factures",
  // and a name of spaces alone counts as blank.
  const QString name = typed->trimmed();
  if (name.isEmpty()) return std::nullopt;
  if (const auto error = plan_rangement_execute_v0::validate_path_component_strict_v0(
          name, plan_rangement_execute_v0::LABEL_NEW_SUBFOLDER_NAME)) {
    prompts_.warn(this, QStringLiteral("Nom invalide"), *error);
    return std::nullopt;
  }
  return name;
}

void ClientFolderTemplateSettingsPanel::add_subfolder() {
  const auto name = ask_valid_name(QStringLiteral("Ajouter un sous-dossier"), QStringLiteral("Nom :"), QString());
  // A name already in the draft is ignored without a message, whatever its case: "factures" is not
  // added beside "Factures".
  if (!name || draft_.contains(*name, Qt::CaseInsensitive)) return;
  draft_ << *name;
  // The new name is last, so its row is the new size minus one: a fourth name is selected at row
  // 3.
  rebuild_list(static_cast<int>(draft_.size()) - 1);
}

void ClientFolderTemplateSettingsPanel::rename_selected() {
  const int row = selected_row();
  if (row < 0) return;
  // The current name is prefilled, so confirming it unchanged leaves the draft equal to what it
  // was.
  const auto name = ask_valid_name(QStringLiteral("Renommer"), QStringLiteral("Nouveau nom :"), draft_[row]);
  if (!name) return;
  draft_[row] = *name;
  rebuild_list(row);
}

void ClientFolderTemplateSettingsPanel::remove_selected() {
  const int row = selected_row();
  if (row < 0) return;
  // The name is inserted by a single arg() call, so a "%1" inside the name itself is not replaced.
  if (!prompts_.confirm(this, QStringLiteral("Supprimer"),
                        QStringLiteral("Supprimer « %1 » du modèle ?").arg(draft_[row]), QStringLiteral("Supprimer"),
                        QStringLiteral("Annuler")))
    return;
  draft_.removeAt(row);
  // No row is passed, so nothing is selected afterwards and another click on the remove button
  // does nothing until the user picks a row.
  rebuild_list();
}

void ClientFolderTemplateSettingsPanel::move_selected(int offset) {
  const int row = selected_row();
  const int target = row + offset;
  // The test on row is needed besides the range of target: with no selection row is -1, and moving
  // down would give target 0, which looks valid. At the ends nothing moves: row 3 of 4 moved down
  // gives target 4, which is refused.
  if (row < 0 || target < 0 || target >= draft_.size()) return;
  draft_.move(row, target);
  // The selection follows the moved name, so repeated clicks carry it further.
  rebuild_list(target);
}

// The widget only mirrors draft_: one item per name, in the same order. This is what lets a row
// number serve as an index into the draft, so each change to the draft must be followed by this
// call.
void ClientFolderTemplateSettingsPanel::rebuild_list(int selected) {
  list_->clear();
  for (const QString& name : draft_) list_->addItem(name);
  // Clearing has dropped the old selection; -1 or a row out of range leaves none.
  if (selected >= 0 && selected < list_->count()) list_->setCurrentRow(selected);
}

// Reads the selection and not the current row, since Qt can hold a current item that is not
// selected. Gives -1 when nothing is selected, which the callers test before indexing the draft.
int ClientFolderTemplateSettingsPanel::selected_row() const {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  return selected.isEmpty() ? -1 : list_->row(selected.front());
}

}  // namespace client_folder_template_settings_panel
