#pragma once
// Containment of one path in a folder by text alone: both are made absolute and normalised
// (links are not resolved) and compared component by component.

#include <QString>

namespace path_containment {

// The absolute, normalised form: made absolute against the current folder, separators unified,
// "." and ".." folded. Links are not resolved.
QString normalized_absolute_path(const QString& path);

// True when the path is the folder itself or lies below it ("/a/bc" is not below "/a/b"); the
// components compare with the given letter-case rule. False when the two cannot be compared
// (different drives).
bool is_within(const QString& path, const QString& folder, Qt::CaseSensitivity case_rule);

// The letter-case rule of the platform's file systems: case-insensitive on Windows and macOS.
Qt::CaseSensitivity platform_case_rule();

}  // namespace path_containment
