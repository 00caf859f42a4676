// The catalogue of mail providers the application knows how to connect.
#include "mail/accounts/mail_provider_guidance_model_v1.h"

#include <algorithm>
#include <tuple>

namespace mail_provider_guidance_model_v1 {

namespace {

// ---------------------------------------------------------------------------------------------
// Values the providers publish (IMAP servers, mail domains, help pages) and the few other
// outside values the setup texts and checks use. They were written from the providers' public
// documentation as known when this table was made, without access to their pages: EVERY VALUE
// HERE IS STILL TO BE VERIFIED against the providers' current documentation.
// ---------------------------------------------------------------------------------------------
struct PublishedProviderValues {
  // Key of the row. It must equal, letter for letter, the id that build_specs passes to the lookup
  // helpers, because published compares without trimming or changing case.
  QString provider_id;
  // Empty where the server does not come from this table: the gmail and microsoft entries set no
  // host, proton uses the local Bridge address, and ovh builds its host from the suffix constant
  // below.
  QString imap_host;
  // Empty for providers without a domain listed here. The order matters for laposte, whose help
  // text quotes the first domain of its list.
  QStringList common_domains;
  // Copied unchanged into the choice record as official_help_url. It is empty for the two
  // providers that sign in through OAuth, whose entries do not ask for it.
  QString official_help_url;
};

// The table is built on the first call and then kept, so the references that published hands out
// stay valid until the program ends. The generic IMAP entry has no row, because its spec takes
// nothing from here.
const std::vector<PublishedProviderValues>& published_provider_values() {
  static const std::vector<PublishedProviderValues> table = {
      // provider      IMAP server (to verify)         own mail domains (to verify)                         help page (to verify)
      {"gmail", "", {"gmail.com", "googlemail.com"}, ""},
      {"microsoft", "", {"outlook.com", "hotmail.com", "live.com", "msn.com"}, ""},
      {"proton", "", {}, "https://proton.me/support/protonmail-bridge-install"},
      {"ionos", "imap.ionos.fr", {}, "https://www.ionos.fr/assistance/email/"},
      {"yahoo", "imap.mail.yahoo.com", {"yahoo.com", "yahoo.fr", "ymail.com", "rocketmail.com"},
       "https://fr.aide.yahoo.com/kb/SLN15241.html"},
      {"orange", "imap.orange.fr", {"orange.fr", "wanadoo.fr"}, "https://assistance.orange.fr/"},
      {"free", "imap.free.fr", {"free.fr"}, "https://assistance.free.fr/"},
      {"sfr", "imap.sfr.fr", {"sfr.fr", "neuf.fr", "cegetel.net", "club-internet.fr"}, "https://assistance.sfr.fr/"},
      {"ovh", "", {}, "https://help.ovhcloud.com/csm/fr-documentation-web-cloud-emails"},
      {"icloud", "imap.mail.me.com", {"icloud.com", "me.com", "mac.com"}, "https://support.apple.com/fr-fr/102654"},
      {"infomaniak", "mail.infomaniak.com", {}, "https://www.infomaniak.com/fr/support/faq/"},
      {"laposte", "imap.laposte.net", {"laposte.net"}, "https://aide.laposte.net/"},
      {"bbox", "imap4.bbox.fr", {"bbox.fr"}, "https://www.assistance.bouyguestelecom.fr/"},
      {"gandi", "mail.gandi.net", {}, "https://docs.gandi.net/fr/gandimail/"},
  };
  return table;
}

// OVHcloud's mail host suffix; the MX Plan IMAP server is "imap." followed by it, the Email Pro
// servers are "pro", one character and a dot before it (to verify).
constexpr const char* OVH_MAIL_HOST_SUFFIX = "mail.ovh.net";
// The other SFR domain that SFR's IMAP user-name examples cite (to verify).
constexpr const char* SFR_EXAMPLE_USERNAME_DOMAIN = "neuf.fr";
// Example address shown by the address check; a reserved example domain (to verify).
constexpr const char* SETUP_EXAMPLE_EMAIL = "nom@example.com";
// ---------------------------------------------------------------------------------------------

const PublishedProviderValues& published(const QString& provider_id) {
  // A linear search is enough, as the table is small and is read while the specs are being built,
  // which happens once.
  const auto& table = published_provider_values();
  const auto row = std::find_if(table.begin(), table.end(),
                                [&](const PublishedProviderValues& values) { return values.provider_id == provider_id; });
  // The id must have a row. Q_ASSERT checks this only in builds that keep assertions, so when a
  // provider is added to build_specs with one of the helpers below, its row has to be added to the
  // table as well.
  Q_ASSERT(row != table.end());
  return *row;
}

// This and the two helpers after it return copies, so a spec owns its values and does not point
// into the table. Qt shares the underlying data, which keeps the copies cheap.
QString host_of(const QString& provider_id) { return published(provider_id).imap_host; }
QString help_url_of(const QString& provider_id) { return published(provider_id).official_help_url; }
QStringList domains_of(const QString& provider_id) { return published(provider_id).common_domains; }

// The status is a text carried into the choice record. It does not decide whether a provider is
// offered: the connectable filter looks at commercial_visible, chain_ready, windows_supported and
// the list of allowed ids. Several providers marked as still to test are therefore flagged visible
// and ready.
constexpr const char* VALIDATED = "VALIDÉ RÉELLEMENT";
constexpr const char* TO_TEST = "À TESTER RÉELLEMENT";
// Shared by the providers whose subtitle needs nothing more specific. The OVHcloud entry writes
// its own, since it must also name the MX Plan offer.
constexpr const char* MAILBOX_PASSWORD_SUBTITLE = "Mot de passe de votre messagerie requis";
// Used both as the label of the password field and as the name quoted in the last help step.
// Keeping one constant for the two ensures that the step names the field the user sees.
constexpr const char* MAILBOX_PASSWORD_LABEL = "Mot de passe de la messagerie";

// Every help walk ends by coming back to the application and pasting the password.
QStringList help_steps_ending(QStringList steps, const QString& password_field_label) {
  // The steps arrive by value, so the caller's list is left alone. Pass the same label as the
  // entry's password_field_label, because it is quoted in the last step. Yahoo's five steps, for
  // example, become seven, the last of them naming the field « Mot de passe d'application Yahoo ».
  steps << QStringLiteral("Revenez dans Zorva.")
        << QStringLiteral("Collez le mot de passe dans le champ « %1 ».").arg(password_field_label);
  return steps;
}

// Builds the whole catalogue in one go. It is called from the static in
// GUIDED_MAIL_PROVIDER_SPECS_V1, so its cost is paid once. Designated initializers must follow the
// order in which the struct declares its fields, and a field that an entry leaves out keeps the
// struct's default, so a changed default reaches every entry that does not set that field.
std::vector<GuidedMailProviderSpecV1> build_specs() {
  // Computed once and used twice in the ovh entry, as the server to connect to and as the name
  // shown in the help text, so the two cannot drift apart.
  const QString ovh_mx_plan_host = ovh_mx_plan_imap_host();
  // The position of an entry has a meaning: it gives the order of the choices inside a section.
  // Ids and presets are written in lower case because the lookups lower-case only what they are
  // asked for. Each choice_id must be unique, as the first match wins. ionos, sfr and imap_generic
  // share the provider "imap" and are told apart by their presets. The proton entry is the one
  // that turns use_ssl off, since it talks to a Bridge on the local machine, on port 1143.
  return {
      {
          .provider_id = "gmail",
          .label = "Gmail / Google Workspace",
          .subtitle = "Connexion sécurisée Google",
          .section = "oauth_auto",
          .auth_mode = "oauth_google",
          .commercial_visible = true,
          .chain_ready = true,
          .common_domains = domains_of("gmail"),
          .status = VALIDATED,
          .choice_id = "gmail",
          .provider = "gmail",
          .requires_email = false,
          .optional_email = true,
      },
      {
          .provider_id = "microsoft",
          .label = "Microsoft / Outlook / Office 365",
          .subtitle = "Connexion sécurisée Microsoft",
          .section = "oauth_auto",
          .auth_mode = "oauth_microsoft",
          .commercial_visible = true,
          .chain_ready = true,
          .common_domains = domains_of("microsoft"),
          .status = VALIDATED,
          .choice_id = "microsoft",
          .provider = "microsoft",
          .provider_preset = "microsoft",
          .requires_email = false,
      },
      {
          .provider_id = "proton",
          .label = "Proton Mail",
          .subtitle = "Nécessite Proton Mail Bridge",
          .section = "guided",
          .auth_mode = "proton_bridge",
          .imap_host = "127.0.0.1",
          .imap_port = 1143,
          .use_ssl = false,
          .username_mode = "bridge_local",
          .allows_normal_password = true,
          .official_help_url = help_url_of("proton"),
          .password_field_label = "Mot de passe Bridge",
          .commercial_visible = true,
          .chain_ready = true,
          .status = VALIDATED,
          .choice_id = "proton",
          .provider = "proton",
      },
      {
          .provider_id = "ionos",
          .label = "IONOS",
          .subtitle = "Configuration automatique des paramètres IONOS",
          .section = "guided",
          .auth_mode = "imap_keychain",
          .imap_host = host_of("ionos"),
          .allows_normal_password = true,
          .official_help_url = help_url_of("ionos"),
          .password_field_label = "Mot de passe de la boîte IONOS",
          .authentication_error_message =
              "Authentification IONOS refusée. Vérifiez l'adresse complète et le mot de passe de la boîte mail.",
          .commercial_visible = true,
          .chain_ready = true,
          .status = VALIDATED,
          .choice_id = "ionos",
          .provider = "imap",
          .provider_preset = "ionos",
      },
      {
          .provider_id = "yahoo",
          .label = "Yahoo Mail",
          .subtitle = "Mot de passe d'application Yahoo requis",
          .section = "guided",
          .auth_mode = "imap_app_password",
          .imap_host = host_of("yahoo"),
          .requires_app_password = true,
          .help_title = "Créer un mot de passe d'application Yahoo",
          .help_text = "Ce fournisseur utilise un mot de passe spécial pour les applications externes. "
                       "Votre mot de passe habituel peut être refusé.",
          .help_steps = help_steps_ending(
              {
                  "Connectez-vous à votre compte Yahoo dans votre navigateur.",
                  "Ouvrez la page de sécurité du compte.",
                  "Dans « Connexions externes », choisissez de générer un mot de passe d'application.",
                  "Donnez-lui le nom « Zorva Juvane ».",
                  "Générez le mot de passe et copiez-le.",
              },
              "Mot de passe d'application Yahoo"),
          .official_help_url = help_url_of("yahoo"),
          .password_field_label = "Mot de passe d'application Yahoo",
          .authentication_error_message = "Yahoo a refusé l'authentification. Utilisez un mot de passe d'application "
                                          "Yahoo, pas votre mot de passe habituel.",
          .commercial_visible = true,
          .chain_ready = true,
          .common_domains = domains_of("yahoo"),
          .status = VALIDATED,
          .choice_id = "yahoo",
          .provider = "yahoo",
          .provider_preset = "yahoo",
          .commercial_warning = "Yahoo refuse généralement le mot de passe habituel dans les applications externes. "
                                "Vous devrez créer un mot de passe d'application dans la sécurité de votre compte "
                                "Yahoo. Zorva vous guidera.",
      },
      {
          .provider_id = "imap_generic",
          .label = "Autre compte IMAP",
          .subtitle = "Saisie manuelle du serveur et des paramètres",
          .section = "advanced",
          .auth_mode = "imap_manual",
          .allows_normal_password = true,
          .commercial_visible = true,
          .chain_ready = true,
          .status = VALIDATED,
          .choice_id = "imap_generic",
          .provider = "imap",
          .provider_preset = "generic",
      },
      {
          .provider_id = "orange",
          .label = "Orange Mail",
          .subtitle = "Mot de passe dédié Orange requis",
          .section = "guided",
          .auth_mode = "imap_dedicated_password",
          .imap_host = host_of("orange"),
          .requires_dedicated_password = true,
          .help_title = "Créer ou vérifier votre mot de passe dédié Orange",
          .help_text = "Orange documente un mot de passe dédié pour les logiciels et applications de messagerie non "
                       "fournis par Orange (accès IMAP). Si vous en avez généré un, c'est celui-ci qu'il faut utiliser.",
          .help_steps = help_steps_ending(
              {
                  "Connectez-vous à Mail Orange dans votre navigateur.",
                  "Vérifiez que l'accès POP/IMAP est activé : « Paramètres → Sécurité → Protocoles POP ou IMAP ».",
                  "Créez ou retrouvez le mot de passe dédié aux logiciels de messagerie.",
              },
              "Mot de passe dédié Orange"),
          .official_help_url = help_url_of("orange"),
          .password_field_label = "Mot de passe dédié Orange",
          .authentication_error_message =
              "Orange a refusé les identifiants. Vérifiez l'adresse complète et le mot de passe dédié pour logiciels "
              "de messagerie. Si l'accès POP/IMAP est désactivé dans Mail Orange, réactivez-le.",
          .commercial_visible = true,
          .chain_ready = true,
          .common_domains = domains_of("orange"),
          .status = TO_TEST,
          .choice_id = "orange",
          .provider = "orange",
          .provider_preset = "orange",
          .commercial_warning = "Pour les clients de messagerie externes, Orange indique d'utiliser un mot de passe "
                                "dédié. Zorva lit uniquement en lecture seule.",
          .requires_imap_activation = true,
      },
      {
          .provider_id = "free",
          .label = "Free Mail",
          .subtitle = MAILBOX_PASSWORD_SUBTITLE,
          .section = "guided",
          .auth_mode = "imap_mailbox_password",
          .imap_host = host_of("free"),
          .allows_normal_password = true,
          .help_title = "Vérifier votre mot de passe Free Mail",
          .help_text = "Utilisez le mot de passe de cette boîte mail Free, avec l'adresse complète comme identifiant. "
                       "Zorva ne demande pas un autre code.",
          .help_steps = help_steps_ending(
              {
                  "Munissez-vous de l'adresse complète de votre boîte mail Free.",
                  "Vérifiez que vous connaissez le mot de passe de cette boîte mail, et non celui de votre espace "
                  "abonné.",
                  "En cas d'oubli, changez le mot de passe de la boîte mail depuis votre espace abonné Free.",
              },
              MAILBOX_PASSWORD_LABEL),
          .official_help_url = help_url_of("free"),
          .password_field_label = MAILBOX_PASSWORD_LABEL,
          .authentication_error_message = "Free a refusé les identifiants. Vérifiez que vous utilisez le mot de passe "
                                          "de cette boîte mail et non un autre identifiant de votre espace abonné.",
          .commercial_visible = true,
          .chain_ready = true,
          .common_domains = domains_of("free"),
          .status = TO_TEST,
          .choice_id = "free",
          .provider = "free",
          .provider_preset = "free",
          .commercial_warning = "Free authentifie le client de messagerie avec l'adresse email complète et le mot de "
                                "passe de cette boîte. Zorva lit uniquement en lecture seule.",
      },
      {
          .provider_id = "sfr",
          .label = "SFR Mail",
          .subtitle = "Documentation officielle insuffisante",
          .section = "guided",
          .auth_mode = "imap_mailbox_password",
          .imap_host = host_of("sfr"),
          .allows_normal_password = true,
          .help_title = "Aide SFR (non activée commercialement)",
          .help_text = QStringLiteral("La page officielle de SFR indique le serveur IMAP %1 sur le port 993 en "
                                      "SSL/TLS, mais ses exemples d'identifiants IMAP citent des adresses @%2.")
                           .arg(host_of("sfr"), SFR_EXAMPLE_USERNAME_DOMAIN),
          .official_help_url = help_url_of("sfr"),
          .password_field_label = MAILBOX_PASSWORD_LABEL,
          .common_domains = domains_of("sfr"),
          .status = "NON INTÉGRABLE ACTUELLEMENT",
          .choice_id = "sfr",
          .provider = "imap",
          .provider_preset = "sfr",
      },
      {
          .provider_id = "ovh",
          .label = "OVHcloud Mail",
          .subtitle = "MX Plan — mot de passe de votre messagerie requis",
          .section = "guided",
          .auth_mode = "imap_mailbox_password",
          .imap_host = ovh_mx_plan_host,
          .allows_normal_password = true,
          .help_title = "Vérifier votre mot de passe OVHcloud MX Plan",
          .help_text = QStringLiteral("Ce parcours concerne uniquement l'offre MX Plan (%1). Email Pro (pro*.%2) et "
                                      "Exchange ne sont pas pris en charge ici.")
                           .arg(ovh_mx_plan_host, OVH_MAIL_HOST_SUFFIX),
          .help_steps = help_steps_ending(
              {
                  "Connectez-vous à votre espace client OVHcloud.",
                  "Confirmez que la boîte mail fait partie de l'offre MX Plan, et non Email Pro ou Exchange.",
                  "Vérifiez ou changez le mot de passe de la boîte mail si nécessaire.",
              },
              MAILBOX_PASSWORD_LABEL),
          .official_help_url = help_url_of("ovh"),
          .password_field_label = MAILBOX_PASSWORD_LABEL,
          .authentication_error_message = "OVHcloud a refusé les identifiants. Vérifiez l'adresse complète, le mot de "
                                          "passe de la boîte, et que l'offre est bien MX Plan (pas Email Pro / "
                                          "Exchange).",
          .commercial_visible = true,
          .chain_ready = true,
          .status = TO_TEST,
          .choice_id = "ovh",
          .provider = "ovh",
          .provider_preset = "ovh",
          .commercial_warning = "Parcours MX Plan uniquement. Email Pro et Exchange OVHcloud nécessitent d'autres "
                                "paramètres et ne sont pas couverts par ce parcours guidé.",
          .allow_custom_domain = true,
      },
      {
          .provider_id = "icloud",
          .label = "iCloud Mail",
          .subtitle = "Mot de passe d'application Apple requis",
          .section = "guided",
          .auth_mode = "imap_app_password",
          .imap_host = host_of("icloud"),
          .username_mode = "local_part_then_full",
          .requires_app_password = true,
          .requires_2fa = true,
          .help_title = "Créer votre mot de passe d'application Apple",
          .help_text = "Ce fournisseur utilise un mot de passe spécial pour les applications externes. Votre mot de "
                       "passe principal Apple peut être refusé.",
          .help_steps = help_steps_ending(
              {
                  "Vérifiez que l'identification à deux facteurs est activée sur votre compte Apple.",
                  "Ouvrez le site de votre compte Apple et connectez-vous.",
                  "Ouvrez « Connexion et sécurité → Mots de passe pour applications ».",
                  "Créez un mot de passe et donnez-lui le nom « Zorva Juvane ».",
                  "Copiez le mot de passe affiché.",
              },
              "Mot de passe d'application Apple"),
          .official_help_url = help_url_of("icloud"),
          .password_field_label = "Mot de passe d'application Apple",
          .authentication_error_message = "Apple a refusé les identifiants. Vérifiez que vous utilisez un mot de passe "
                                          "d'application Apple et non le mot de passe principal de votre compte.",
          .commercial_visible = true,
          .chain_ready = true,
          .common_domains = domains_of("icloud"),
          .status = TO_TEST,
          .choice_id = "icloud",
          .provider = "icloud",
          .provider_preset = "icloud",
          .commercial_warning = "Apple exige un mot de passe pour applications pour les clients de messagerie "
                                "externes. Zorva ne demande pas le mot de passe principal de votre compte Apple. "
                                "Zorva vous guidera.",
      },
      {
          .provider_id = "infomaniak",
          .label = "Infomaniak Mail",
          .subtitle = "Mot de passe pour appareil Infomaniak requis",
          .section = "guided",
          .auth_mode = "imap_device_password",
          .imap_host = host_of("infomaniak"),
          .requires_device_password = true,
          .help_title = "Créer le mot de passe Infomaniak pour Zorva",
          .help_text = "Ce fournisseur utilise un mot de passe généré pour chaque appareil. Le mot de passe de votre "
                       "compte Manager Infomaniak sera refusé.",
          .help_steps = help_steps_ending(
              {
                  "Connectez-vous à la messagerie web Infomaniak.",
                  "Ouvrez les paramètres de l'adresse à connecter.",
                  "Ouvrez la rubrique « Appareils ».",
                  "Ajoutez un appareil et donnez-lui le nom « Zorva Juvane ».",
                  "Copiez le mot de passe généré pour cet appareil.",
              },
              "Mot de passe Infomaniak pour cet appareil"),
          .official_help_url = help_url_of("infomaniak"),
          .password_field_label = "Mot de passe Infomaniak pour cet appareil",
          .authentication_error_message =
              "Infomaniak a refusé les identifiants. Vérifiez que vous utilisez le mot de passe généré pour cette "
              "adresse et cet appareil, et non le mot de passe de votre compte Manager Infomaniak.",
          .commercial_visible = true,
          .chain_ready = true,
          .status = TO_TEST,
          .choice_id = "infomaniak",
          .provider = "infomaniak",
          .provider_preset = "infomaniak",
          .commercial_warning = "Infomaniak exige un mot de passe généré pour chaque appareil pour les clients de "
                                "messagerie externes. Ce n'est ni le mot de passe de votre compte Manager Infomaniak, "
                                "ni un mot de passe d'application. Zorva vous guidera.",
      },
      {
          .provider_id = "laposte",
          .label = "La Poste Mail",
          .subtitle = MAILBOX_PASSWORD_SUBTITLE,
          .section = "guided",
          .auth_mode = "imap_mailbox_password",
          .imap_host = host_of("laposte"),
          .allows_normal_password = true,
          .help_title = "Vérifier votre mot de passe La Poste Mail",
          .help_text = QStringLiteral("La Poste exige une connexion sécurisée (SSL/TLS). Utilisez l'adresse complète "
                                      "et le mot de passe de cette messagerie @%1.")
                           .arg(domains_of("laposte").value(0)),
          .help_steps = help_steps_ending(
              {
                  "Connectez-vous à votre messagerie La Poste dans votre navigateur.",
                  "Vérifiez l'adresse complète et le mot de passe de cette messagerie.",
                  "En cas d'oubli, changez le mot de passe depuis la messagerie La Poste.",
              },
              MAILBOX_PASSWORD_LABEL),
          .official_help_url = help_url_of("laposte"),
          .password_field_label = MAILBOX_PASSWORD_LABEL,
          .authentication_error_message = "La Poste a refusé les identifiants. Vérifiez l'adresse complète et le mot "
                                          "de passe de cette messagerie.",
          .commercial_visible = true,
          .chain_ready = true,
          .common_domains = domains_of("laposte"),
          .status = TO_TEST,
          .choice_id = "laposte",
          .provider = "laposte",
          .provider_preset = "laposte",
          .commercial_warning = QStringLiteral("Les protocoles non chiffrés sont refusés. Zorva utilise %1 en SSL/TLS "
                                               "et lit uniquement en lecture seule.")
                                    .arg(host_of("laposte")),
      },
      {
          .provider_id = "bbox",
          .label = "Bbox Mail",
          .subtitle = MAILBOX_PASSWORD_SUBTITLE,
          .section = "guided",
          .auth_mode = "imap_mailbox_password",
          .imap_host = host_of("bbox"),
          .allows_normal_password = true,
          .help_title = "Vérifier votre mot de passe Bbox Mail",
          .help_text = "Utilisez l'adresse @bbox et le mot de passe associé à cette boîte. Zorva ne demande pas de "
                       "paramètres serveur.",
          .help_steps = help_steps_ending(
              {
                  "Connectez-vous à votre messagerie Bbox dans votre navigateur.",
                  "Vérifiez l'adresse @bbox complète et le mot de passe associé à cette boîte.",
                  "En cas d'oubli, changez le mot de passe depuis votre espace client Bouygues Telecom.",
              },
              MAILBOX_PASSWORD_LABEL),
          .official_help_url = help_url_of("bbox"),
          .password_field_label = MAILBOX_PASSWORD_LABEL,
          .authentication_error_message = "Bouygues Telecom a refusé les identifiants. Vérifiez que vous utilisez le "
                                          "mot de passe associé à cette boîte mail Bbox.",
          .commercial_visible = true,
          .chain_ready = true,
          .common_domains = domains_of("bbox"),
          .status = TO_TEST,
          .choice_id = "bbox",
          .provider = "bbox",
          .provider_preset = "bbox",
          .commercial_warning = QStringLiteral("Bouygues Telecom documente %1:993 en SSL/TLS pour les e-mails @bbox. "
                                               "Zorva lit uniquement en lecture seule.")
                                    .arg(host_of("bbox")),
      },
      {
          .provider_id = "gandi",
          .label = "Gandi Mail",
          .subtitle = MAILBOX_PASSWORD_SUBTITLE,
          .section = "guided",
          .auth_mode = "imap_mailbox_password",
          .imap_host = host_of("gandi"),
          .allows_normal_password = true,
          .help_title = "Vérifier votre mot de passe Gandi Mail",
          .help_text = "Gandi exige l'adresse e-mail complète comme identifiant et le mot de passe défini à la "
                       "création de la boîte mail.",
          .help_steps = help_steps_ending(
              {
                  "Connectez-vous à votre interface Gandi.",
                  "Ouvrez la boîte mail à connecter et vérifiez son adresse complète.",
                  "En cas d'oubli, définissez un nouveau mot de passe pour cette boîte mail.",
              },
              MAILBOX_PASSWORD_LABEL),
          .official_help_url = help_url_of("gandi"),
          .password_field_label = MAILBOX_PASSWORD_LABEL,
          .authentication_error_message = "Gandi a refusé les identifiants. Vérifiez l'adresse complète et le mot de "
                                          "passe de cette boîte mail.",
          .commercial_visible = true,
          .chain_ready = true,
          .status = TO_TEST,
          .choice_id = "gandi",
          .provider = "gandi",
          .provider_preset = "gandi",
          .commercial_warning = "Les domaines personnalisés hébergés chez Gandi sont pris en charge lorsque vous "
                                "choisissez explicitement Gandi Mail. Zorva lit en lecture seule.",
          .allow_custom_domain = true,
      },
  };
}

// Normalises what the caller asks for, not what the table holds, so " Yahoo " finds "yahoo". A
// table value with a capital letter or an outer space could not be found through this key.
QString lookup_key(const QString& value) { return value.trimmed().toLower(); }

// Gives the position of a value in a fixed list, or 99 when it is absent. The same result serves
// for sorting, where absent values go last, and for membership tests. A list must stay below 100
// entries, otherwise a real index of 99 would read as absent.
template <std::size_t N>
int rank_in(const std::array<std::string_view, N>& order, const QString& value) {
  for (std::size_t index = 0; index < N; ++index) {
    // The size is passed explicitly because a string_view need not end in a null character. The
    // comparison is exact, so the value must already have the spelling and case used in the list.
    if (QString::fromUtf8(order[index].data(), static_cast<qsizetype>(order[index].size())) == value) {
      return static_cast<int>(index);
    }
  }
  return 99;
}

// Keeps the order of the texts, which matters for the help steps, and stores each one as UTF-8. An
// empty list gives an empty array, so the key that receives it is still an array for its readers.
boost::json::array text_list(const QStringList& texts) {
  boost::json::array list;
  for (const QString& text : texts) list.emplace_back(text.toStdString());
  return list;
}

// Choice records use the auth method the rest of the application knows: the three modes that
// keep an ordinary IMAP password are all "imap_keychain".
QString auth_method_for(const QString& auth_mode) {
  // Any other mode passes through unchanged. "imap_manual" becomes "imap_keychain", while
  // "imap_app_password", "imap_device_password", "proton_bridge" and the OAuth modes keep their
  // own names. A new password mode that should be treated as an ordinary IMAP password has to be
  // added to this test.
  if (auth_mode == "imap_mailbox_password" || auth_mode == "imap_dedicated_password" || auth_mode == "imap_manual") {
    return QStringLiteral("imap_keychain");
  }
  return auth_mode;
}

bool is_connectable_choice_id(const QString& choice_id) {
  // 99 is the answer of rank_in for a value that is not in the list, so anything else means the id
  // is allowed.
  return rank_in(WINDOWS_COMMERCIAL_CONNECTABLE_CHOICE_IDS_V1, choice_id) != 99;
}

}  // namespace

// An empty choice_id means that the provider's own id serves as the choice. Lookups, filters and
// sorting all go through this method, so an entry that leaves the field empty is still found under
// its provider_id.
QString GuidedMailProviderSpecV1::resolved_choice_id() const { return choice_id.isEmpty() ? provider_id : choice_id; }

// The provider can differ from the provider_id: the ionos entry resolves to "imap", and its preset
// is what still identifies it. Only an empty field falls back to the id.
QString GuidedMailProviderSpecV1::resolved_provider() const { return provider.isEmpty() ? provider_id : provider; }

// Unlike the two methods above, this one has no fallback. An empty preset stays empty, and
// spec_by_preset refuses to search for an empty one.
QString GuidedMailProviderSpecV1::resolved_preset() const { return provider_preset; }

// Turns a spec into the record for the catalogue. Every key is written each time, even when its
// text is empty or its flag is false, so readers need not test for missing keys. Server, port and
// TLS setting are not part of it and come from imap_defaults. The user-name mode, the two-factor
// flag and the Windows flag are left out as well.
boost::json::object GuidedMailProviderSpecV1::to_catalog_choice() const {
  boost::json::object choice;
  // The resolved forms are used for the ids, so the fallbacks to provider_id are already applied
  // and readers do not have to repeat them. toStdString yields UTF-8, which is what JSON text
  // needs for the French labels.
  choice["choice_id"] = resolved_choice_id().toStdString();
  choice["label"] = label.toStdString();
  choice["subtitle"] = subtitle.toStdString();
  // The key is catalog_section although the field is called section. The value is the same text
  // that the ordering function ranks.
  choice["catalog_section"] = section.toStdString();
  choice["provider"] = resolved_provider().toStdString();
  choice["provider_preset"] = resolved_preset().toStdString();
  // Both values are exported on purpose: auth_method is the reduced form and auth_mode keeps the
  // detail. For orange the record holds "imap_keychain" in the first and "imap_dedicated_password"
  // in the second.
  choice["auth_method"] = auth_method_for(auth_mode).toStdString();
  choice["auth_mode"] = auth_mode.toStdString();
  choice["requires_email"] = requires_email;
  choice["optional_email"] = optional_email;
  choice["requires_app_password"] = requires_app_password;
  choice["requires_device_password"] = requires_device_password;
  choice["requires_dedicated_password"] = requires_dedicated_password;
  choice["allows_normal_password"] = allows_normal_password;
  choice["commercial_warning"] = commercial_warning.toStdString();
  choice["official_help_url"] = official_help_url.toStdString();
  choice["password_field_label"] = password_field_label.toStdString();
  choice["authentication_error_message"] = authentication_error_message.toStdString();
  choice["status"] = status.toStdString();
  choice["chain_ready"] = chain_ready;
  choice["commercial_visible"] = commercial_visible;
  choice["allow_custom_domain"] = allow_custom_domain;
  choice["requires_imap_activation"] = requires_imap_activation;
  // An empty array here means that no domain is listed for the provider, as with ionos or gandi,
  // and not that the provider refuses addresses.
  choice["common_domains"] = text_list(common_domains);
  choice["help_title"] = help_title.toStdString();
  choice["help_text"] = help_text.toStdString();
  choice["help_steps"] = text_list(help_steps);
  return choice;
}

boost::json::object GuidedMailProviderSpecV1::imap_defaults() const {
  boost::json::object defaults;
  // The host key is left out when no host is known, so a reader can tell "to be typed in" from a
  // real value. Port and TLS setting are written in all cases. For proton the result is the
  // loopback host, port 1143 and imap_ssl false.
  if (!imap_host.isEmpty()) defaults["imap_host"] = imap_host.toStdString();
  defaults["imap_port"] = imap_port;
  defaults["imap_ssl"] = use_ssl;
  return defaults;
}

const std::vector<GuidedMailProviderSpecV1>& GUIDED_MAIL_PROVIDER_SPECS_V1() {
  // Built on the first call; C++ guarantees that this happens once even if several threads arrive
  // together. The vector is constant afterwards, so the pointers returned by the two lookups below
  // stay valid for the rest of the run and must not be deleted.
  static const std::vector<GuidedMailProviderSpecV1> specs = build_specs();
  return specs;
}

// Returns null when no entry matches, so callers must test the result, as contextual_auth_error_v1
// does. Blank input also ends in null, because each entry of the table resolves to a non-empty id.
const GuidedMailProviderSpecV1* spec_by_choice_id(const QString& choice_id) {
  const QString key = lookup_key(choice_id);
  for (const auto& spec : GUIDED_MAIL_PROVIDER_SPECS_V1()) {
    // Compares with the resolved id, not with the raw field, so the fallback to provider_id counts
    // in the search too.
    if (spec.resolved_choice_id() == key) return &spec;
  }
  return nullptr;
}

const GuidedMailProviderSpecV1* spec_by_preset(const QString& provider_preset) {
  const QString key = lookup_key(provider_preset);
  // Without this test, blank input would match the first entry whose preset is empty and return an
  // unrelated provider.
  if (key.isEmpty()) return nullptr;
  for (const auto& spec : GUIDED_MAIL_PROVIDER_SPECS_V1()) {
    // The preset is not always the choice id: "generic" leads to the entry whose choice_id is
    // "imap_generic". If two entries shared a preset, the earlier one would be returned.
    if (spec.resolved_preset() == key) return &spec;
  }
  return nullptr;
}

boost::json::array catalog_choices_from_specs_v1() {
  boost::json::array choices;
  // Takes the whole table in its own order, without filtering on visibility or readiness. Readers
  // who want only what can be offered use the filtered functions below, or test the flags in the
  // records.
  for (const auto& spec : GUIDED_MAIL_PROVIDER_SPECS_V1()) choices.emplace_back(spec.to_catalog_choice());
  return choices;
}

// Returns copies, so the caller can reorder or change the vector without touching the shared
// table. The order is still that of the table.
std::vector<GuidedMailProviderSpecV1> windows_commercial_connectable_specs_v1() {
  std::vector<GuidedMailProviderSpecV1> specs;
  for (const auto& spec : GUIDED_MAIL_PROVIDER_SPECS_V1()) {
    // All four conditions must hold. A new provider therefore needs its flags set in build_specs
    // and also its id in the list of connectable ids; with one of the two missing, it stays out of
    // this result without any message.
    if (is_connectable_choice_id(spec.resolved_choice_id()) && spec.commercial_visible && spec.chain_ready &&
        spec.windows_supported) {
      specs.push_back(spec);
    }
  }
  return specs;
}

boost::json::array windows_ordered_commercial_choices_v1() {
  const auto& table = GUIDED_MAIL_PROVIDER_SPECS_V1();
  // Finds where an id stands in the full table, not in the filtered list. The ids sorted below
  // come from that same table, so they are found; 99 would only send an unknown one to the end of
  // its section.
  const auto table_position = [&](const QString& choice_id) {
    for (std::size_t index = 0; index < table.size(); ++index) {
      if (table[index].resolved_choice_id() == choice_id) return static_cast<int>(index);
    }
    return 99;
  };
  // Works on the filtered copies, so the sort below leaves the table itself, and with it the
  // positions being compared, unchanged.
  std::vector<GuidedMailProviderSpecV1> specs = windows_commercial_connectable_specs_v1();
  // Sorts by section first and by table position within a section. yahoo stands at index 4 and
  // orange at index 6, both in "guided", so yahoo comes first. imap_generic at index 5 lies
  // between them in the table but belongs to "advanced", so it leaves their group. A section
  // missing from the order list ranks 99 and goes last.
  std::stable_sort(specs.begin(), specs.end(), [&](const auto& left, const auto& right) {
    // Tuples compare element by element, so the position counts only when the section ranks are
    // equal. Both sides must be built the same way, or the comparison would no longer be a valid
    // ordering for the sort.
    return std::tuple(rank_in(CATALOG_SECTION_ORDER_V1, left.section), table_position(left.resolved_choice_id())) <
           std::tuple(rank_in(CATALOG_SECTION_ORDER_V1, right.section), table_position(right.resolved_choice_id()));
  });
  boost::json::array choices;
  // Conversion comes after sorting because the comparison needs the typed fields of the spec. The
  // JSON array keeps the final order, so its reader has no need to sort again.
  for (const auto& spec : specs) choices.emplace_back(spec.to_catalog_choice());
  return choices;
}

QString contextual_auth_error_v1(const QString& choice_id, const QString& code) {
  const GuidedMailProviderSpecV1* spec = spec_by_choice_id(choice_id);
  // An unknown choice gets the general message whatever the code is, since the code is not read
  // until a provider has been found.
  if (!spec) return QString::fromUtf8(DEFAULT_AUTHENTICATION_ERROR_MESSAGE);
  const QString key = lookup_key(code);
  // This code and the next two describe the link to the server rather than the account. Advice
  // about passwords would mislead there, so they get a neutral text that is the same for all
  // providers.
  if (key == "network_unreachable") return QStringLiteral("Impossible de joindre le serveur. Vérifiez votre connexion Internet.");
  if (key == "connection_timeout") return QStringLiteral("Délai dépassé lors de la connexion au serveur.");
  if (key == "ssl_error") return QStringLiteral("Connexion sécurisée impossible (SSL/TLS).");
  // Any remaining code, authentication_failed among them, gets the provider's own text, which says
  // which kind of password is expected. The code is trimmed and lower-cased first, so " SSL_ERROR
  // " is still caught above and does not reach this line.
  return spec->authentication_error_message;
}

// Gives code outside this file the suffix while the constant itself stays private here, so the
// value is written down in one place.
QString ovh_mail_host_suffix() { return QString::fromUtf8(OVH_MAIL_HOST_SUFFIX); }

// Puts "imap." in front of the shared suffix. The ovh entry takes its server from here, so a
// change of the suffix reaches the connection settings and the help text together.
QString ovh_mx_plan_imap_host() { return QStringLiteral("imap.") + QString::fromUtf8(OVH_MAIL_HOST_SUFFIX); }

// A text to show as a sample, not a default to fill in or connect with.
QString setup_example_email() { return QString::fromUtf8(SETUP_EXAMPLE_EMAIL); }

}  // namespace mail_provider_guidance_model_v1
