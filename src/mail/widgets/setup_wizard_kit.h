#pragma once
// Owns what the add-account wizard and its flows share: the page numbers, the flows' view of the wizard and the page builders; GUI thread only.

#include "mail/accounts/mail_account.h"
#include "mail/widgets/settings_styles.h"

#include <QString>

#include <boost/json.hpp>

class QLabel;
class QProgressBar;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace mail_accounts_settings_ui {

using mail_accounts_registry::MailAccount;

// The connection flow of a catalogue record. Yahoo, iCloud, Infomaniak and the mailbox-password
// providers are the shared guided flows.
enum class SetupFlow { none, imap, proton, yahoo, icloud, infomaniak, mailbox_password, microsoft, gmail };

// The record's flow: IMAP, Proton, a guided flow, Microsoft, Gmail, first match wins.
SetupFlow setup_flow_of(const boost::json::value& choice);
bool is_guided_flow(SetupFlow flow);

// A text field of a catalogue record (empty when absent), and a flag that is true only when set so.
QString record_text(const boost::json::object& record, const char* key);
bool record_flag(const boost::json::object& record, const char* key);

// The refusal of an account already registered.
inline const QString DUPLICATE_ACCOUNT_TEXT = QStringLiteral("Ce compte est déjà configuré.");

// What a flow asks of the wizard around it: the page numbers of its stack, a page change, the
// buttons brought up to date and the end of the run with a registered account.
class SetupFlowHost {
 public:
  static constexpr int PAGE_WELCOME = 0;
  static constexpr int PAGE_PROVIDER = 1;
  static constexpr int PAGE_IDENTITY = 2;
  static constexpr int PAGE_SUMMARY = 3;
  static constexpr int PAGE_IMAP_CONFIG = 4;
  static constexpr int PAGE_IMAP_PASSWORD = 5;
  static constexpr int PAGE_IMAP_TEST = 6;
  static constexpr int PAGE_IMAP_SUCCESS = 7;
  static constexpr int PAGE_MS_CONNECT = 8;
  static constexpr int PAGE_MS_SUCCESS = 9;
  static constexpr int PAGE_GMAIL_CONNECT = 10;
  static constexpr int PAGE_GMAIL_SUCCESS = 11;

  virtual void show_page(int page) = 0;
  virtual void sync_nav_buttons() = 0;
  // False once the run is over (the dialog ended, the run finished, the account announced): a
  // result arriving then changes nothing.
  virtual bool accepts_results() const = 0;
  // The entry becomes the run's account; the run ends on the success page and the caller is told once.
  virtual void account_registered(const MailAccount& entry, int success_page) = 0;

 protected:
  ~SetupFlowHost() = default;
};

// The busy bar, status line and error line of the test and sign-in pages.
struct ProgressLines {
  QProgressBar* busy = nullptr;
  QLabel* status = nullptr;
  QLabel* error = nullptr;
};

// The message and detail lines of a success page.
struct SuccessLines {
  QLabel* message = nullptr;
  QLabel* detail = nullptr;
};

// The connect page and the success page of a browser sign-in.
struct SignInPages {
  ProgressLines connect;
  SuccessLines success;
};

// Builds the wizard's pages in its palette, each one appended to the stack.
class WizardPageKit {
 public:
  WizardPageKit(QStackedWidget* stack, const Palette& colors) : stack_(stack), colors_(colors) {}

  const Palette& colors() const { return colors_; }
  QString secondary_colour() const;
  QLabel* label(const QString& text, int point_size = 11, bool bold = false, const QString& colour = {}) const;
  QLabel* error_line() const;
  // A new page under its title; `layout` receives the page's layout.
  QWidget* new_page(const QString& title, int point_size, QVBoxLayout** layout, bool scrollable = false) const;
  ProgressLines add_progress_lines(QVBoxLayout* layout) const;
  SuccessLines add_success_page(const QString& title) const;
  // A sign-in's connect page (its title, its fixed text and its progress lines), then its success page.
  SignInPages add_sign_in_pages(const QString& title, const QString& text, const QString& success_title) const;

 private:
  QStackedWidget* const stack_;
  const Palette& colors_;
};

// Fills a sign-in's success page for the registered entry and gives the address shown: the
// entry's, else the one the sign-in detected.
QString fill_sign_in_success(const SuccessLines& lines, const QString& provider_word, const MailAccount& entry,
                             const QString& result_email);

}  // namespace mail_accounts_settings_ui
