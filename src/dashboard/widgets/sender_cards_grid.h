#pragma once
// The sender cards of the pieces page and of the history, and the grid that chooses their
// number of columns and their width from the width really available.

#include "tracking/attachment_records.h"

#include <QDateTime>
#include <QFrame>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QGridLayout;
class QVBoxLayout;

namespace zorva_pj_dashboard_prototype {

class ElidedLabel;

inline constexpr int CARD_MIN_WIDTH = 180;
inline constexpr int CARD_FIXED_HEIGHT = 108;
inline constexpr int CARD_TARGET_WIDTH = 250;
inline constexpr int CARD_MAX_WIDTH = 255;
inline constexpr int COMPACT_LABEL_WIDTH = 220;
inline constexpr int NAME_FONT_SIZE = 12;
inline constexpr int META_FONT_SIZE = 9;
inline constexpr int STATUS_PJ_FONT_SIZE = 10;
inline constexpr int GRID_SPACING = 12;
inline constexpr int TWO_COL_MIN_WIDTH = 2 * CARD_MIN_WIDTH + GRID_SPACING;

// The card font: the first available of "Segoe UI", "Arial", "Helvetica Neue".
void apply_sender_card_font(QWidget* widget, int point_size, bool bold = false);

// The card rules (plain and selected), set once by the grid on itself.
QString sender_card_stylesheet();

using Clock = std::function<QDateTime()>;

// One sender: name, address, mails and mailbox, last attachment, counts per status, and the
// selection line. The card keeps the values it shows, computed at construction, and holds no
// reference into the caller's senders; the select callback receives the sender's name and
// address only (no attachments): the caller finds its own sender by address.
class SenderCard : public QFrame {
  Q_OBJECT

 public:
  using SelectCallback = std::function<void(const attachment_records::Sender&)>;
  using CopyCallback = std::function<void(const QString&)>;

  SenderCard(const attachment_records::Sender& sender, SelectCallback on_select, CopyCallback on_copy,
             QWidget* parent = nullptr, Clock clock = &QDateTime::currentDateTime);

  void set_selected(bool selected);
  bool is_selected() const { return selected_; }
  // Shows "{n} sélectionnée(s)" on the active card with n above 0; hides it otherwise.
  void update_selection_info(int selected_count, bool active);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void update_last_attachment_line();

  attachment_records::Sender identity_;  // name and address only
  SelectCallback on_select_;
  CopyCallback on_copy_;
  Clock clock_;
  std::optional<QDateTime> latest_date_;
  bool selected_ = false;
  bool styled_ = false;
  QVBoxLayout* layout_;
  ElidedLabel* last_attachment_label_;
  ElidedLabel* selection_label_ = nullptr;  // made when first shown
};

// The usable width's three sources: the grid's own width, its parent's, and the first scroll
// area's viewport above it less 32 pixels (0 where there is none).
struct GridWidthSources {
  int own = 0;
  int parent = 0;
  int viewport = 0;
};
int resolve_usable_width(const GridWidthSources& sources);
// Column cap by width: 4 from 1280, 3 from 700, 2 from 372, else 1 (every platform).
int mac_column_cap_for_width(int width);
int columns_for_width(int width);
// (usable − 12 × (columns − 1)) ÷ columns, clamped to 180…255.
int card_width_for(int usable, int columns);

// Places the caller's cards (it never deletes them) in as many columns of equal width as fit.
class SenderCardsGrid : public QWidget {
  Q_OBJECT

 public:
  explicit SenderCardsGrid(QWidget* parent = nullptr);

  // Lays the new cards out at once and once more on the next event-loop turn.
  void set_cards(std::vector<QWidget*> cards);
  template <typename Card>
  void set_cards(const std::vector<Card*>& cards) {
    set_cards(std::vector<QWidget*>(cards.begin(), cards.end()));
  }
  const std::vector<QWidget*>& cards() const { return cards_; }
  // Lays out at once and has the parent layout recompute.
  void force_relayout();
  // One layout pass on the next event-loop turn; further calls while it is pending are ignored.
  void schedule_relayout();

  GridWidthSources width_sources() const;
  int usable_width() const { return resolve_usable_width(width_sources()); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void relayout();

  std::vector<QWidget*> cards_;
  QGridLayout* grid_;
  QTimer relayout_timer_;
  bool relayout_running_ = false;
};

}  // namespace zorva_pj_dashboard_prototype
