// The outcomes of a conversion or an original copy, read as the record's fields.
#include "documents/conversion_result.h"

namespace conversion_result {

namespace {

// Answers each question about a conversion from the one outcome held in the record's variant, plus
// a few shared fields whose mere presence carries meaning. The accessors look the outcome up
// through this helper, which gives null for another type, and return none where the record would
// leave the field out. Only fail changes the record, and pointers obtained here don't survive its
// replacing the outcome.
template <typename Outcome>
const Outcome* as(const ConversionResult& record) {
  return std::get_if<Outcome>(&record.detail);
}

}  // namespace

ConversionOutcome ConversionResult::outcome() const {
  if (as<Written>(*this)) return ConversionOutcome::written;
  if (as<Reused>(*this)) return ConversionOutcome::reused;
  if (as<Collision>(*this)) return ConversionOutcome::collision;
  // Also the answer for a fresh record, since a refusal is the variant's first alternative.
  return ConversionOutcome::refused;
}

bool ConversionResult::ok() const { return as<Written>(*this) || as<Reused>(*this); }

QString ConversionResult::action() const {
  if (const auto* written = as<Written>(*this)) return written->action;
  if (const auto* refused = as<Refused>(*this)) return refused->action;
  if (as<Reused>(*this)) return QStringLiteral("reuse_existing");
  // Reached only by a collision, which has no action of its own.
  return QStringLiteral("error");
}

void ConversionResult::fail(const QString& reason) {
  // An existing refusal changes only its reason, so a fresh record keeps its empty action. Any
  // other outcome is replaced and its details are lost.
  if (auto* refused = std::get_if<Refused>(&detail)) {
    refused->error = reason;
    return;
  }
  detail = Refused{.action = QStringLiteral("error"), .error = reason};
}

std::optional<bool> ConversionResult::target_exists() const {
  // Only presence counts: a flag holding false still gets an answer.
  if (!allow_real_target) return std::nullopt;
  return as<Reused>(*this) || as<Collision>(*this);
}

std::optional<QString> ConversionResult::error() const {
  if (const auto* refused = as<Refused>(*this)) return refused->error;
  if (const auto* collision = as<Collision>(*this)) return collision->error;
  return std::nullopt;
}

std::optional<bool> ConversionResult::created() const {
  if (const auto* written = as<Written>(*this)) {
    if (written->record == WrittenRecord::converter) return std::nullopt;
    return true;
  }
  // A refusal states false only when flagged to do so; reuse and collision always do.
  if (const auto* refused = as<Refused>(*this); refused && !refused->states_nothing_written) return std::nullopt;
  return false;
}

std::optional<bool> ConversionResult::reused_existing() const {
  // Follows created() so that the two fields are present or absent together.
  const std::optional<bool> stated = created();
  if (!stated) return std::nullopt;
  return as<Reused>(*this) != nullptr;
}

std::optional<QString> ConversionResult::match_kind() const {
  if (const auto* reused = as<Reused>(*this)) return reused->match_kind;
  return std::nullopt;
}

std::optional<bool> ConversionResult::binary_identical() const {
  if (const auto* reused = as<Reused>(*this)) return reused->binary_identical;
  if (as<Collision>(*this)) return false;
  // Only a copy made after a comparison can state this; a plain copy or a converter's file leaves
  // it out.
  if (const auto* written = as<Written>(*this); written && written->record == WrittenRecord::checked_copy) return false;
  return std::nullopt;
}

std::optional<bool> ConversionResult::documentary_equivalent() const {
  if (const auto* reused = as<Reused>(*this)) {
    if (reused->match_kind == QLatin1String("documentary_sha")) return true;
    return std::nullopt;
  }
  // A file hash marks an original copy, for which documentary equivalence isn't stated. Without
  // it, "documentary" gives true and "target_name" gives false.
  if (const auto* collision = as<Collision>(*this); collision && !file_sha256)
    return collision->kind == QLatin1String("documentary");
  return std::nullopt;
}

std::optional<QString> ConversionResult::existing_path() const {
  // A reused file is itself the target, whereas a collision carries its own path.
  if (as<Reused>(*this)) return target_pdf_path;
  if (const auto* collision = as<Collision>(*this)) return collision->existing_path;
  return std::nullopt;
}

std::optional<QString> ConversionResult::collision_kind() const {
  if (const auto* collision = as<Collision>(*this)) return collision->kind;
  return std::nullopt;
}

std::optional<bool> ConversionResult::range_anyway_eligible() const {
  if (as<Collision>(*this)) return true;
  if (as<Reused>(*this)) return false;
  if (const auto* written = as<Written>(*this); written && written->record == WrittenRecord::checked_copy) return false;
  return std::nullopt;
}

std::optional<bool> ConversionResult::unique_name_applied() const {
  // True or absent, never false.
  if (const auto* written = as<Written>(*this); written && written->unique_name_applied) return true;
  return std::nullopt;
}

std::optional<bool> ConversionResult::original_copy() const {
  // The hash doubles as the marker, so a refused copy without one isn't reported as a copy.
  if (file_sha256) return true;
  return std::nullopt;
}

}  // namespace conversion_result
