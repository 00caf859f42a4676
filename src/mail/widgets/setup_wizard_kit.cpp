// Owns the building of the add-account wizard's pages and the filling of its sign-in success pages; GUI thread only.
#include "mail/widgets/setup_wizard_kit.h"

#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_account_setup_model.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace mail_accounts_settings_ui {

namespace model = mail_account_setup_model;

// Sorts a catalogue record into its connection flow, reads the record's fields, and builds pages
// of labels and progress widgets on a shared stack. The flow tests run in a fixed order, so a
// record passing both the IMAP and the Yahoo test counts as IMAP, and one passing none gives
// SetupFlow::none. Every page goes through new_page, which appends it, so callers must build pages
// in the order of the PAGE_ constants. The builders return pointers to empty lines;
// fill_sign_in_success later writes the sign-in result into a success page's pair.
SetupFlow setup_flow_of(const boost::json::value& choice) {
  if (model::is_imap_account_connectable_v1(choice)) return SetupFlow::imap;
  if (model::is_proton_account_connectable_v1(choice)) return SetupFlow::proton;
  if (model::is_yahoo_account_connectable_v1(choice)) return SetupFlow::yahoo;
  if (model::is_icloud_account_connectable_v1(choice)) return SetupFlow::icloud;
  if (model::is_infomaniak_account_connectable_v1(choice)) return SetupFlow::infomaniak;
  if (model::is_mailbox_password_guided_connectable_v1(choice)) return SetupFlow::mailbox_password;
  if (model::is_microsoft_account_connectable_v1(choice)) return SetupFlow::microsoft;
  if (model::is_gmail_account_connectable_v1(choice)) return SetupFlow::gmail;
  return SetupFlow::none;
}

// A new guided enumerator has to be listed here as well, since anything not named gives false,
// SetupFlow::none included.
bool is_guided_flow(SetupFlow flow) {
  return flow == SetupFlow::yahoo || flow == SetupFlow::icloud || flow == SetupFlow::infomaniak ||
         flow == SetupFlow::mailbox_password;
}

QString record_text(const boost::json::object& record, const char* key) {
  const auto* value = record.if_contains(key);
  return value ? json_value_text::value_text(*value) : QString();
}

// The is_bool test comes first because as_bool throws on another kind; a field holding 1 or "true"
// therefore reads as false.
bool record_flag(const boost::json::object& record, const char* key) {
  const auto* value = record.if_contains(key);
  return value && value->is_bool() && value->as_bool();
}

QString WizardPageKit::secondary_colour() const { return colour_or(colors_.text_secondary, "#5E6B7A"); }

QLabel* WizardPageKit::label(const QString& text, int point_size, bool bold, const QString& colour) const {
  return make_label(text, colors_, {.point_size = point_size, .bold = bold, .color = colour});
}

QLabel* WizardPageKit::error_line() const { return label(QString(), 11, false, colour_or(colors_.red, "#C0392B")); }

// With scrollable set, the returned widget is the scroll area and not the content, so `layout` is
// the caller's way to add lines; it must not be null.
QWidget* WizardPageKit::new_page(const QString& title, int point_size, QVBoxLayout** layout, bool scrollable) const {
  auto* content = new QWidget;
  QWidget* page = content;
  if (scrollable) {
    // A long page scrolls instead of squeezing its word-wrapped texts.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which lets long texts wrap; with the horizontal
    // bar off, anything wider would be out of reach.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    page = scroll;
  }
  *layout = new QVBoxLayout(content);
  (*layout)->setSpacing(10);
  QLabel* heading = label(title, point_size, true);
  // Each page's heading carries this same name, so a lookup by name has to start from the page,
  // not from the stack.
  heading->setObjectName(QStringLiteral("page_title"));
  (*layout)->addWidget(heading);
  // The stack takes ownership, and the page's index is the number of pages already there: after
  // eight pages, a sign-in's two pages get 8 and 9.
  stack_->addWidget(page);
  return page;
}

// The closing stretch pushes everything up, so a page's fixed text must be in the layout before
// this call.
ProgressLines WizardPageKit::add_progress_lines(QVBoxLayout* layout) const {
  ProgressLines lines;
  lines.busy = new QProgressBar;
  // An empty range turns the bar into a moving busy indicator without a percentage.
  lines.busy->setRange(0, 0);
  lines.busy->setTextVisible(false);
  lines.busy->hide();
  lines.status = label(QString());
  lines.error = error_line();
  lines.status->setObjectName(QStringLiteral("status_line"));
  lines.error->setObjectName(QStringLiteral("error_line"));
  layout->addWidget(lines.busy);
  layout->addWidget(lines.status);
  layout->addWidget(lines.error);
  layout->addStretch(1);
  return lines;
}

SuccessLines WizardPageKit::add_success_page(const QString& title) const {
  QVBoxLayout* layout = nullptr;
  new_page(title, 15, &layout);
  SuccessLines lines{label(QString()), label(QString(), 11, false, secondary_colour())};
  lines.message->setObjectName(QStringLiteral("success_message"));
  lines.detail->setObjectName(QStringLiteral("success_detail"));
  layout->addWidget(lines.message);
  layout->addWidget(lines.detail);
  layout->addStretch(1);
  return lines;
}

SignInPages WizardPageKit::add_sign_in_pages(const QString& title, const QString& text,
                                             const QString& success_title) const {
  QVBoxLayout* layout = nullptr;
  new_page(title, 14, &layout);
  layout->addWidget(label(text));
  SignInPages pages;
  pages.connect = add_progress_lines(layout);
  pages.success = add_success_page(success_title);
  return pages;
}

// A blank entry address falls back to the trimmed `result_email`; if both are blank, the address
// line ends after its colon and the returned string is empty.
QString fill_sign_in_success(const SuccessLines& lines, const QString& provider_word, const MailAccount& entry,
                             const QString& result_email) {
  QString email = entry.email.trimmed();
  if (email.isEmpty()) email = result_email.trimmed();
  lines.message->setText(QStringLiteral("Compte %1 ajouté et activé.").arg(provider_word));
  // Both values go into one arg call, so an address containing "%2" is not itself substituted. For
  // "Gmail" the message line keeps that word while the connection line says Google; any other word
  // appears unchanged in both.
  lines.detail->setText(QStringLiteral("Adresse détectée : %1\nConnexion %2 vérifiée\n"
                                       "Actualisation de la messagerie en lecture seule.")
                            .arg(email, provider_word == QLatin1String("Gmail") ? QStringLiteral("Google")
                                                                                : provider_word));
  return email;
}

}  // namespace mail_accounts_settings_ui
