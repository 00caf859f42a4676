// The tags that open the program's console lines.
//
// These are fixed texts: the people and tools that read the console search for them exactly as
// they are written here, so each stays as it stands whatever its look (the codes, the "FIX"
// parts, the spaces and the case are part of the text). Never reword, reorder or "tidy" one;
// a new kind of line gets a new tag here instead.
#pragma once

namespace console_tags {

// Mail accounts.
inline constexpr char MAIL_SETTINGS[] = "[6I-2B]";  // settings tab, Gmail tests from the tab
inline constexpr char ACCOUNT_SETUP[] = "[6I-2C]";  // setup wizard, no account configured
inline constexpr char IMAP_ACCOUNT[] = "[6I-2D1]";  // IMAP and Proton tests, secret store
inline constexpr char REFRESH_WITHOUT_SCAN[] = "[6I-2D1-FIX1]";
inline constexpr char MICROSOFT_ACCOUNT[] = "[6I-2G1]";
inline constexpr char ACCOUNT_SWITCH[] = "[6I-2I]";  // account switches, start of refreshes
inline constexpr char ACCOUNT_RECONNECT[] = "[6I-2L]";
inline constexpr char ACCOUNT_DETACH[] = "[6I-2M]";
inline constexpr char ACCOUNT_LOCAL_DATA[] = "[6I-2N]";  // local data of an account, its erasure
inline constexpr char GMAIL_ACCOUNT[] = "[6I-2P]";

// Start of the main window.
inline constexpr char STARTUP_REFRESH[] = "[STARTUP REFRESH]";
inline constexpr char STARTUP_BOOTSTRAP[] = "[14A-3C-FIX2 BOOTSTRAP]";

// Tracking of attachments and its state files.
inline constexpr char ATTACHMENT_RECORDS[] = "[6I-1B]";
inline constexpr char HISTORY_PERIOD[] = "[6H-2-FIX2B]";
inline constexpr char IGNORED_REACTIVATION[] = "[6H-2-FIX4]";
inline constexpr char PENDING_DEDUP[] = "[6H-2-FIX5]";
inline constexpr char PENDING_WITHOUT_ACCOUNT[] = "[6G-4-FIX3]";
inline constexpr char FILED_STATE[] = "[6E-2D]";
inline constexpr char IGNORED_STATE[] = "[6F-3D]";
inline constexpr char PENDING_STATE[] = "[6G-3]";
inline constexpr char TRACKING_SETTINGS[] = "[6F-3E]";
inline constexpr char FILED_STATE_GUARD[] = "[RANGED-GUARD]";
inline constexpr char IGNORED_STATE_GUARD[] = "[IGNORED-GUARD]";
inline constexpr char PENDING_STATE_GUARD[] = "[PENDING-GUARD]";
inline constexpr char TRACKING_SETTINGS_GUARD[] = "[TRACKING-GUARD]";

// Pages, tools and platform.
inline constexpr char CLIENT_FOLDERS[] = "[13A-1 CLIENT FOLDERS]";
inline constexpr char OCR_PATH[] = "[OCR][PATH]";
inline constexpr char OCR_ERROR[] = "[OCR][ERROR]";
inline constexpr char TLS_CERTIFICATES[] = "[TLS]";

}  // namespace console_tags
