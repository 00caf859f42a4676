// The style sheets shared by the toolbox dialogs, the tool cards and the main window.
#include "foundation/widgets/toolbox_ux_styles.h"

#include <QPushButton>

namespace toolbox_ux_styles {

namespace {

constexpr int PRIMARY_MIN_HEIGHT = 36;
constexpr int SECONDARY_MIN_HEIGHT = 32;

// Colours of the shared sheets.
constexpr char PRIMARY[] = "#168BFF";
// Fill of the primary button under the pointer, and colour of its focus border.
constexpr char BRIGHT[] = "#00AEEF";
constexpr char PRIMARY_PRESSED[] = "#0E6FCC";
constexpr char TEXT[] = "#172033";
constexpr char WHITE[] = "#FFFFFF";
constexpr char SECONDARY_HOVER[] = "#E8F3FF";
constexpr char SECONDARY_PRESSED[] = "#D6EAFB";
// Used in three places that change together: the text of a disabled primary button, the background
// of a disabled secondary one and the background of the combo boxes.
constexpr char PALE[] = "#F5F8FC";
constexpr char DISABLED_TEXT[] = "#9AA4B2";
constexpr char BORDER[] = "#D8E2F0";
constexpr char PRIMARY_DISABLED[] = "#A8C7E8";

// "{selector} {declarations}" with the declarations of one state, one per line.
QString rule(const QString& selector, const QStringList& declarations) {
  // A rule ends with a newline so that sheets are built by joining rules with +. Declarations come
  // without their semicolon, which is added here: rule("A:hover", {"color: red"}) gives "A:hover
  // {", then "    color: red;" and "}", each on its own line.
  QString text = selector + QStringLiteral(" {\n");
  for (const QString& declaration : declarations) text += QStringLiteral("    ") + declaration + QStringLiteral(";\n");
  return text + QStringLiteral("}\n");
}

// Gives a QString, so that "color: " + c(TEXT) is a string concatenation; two character arrays
// cannot be added.
QString c(const char* colour) { return QString::fromLatin1(colour); }

// The object name must be the one in the sheet's "QPushButton#name" selectors, or no rule matches.
// It is set before the sheet because a name changed afterwards may not be taken into account until
// the style is recomputed. Any name or sheet the button had before is replaced.
void apply(QPushButton* button, const char* object_name, int minimum_height, const QString& sheet) {
  if (!button) return;
  button->setObjectName(QString::fromLatin1(object_name));
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumHeight(minimum_height);
  button->setStyleSheet(sheet);
}

}  // namespace

// The state rules have equal weight, so where two set the same property the later one wins. A
// pressed button is usually hovered too, hence pressed after hover; disabled closes the sheet.
// Focus sets no background, so the fill of the other states shows through. `large` changes the
// padding alone: 24 pixels of height and 40 of width around the text instead of 16 and 32.
QString toolbox_primary_btn_style(bool large) {
  const QString selector = QStringLiteral("QPushButton#") + QString::fromLatin1(TOOLBOX_PRIMARY_BTN_OBJECT_NAME);
  return rule(selector, {"background: " + c(PRIMARY), "color: " + c(WHITE), QStringLiteral("border: none"),
                         QStringLiteral("border-radius: 8px"),
                         large ? QStringLiteral("padding: 12px 20px") : QStringLiteral("padding: 8px 16px"),
                         QStringLiteral("font-size: 13px"), QStringLiteral("font-weight: 600"),
                         QStringLiteral("text-align: center")}) +
         rule(selector + ":hover", {"background: " + c(BRIGHT)}) +
         rule(selector + ":pressed", {"background: " + c(PRIMARY_PRESSED)}) +
         rule(selector + ":focus", {"border: 2px solid " + c(BRIGHT), QStringLiteral("outline: none")}) +
         toolbox_primary_disabled_qss();
}

// Sets two colours and nothing else: radius, padding and font stay those of the sheet it is
// appended to. Append it last, so that it wins over other state rules of the same weight.
QString toolbox_primary_disabled_qss() {
  const QString selector = QStringLiteral("QPushButton#") + QString::fromLatin1(TOOLBOX_PRIMARY_BTN_OBJECT_NAME);
  return rule(selector + ":disabled", {"background: " + c(PRIMARY_DISABLED), "color: " + c(PALE)});
}

// The minimum height is 36 for both sizes; a large button grows through the padding of its sheet.
void apply_toolbox_primary_button(QPushButton* button, bool large) {
  apply(button, TOOLBOX_PRIMARY_BTN_OBJECT_NAME, PRIMARY_MIN_HEIGHT, toolbox_primary_btn_style(large));
}

QString toolbox_secondary_btn_style() {
  const QString selector = QStringLiteral("QPushButton#") + QString::fromLatin1(TOOLBOX_SECONDARY_BTN_OBJECT_NAME);
  // One outline for the normal, hover and pressed states, so the border keeps its width as the
  // pointer comes and goes. The focus rule must stay after those two: with equal weight, an
  // earlier focus border would be replaced by this outline on a hovered button.
  const QString outline = "border: 1.5px solid " + c(PRIMARY);
  return rule(selector, {"background-color: " + c(WHITE), "color: " + c(TEXT), outline,
                         QStringLiteral("border-radius: 8px"), QStringLiteral("padding: 8px 14px"),
                         QStringLiteral("font-size: 13px"), QStringLiteral("min-height: 32px"),
                         QStringLiteral("text-align: center")}) +
         rule(selector + ":hover", {"background-color: " + c(SECONDARY_HOVER), outline}) +
         rule(selector + ":pressed", {"background-color: " + c(SECONDARY_PRESSED), outline}) +
         rule(selector + ":focus", {"border: 2px solid " + c(PRIMARY), QStringLiteral("outline: none")}) +
         rule(selector + ":disabled", {"background-color: " + c(PALE), "color: " + c(DISABLED_TEXT),
                                       "border: 1px solid " + c(BORDER)});
}

void apply_toolbox_secondary_button(QPushButton* button) {
  apply(button, TOOLBOX_SECONDARY_BTN_OBJECT_NAME, SECONDARY_MIN_HEIGHT, toolbox_secondary_btn_style());
}

// These selectors go by type and not by object name, so they reach the list of every combo box
// under the widget that receives the sheet.
QString zorva_combo_popup_qss() {
  const QString view = QStringLiteral("QComboBox QAbstractItemView");
  // Shared by the selected and the hovered item, so that keyboard and mouse highlight a line
  // alike.
  const QStringList highlighted{"background: " + c(PRIMARY), "color: " + c(WHITE)};
  return rule(view, {"background: " + c(WHITE), "color: " + c(TEXT), "border: 1px solid " + c(BORDER),
                     "selection-background-color: " + c(PRIMARY), "selection-color: " + c(WHITE),
                     QStringLiteral("outline: none")}) +
         rule(view + "::item:selected", highlighted) + rule(view + "::item:hover", highlighted);
}

QString zorva_combo_arrow_qss() {
  // The arrow is a downward triangle of 10 × 6 pixels in the text colour, its right side 8 pixels
  // from the combo's right edge (the border's pixel and 7 more), the same open and closed. It is
  // an image: Qt draws a zero-sized arrow made of borders as a bar.
  const QStringList arrow{QStringLiteral("image: url(:/zorva/images/combo_arrow_down.png)"),
                          QStringLiteral("width: 10px"),
                          QStringLiteral("height: 6px"),
                          QStringLiteral("subcontrol-origin: padding"),
                          QStringLiteral("subcontrol-position: center right"),
                          QStringLiteral("right: 7px")};
  // The drop-down is 22 pixels wide: 7 to the right of the arrow, 10 for the arrow and 5 to its
  // left. Changing one of these figures moves the arrow or the room left to the text in
  // zorva_combo_qss().
  return rule(QStringLiteral("QComboBox::drop-down"),
              {QStringLiteral("subcontrol-origin: padding"), QStringLiteral("subcontrol-position: center right"),
               QStringLiteral("width: 22px"), QStringLiteral("border: none"), QStringLiteral("background: transparent")}) +
         rule(QStringLiteral("QComboBox::down-arrow"), arrow) + rule(QStringLiteral("QComboBox::down-arrow:on"), arrow);
}

// The hover, focus and open states change only the border's colour; its width stays 1 pixel, so
// the text does not shift.
QString zorva_combo_qss() {
  // The text keeps 28 pixels clear on the right: 6 of padding and the 22 of the drop-down, which
  // Qt takes from the text field on top of the padding.
  return rule(QStringLiteral("QComboBox"),
              {"background: " + c(PALE), "border: 1px solid " + c(BORDER), QStringLiteral("border-radius: 8px"),
               QStringLiteral("padding: 8px 6px 8px 10px"), QStringLiteral("font-size: 12px"), "color: " + c(TEXT)}) +
         rule(QStringLiteral("QComboBox:hover, QComboBox:focus, QComboBox:on"), {"border: 1px solid " + c(PRIMARY)}) +
         zorva_combo_arrow_qss() + zorva_combo_popup_qss();
}

}  // namespace toolbox_ux_styles
