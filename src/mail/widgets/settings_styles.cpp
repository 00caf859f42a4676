// The mail settings' label routine, button style sheets and console lines.
#include "mail/widgets/settings_styles.h"

#include <QLabel>

#include <cstdio>

namespace mail_accounts_settings_ui {

// Turns palette colours into the look of the mail settings widgets, with a fixed fallback wherever
// a palette entry is null or empty. A palette can be flattened into a name-to-colour table and
// rebuilt from one as pointers over bytes the new object owns. The label and button routines read
// the palette while they build their text, so a later palette change does not reach a style sheet
// already made.
QString colour_or(const char* colour, const char* fallback) {
  return QString::fromLatin1(colour && *colour ? colour : fallback);
}

// Pairs MEMBERS[i] with the i-th name of entries(), so both lists have to keep the same order; a
// swap would put one colour under another's member without any error.
OwnedPalette::OwnedPalette(const QHash<QString, QString>& table) {
  static constexpr std::array<const char* Palette::*, 13> MEMBERS = {
      &Palette::night_blue, &Palette::sidebar, &Palette::primary, &Palette::bright,         &Palette::content_bg,
      &Palette::card,       &Palette::border,  &Palette::text,    &Palette::text_secondary, &Palette::green,
      &Palette::orange,     &Palette::red,     &Palette::gray};
  const auto names = Palette{}.entries();
  for (size_t index = 0; index < MEMBERS.size(); ++index) {
    // A name missing from the table gives an empty array, whose constData() is "" and not null, so
    // colour_or still picks the fallback.
    storage_[index] = table.value(QString::fromLatin1(names[index].first)).toLatin1();
    // The members are bare pointers: they have to point into storage_, which lives as long as
    // palette_, and not into a temporary.
    palette_.*MEMBERS[index] = storage_[index].constData();
  }
}

QHash<QString, QString> colour_table(const Palette& colors) {
  QHash<QString, QString> table;
  for (const auto& [name, colour] : colors.entries()) table.insert(QString::fromLatin1(name), QString::fromLatin1(colour));
  return table;
}

void print_console_line(const char* tag, const QString& note) {
  // Both values go in through one arg() call, so a "%1" inside the note is printed as it stands.
  const QByteArray line = QStringLiteral("%1 %2\n").arg(QString::fromLatin1(tag), note).toUtf8();
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}

QLabel* make_label(const QString& text, const Palette& colors, const LabelOptions& options, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPointSize(options.point_size);
  font.setBold(options.bold);
  label->setFont(font);
  label->setWordWrap(options.word_wrap);
  const QString colour = options.color.isEmpty() ? colour_or(colors.text, "#172033") : options.color;
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
  return label;
}

QString secondary_btn_style(const Palette& colors) {
  return QStringLiteral(
             "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
             " padding: 6px 12px; font-size: 12px; }"
             "QPushButton:hover:enabled { border-color: %4; }"
             "QPushButton:disabled { color: %5; }")
      .arg(colour_or(colors.card, "#FFFFFF"), colour_or(colors.text, "#172033"), colour_or(colors.border, "#D8E2F0"),
           colour_or(colors.primary, "#168BFF"), colour_or(colors.text_secondary, "#5E6B7A"));
}

QString primary_btn_style(const Palette& colors) {
  return QStringLiteral(
             "QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
             " padding: 8px 14px; font-size: 12px; font-weight: 600; }"
             "QPushButton:hover:enabled { background: %2; }"
             "QPushButton:disabled { background: %3; color: %4; }")
      .arg(colour_or(colors.primary, "#168BFF"), colour_or(colors.bright, "#00AEEF"),
           colour_or(colors.border, "#D8E2F0"), colour_or(colors.text_secondary, "#5E6B7A"));
}

QString destructive_btn_style(const Palette& colors) {
  const QString red = colour_or(colors.red, "#C0392B");
  // The hover tint is the fallback red #C0392B in decimal (192, 57, 43) at 8 % opacity; it does
  // not follow the palette's red.
  return QStringLiteral(
             "QPushButton { background: transparent; color: %1; border: 1px solid %1; border-radius: 6px;"
             " padding: 8px 14px; font-size: 11px; font-weight: 600; }"
             "QPushButton:hover:enabled { background: rgba(192, 57, 43, 0.08); }"
             "QPushButton:disabled { color: %2; border-color: %3; }")
      .arg(red, colour_or(colors.text_secondary, "#5E6B7A"), colour_or(colors.border, "#D8E2F0"));
}

}  // namespace mail_accounts_settings_ui
