#pragma once
// Text enumerations: a table of (member, text value) pairs, read both ways; a text that is no
// value of the table reads as absent.

#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace text_enumeration {

template <typename Member, std::size_t N>
using Table = std::array<std::pair<Member, const char*>, N>;

template <typename Member, std::size_t N>
QString text_of(const Table<Member, N>& table, Member member) {
  for (const auto& [candidate, text] : table) {
    if (candidate == member) return QString::fromLatin1(text);
  }
  return {};
}

template <typename Member, std::size_t N>
std::optional<Member> member_of(const Table<Member, N>& table, const QString& text) {
  for (const auto& [member, value] : table) {
    if (text == QLatin1String(value)) return member;
  }
  return std::nullopt;
}

}  // namespace text_enumeration
