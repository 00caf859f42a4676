// The sender lookups by address, the ticked pieces over every sender, and the action panel
// kept in step with the sender grid.

#include "dashboard/dashboard_window.h"

namespace zorva_pj_dashboard_prototype {

// Senders are compared by this key, the address trimmed and lower-cased. A null sender gives an
// empty key, the same as a sender whose address is blank.
QString sender_email(const attachment_records::Sender* sender) {
  return sender != nullptr ? sender->email.trimmed().toLower() : QString();
}

// Null on either side gives false, even when both are null; two senders with blank addresses do
// compare equal.
bool is_same_sender(const attachment_records::Sender* left, const attachment_records::Sender* right) {
  return left != nullptr && right != nullptr && sender_email(left) == sender_email(right);
}

const attachment_records::Sender* find_sender_by_email(const std::vector<attachment_records::Sender>& senders,
                                                       const QString& email) {
  const QString wanted = email.trimmed().toLower();
  for (const attachment_records::Sender& sender : senders) {
    // The first match in list order wins. The pointer leads into the caller's vector, so it
    // dangles once that vector is reallocated or replaced.
    if (sender_email(&sender) == wanted) return &sender;
  }
  return nullptr;
}

attachment_records::Sender* find_sender_by_email(std::vector<attachment_records::Sender>& senders, const QString& email) {
  // The const reference selects the const overload; passing senders directly would call this same
  // function without end.
  const std::vector<attachment_records::Sender>& read = senders;
  return const_cast<attachment_records::Sender*>(find_sender_by_email(read, email));
}

QHash<QString, bool> collect_selected_attachment_ids(const std::vector<attachment_records::Sender>& senders) {
  QHash<QString, bool> selected;
  for (const attachment_records::Sender& sender : senders) {
    for (const attachment_records::Attachment& attachment : sender.attachments) {
      // A piece without an id is left out, since all such pieces would share the empty key.
      if (attachment.selected && !attachment.attachment_id.isEmpty()) selected.insert(attachment.attachment_id, true);
    }
  }
  return selected;
}

QHash<QString, bool> PJDashboardWindow::collect_selected_attachment_ids() const {
  // Qualified because the member of the same name hides the free function here.
  return zorva_pj_dashboard_prototype::collect_selected_attachment_ids(pieces_.senders);
}

void PJDashboardWindow::sync_actions_panel_with_sender_grid_v0() {
  if (navigation_.nav_view != QLatin1String("pieces")) return;
  // Must come before the test below, which reads the active sender it may set.
  ensure_active_sender();
  if (!pieces_.filtered_senders.empty() && pieces_.active_sender != nullptr) {
    show_action_panel();
  } else {
    pieces_.active_sender = nullptr;
  }
}

}  // namespace zorva_pj_dashboard_prototype
