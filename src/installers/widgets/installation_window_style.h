#pragma once
// The look the installation windows give their install button: the LibreOffice window always,
// the Ghostscript window when it has no primary style provider.

#include <QString>

namespace installation_window_style {

inline const QString INSTALL_BUTTON_QSS = QStringLiteral(
    "QPushButton { background: #168BFF; color: #FFFFFF; border: none; border-radius: 8px; padding: 8px 18px; "
    "font-weight: 600; }"
    "QPushButton:hover { background: #0F7AE5; }"
    "QPushButton:disabled { background: #B8C7DA; color: #F0F4F8; }");

}  // namespace installation_window_style
