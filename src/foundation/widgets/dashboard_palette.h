#pragma once
// The colour palette and the panel and header widths that the main window, its widgets, the
// filing dialogs and the mail settings share.

#include <array>
#include <utility>

namespace zorva_pj_dashboard_prototype {

// The palette; each drawing says which entry serves where.
struct Palette {
  const char* night_blue = "#071B35";      // active sidebar entry
  const char* sidebar = "#06162B";         // sidebar background
  const char* primary = "#168BFF";         // main accent: primary buttons, focus and hover borders
  const char* bright = "#00AEEF";          // second accent
  const char* content_bg = "#F5F8FC";      // page background
  const char* card = "#FFFFFF";            // cards, panels, secondary buttons
  const char* border = "#D8E2F0";          // borders
  const char* text = "#172033";            // main text
  const char* text_secondary = "#5E6B7A";  // secondary text
  const char* green = "#18B26B";           // filed, success
  const char* orange = "#FF9F1C";          // to file
  const char* red = "#E5484D";             // error, PDF files
  const char* gray = "#9AA4B2";            // ignored, neutral

  // (name, colour) of every entry, in the order above.
  std::array<std::pair<const char*, const char*>, 13> entries() const {
    return {{{"night_blue", night_blue},
             {"sidebar", sidebar},
             {"primary", primary},
             {"bright", bright},
             {"content_bg", content_bg},
             {"card", card},
             {"border", border},
             {"text", text},
             {"text_secondary", text_secondary},
             {"green", green},
             {"orange", orange},
             {"red", red},
             {"gray", gray}}};
  }
};
inline constexpr Palette COLORS{};

inline constexpr int ACTION_PANEL_MIN_WIDTH = 540;
inline constexpr int ACTION_PANEL_DEFAULT_WIDTH = 600;
inline constexpr int ACTION_PANEL_MAX_WIDTH = 850;
// A window narrower than this uses the compact forms of the header.
inline constexpr int HEADER_COMPACT_WIDTH = 1120;

}  // namespace zorva_pj_dashboard_prototype
