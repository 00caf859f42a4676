#pragma once
// The history page's widgets: the card of one sender's filed and ignored pieces, and the row of
// one entry with its open and reactivate buttons. Both keep what they show, computed at
// construction; the cards' rules sit once on their grid (history_card_stylesheet).

#include "tracking/history_model.h"

#include <QFrame>
#include <QString>

#include <functional>

class QPushButton;

namespace zorva_pj_dashboard_prototype {

inline constexpr int HISTORY_CARD_MIN_WIDTH = 150;
inline constexpr int HISTORY_CARD_MIN_HEIGHT = 118;
inline constexpr int HISTORY_ROW_MIN_HEIGHT = 72;

// The card rules (plain and selected), set once by the window on the history grid.
QString history_card_stylesheet();

class HistoryCard : public QFrame {
  Q_OBJECT

 public:
  using SelectCallback = std::function<void(const history_model::HistorySenderGroup& group)>;

  HistoryCard(history_model::HistorySenderGroup group, SelectCallback on_select, QWidget* parent = nullptr);

  const history_model::HistorySenderGroup& group() const { return group_; }
  void set_selected(bool selected);
  bool is_selected() const { return selected_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  const history_model::HistorySenderGroup group_;
  SelectCallback on_select_;
  bool selected_ = false;
};

struct HistoryItemRowOptions {
  std::function<void(const QString& folder)> on_open_folder = {};
  std::function<void(const history_model::HistoryItem& item)> on_open_file = {};
  std::function<void(const history_model::HistoryItem& item)> on_reactivate = {};
  bool reactivate_enabled = false;
  QString reactivate_tooltip = {};
  // The secondary button style of the window.
  QString button_style = {};
};

class HistoryItemRow : public QFrame {
  Q_OBJECT

 public:
  explicit HistoryItemRow(history_model::HistoryItem item, HistoryItemRowOptions options = {},
                          QWidget* parent = nullptr);

  const history_model::HistoryItem& item() const { return item_; }
  bool is_filed() const { return item_.status == history_model::HISTORY_STATUS_FILED; }
  QString file_name_text() const;
  QString badge_text() const;
  QString metadata_text() const;
  // The row's buttons by text; none when absent.
  QPushButton* button(const QString& text) const;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QPushButton* add_button(const QString& text);

  const history_model::HistoryItem item_;
  const HistoryItemRowOptions options_;
  QList<QPushButton*> buttons_;
};

}  // namespace zorva_pj_dashboard_prototype
