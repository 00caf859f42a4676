#pragma once
// What the mail settings widgets share: the text-label routine, the three button style sheets
// of the palette and the console lines with their tags (foundation/console_tags.h).

#include "foundation/console_tags.h"
#include "foundation/widgets/dashboard_palette.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <array>

class QLabel;
class QWidget;

namespace mail_accounts_settings_ui {

using Palette = zorva_pj_dashboard_prototype::Palette;

// A colour of the palette, or the fallback when the palette leaves it empty.
QString colour_or(const char* colour, const char* fallback);

// A palette holding copies of a name-to-colour table ("text" -> "#172033", ...): a name the
// table lacks is an empty colour, drawn with its fallback.
class OwnedPalette {
 public:
  explicit OwnedPalette(const QHash<QString, QString>& table);
  OwnedPalette(const OwnedPalette&) = delete;
  OwnedPalette& operator=(const OwnedPalette&) = delete;
  const Palette& palette() const { return palette_; }

 private:
  std::array<QByteArray, 13> storage_;
  Palette palette_;
};

// The palette as the name-to-colour table the settings widgets are built with.
QHash<QString, QString> colour_table(const Palette& colors);

// Writes "{tag} {note}" and a newline on the standard output and flushes it.
void print_console_line(const char* tag, const QString& note);

struct LabelOptions {
  int point_size = 12;
  bool bold = false;
  QString color = {};  // empty: the palette's text colour
  bool word_wrap = true;
};

// A label in the given size, weight and colour on a transparent background.
QLabel* make_label(const QString& text, const Palette& colors, const LabelOptions& options = {},
                   QWidget* parent = nullptr);

QString secondary_btn_style(const Palette& colors);
QString primary_btn_style(const Palette& colors);
QString destructive_btn_style(const Palette& colors);

}  // namespace mail_accounts_settings_ui
