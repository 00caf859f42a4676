#pragma once
// The settings tab "Modèle de dossier client": the template's names edited on a draft that
// reaches the disk only when the settings dialog is confirmed.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QListWidget;
class QPushButton;

namespace client_folder_template_settings_panel {

// The panel's text inputs, questions and warnings; by default Qt's own dialogs.
struct TemplatePanelPrompts {
  // The text typed, or none when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& label,
                                       const QString& text)>
      ask_text = {};
  // True when the user chose the accepting button.
  std::function<bool(QWidget* parent, const QString& title, const QString& question, const QString& accept_text,
                     const QString& reject_text)>
      confirm = {};
  std::function<void(QWidget* parent, const QString& title, const QString& message)> warn = {};
};
// QInputDialog and QMessageBox, every text shown as plain text.
TemplatePanelPrompts qt_dialog_prompts();

class ClientFolderTemplateSettingsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit ClientFolderTemplateSettingsPanel(QWidget* parent = nullptr,
                                             TemplatePanelPrompts prompts = qt_dialog_prompts());

  QStringList draft_subfolders() const { return draft_; }
  bool has_unsaved_changes() const { return draft_ != baseline_; }
  // Baseline and draft become the model's current list.
  void reload_from_storage();
  // Saves the draft; baseline and draft become the saved list. A failed save raises and leaves both.
  QStringList commit_to_disk();
  void discard_changes();

 private:
  void add_subfolder();
  void rename_selected();
  void remove_selected();
  void move_selected(int offset);
  // The accepted name typed in a text input, or none (cancelled, blank or refused with a warning).
  std::optional<QString> ask_valid_name(const QString& title, const QString& label, const QString& current);
  void rebuild_list(int selected_row = -1);
  int selected_row() const;

  TemplatePanelPrompts prompts_;
  QStringList baseline_;
  QStringList draft_;
  QListWidget* list_ = nullptr;
};

}  // namespace client_folder_template_settings_panel
