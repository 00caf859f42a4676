#pragma once
// What the tool window suites share: collaborators that record every box and answer as told,
// helpers to read the action bar, drags and drops sent as events, and screenshots.

#include "screenshots.h"
#include "toolbox/frame/toolbox_dialog_base.h"
#include "toolbox/widgets/toolbox_tool_window_kit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace tool_window_test_kit {

// A suite's temporary folder: one fresh sub-folder per case, files copied into it.
class CaseFolders {
 public:
  QString path(const QString& name) const { return dir_.filePath(name); }
  QString fresh_folder() {
    const QString folder = path(QStringLiteral("cas_%1").arg(++counter_));
    QDir().mkpath(folder);
    return folder;
  }
  static QString copy_into(const QString& folder, const QString& source, const QString& name) {
    const QString copy = QDir(folder).filePath(name);
    QFile::copy(source, copy);
    return copy;
  }

 private:
  QTemporaryDir dir_;
  int counter_ = 0;
};

struct Box {
  QString kind;  // "information", "warning", "question"
  QString title;
  QString text;
};

// Shared by the window and the test: the collaborators keep a reference to it.
struct Recorder {
  QList<Box> boxes;
  QStringList opened;
  QStringList chooser_titles;
  QStringList files_to_choose;
  QString folder_to_choose;
  QString save_file_to_choose;
  bool answer_yes = false;

  QStringList texts(const QString& kind) const {
    QStringList found;
    for (const Box& box : boxes)
      if (box.kind == kind) found << box.text;
    return found;
  }
};

inline toolbox_tool_window_kit::ToolWindowArgs window_args(const std::shared_ptr<Recorder>& recorder) {
  toolbox_tool_window_kit::ToolWindowCollaborators collaborators{
      .choose_files = [recorder](QWidget*, const QString& title, const QString&, const QString&) {
        recorder->chooser_titles << title;
        return recorder->files_to_choose;
      },
      .choose_file = [recorder](QWidget*, const QString& title, const QString&, const QString&) {
        recorder->chooser_titles << title;
        return recorder->files_to_choose.value(0);
      },
      .choose_folder = [recorder](QWidget*, const QString& title, const QString&) {
        recorder->chooser_titles << title;
        return recorder->folder_to_choose;
      },
      .choose_save_file = [recorder](QWidget*, const QString& title, const QString&, const QString&) {
        recorder->chooser_titles << title;
        return recorder->save_file_to_choose;
      },
      .information = [recorder](QWidget*, const QString& title,
                                const QString& text) { recorder->boxes.append({"information", title, text}); },
      .warning = [recorder](QWidget*, const QString& title,
                            const QString& text) { recorder->boxes.append({"warning", title, text}); },
      .ask_yes_no = [recorder](QWidget*, const QString& title, const QString& text) {
        recorder->boxes.append({"question", title, text});
        return recorder->answer_yes;
      },
      .opener = [recorder](const QString& path) { recorder->opened << path; },
  };
  return {.collaborators = collaborators};
}

// The action bar's buttons not hidden, by text.
inline QStringList shown_actions(toolbox_dialog_base::ToolDialogBase& window) {
  QStringList texts;
  for (QPushButton* button : window.action_bar()->buttons())
    if (!button->isHidden()) texts << button->text();
  return texts;
}

inline QPushButton* action(toolbox_dialog_base::ToolDialogBase& window, const QString& text) {
  for (QPushButton* button : window.findChildren<QPushButton*>())
    if (button->text() == text) return button;
  return nullptr;
}

// A label of the window with exactly that text, not hidden within it.
inline bool visible_label(QWidget& window, const QString& text) {
  for (QLabel* label : window.findChildren<QLabel*>())
    if (label->text() == text && label->isVisibleTo(&window)) return true;
  return false;
}

// The body of the shown result panel with that title; "<absent>" when none is shown.
inline QString panel_body(QWidget& window, const QString& title) {
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (label->text() != title || !label->isVisibleTo(&window)) continue;
    const QList<QLabel*> labels = label->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    return labels.value(1) ? labels.value(1)->text() : QString();
  }
  return QStringLiteral("<absent>");
}

// Scrolled down until its bottom edge shows, the widget lies whole inside the form's visible area,
// above the action bar's footer.
inline bool reachable_by_scrolling(toolbox_dialog_base::ToolDialogBase& window, QWidget* widget) {
  if (!widget || !widget->isVisibleTo(&window)) return false;
  QCoreApplication::processEvents();  // the layouts settled, the scroll range with them
  QScrollArea* area = window.scroll_area();
  QWidget* viewport = area->viewport();
  const int bottom = widget->mapTo(area->widget(), QPoint(0, widget->height())).y();
  area->verticalScrollBar()->setValue(bottom - viewport->height());
  QCoreApplication::processEvents();
  const QRect shown(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
  return viewport->rect().contains(shown);
}

inline QList<QUrl> local_urls(const QStringList& paths) {
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  return urls;
}

// Sends a drag-enter and, when accepted, a drop; returns whether the drag was accepted.
inline bool drag_and_drop(QWidget* zone, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  const QPoint centre = zone->rect().center();
  QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(zone, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(zone, &drop);
  return true;
}

// Runs the window's deferred steps: each is a zero-delay timer (the action bar's relayout, the
// buttons it moved shown again, the deferred scroll), some queued by the one before.
inline void run_deferred_steps() {
  for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
}

// After the pending layouts (the action bar lays itself out on the next turn).
inline void save_screenshot(QWidget& widget, const QString& name) {
  QVERIFY(test_screenshots::save_screenshot(widget, QStringLiteral("toolbox_widgets"), name));
}

}  // namespace tool_window_test_kit
