#pragma once
// The product's name, version and packaging facts, in one place, so that the window's version
// label and the self-updater's comparison and request header never disagree.

#include <QString>

namespace zorva_product_identity {

inline constexpr char PRODUCT_VISIBLE_NAME[] = "Zorva Juvane";
inline constexpr char PRODUCT_VERSION_PROVISIONAL[] = "2.2.0";
inline constexpr char PRODUCT_PUBLISHER[] = "Zorva Solutions";

// Read by the packaging of the macOS application only.
inline constexpr char PRODUCT_ENTRYPOINT[] = "zorva_pj_dashboard_prototype";
inline constexpr char PRODUCT_ICON_RELATIVE[] = "assets/logo.icns";
inline constexpr char MACOS_BUNDLE_IDENTIFIER[] = "com.zorvasolutions.zorvajuvane";
inline constexpr char TESSERACT_BUNDLE_HINT[] = "Frameworks/bin/tesseract";
inline constexpr char TESSDATA_BUNDLE_HINT[] = "tessdata";
inline constexpr char GHOSTSCRIPT_STRATEGY[] = "external_or_guided_install";
inline constexpr char LIBREOFFICE_STRATEGY[] = "external_applications";

// "Zorva Juvane 2.2.0": the visible name, one blank and the version.
QString product_display_label();

}  // namespace zorva_product_identity
