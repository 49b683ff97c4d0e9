// The process-wide configuration: the settings record keyed by the
// parameter-file keys, the network record, the directories and paths, the
// login values and the view switches. Filled once at start-up by the
// settings store (base/settingsstore.h) and written back by it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

using IPv4 = std::array<std::uint8_t, 4>;  // in the order written, "a.b.c.d"

inline bool IsZero(const IPv4& a) { return a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0; }
std::string DottedText(const IPv4& a);

struct SettingsRecord {
  bool protect = false;            // "protect"
  std::string nntpHost;            // "nntp-host", 79, blanks removed, lower case
  std::string smtpHost;            // "smtp-host", 79
  std::string site;                // "site", 80
  std::string organization;        // "organization", 80
  std::string user;                // "user", 80, blanks removed; "*" = LoginName
  std::string fullname;            // "fullname", 80; "*" = LoginFullName
  std::string signame;             // "signame", 255, a path: inner blanks kept
  bool batching = true;            // cleared by "nobatch"
  std::uint16_t options = 0;       // "options": bit 0 full headers, bit 2 word wrap
  std::int16_t titleFormat = 4;    // "title-format"
  std::uint16_t timeout = 600;     // "timeout", seconds
  std::int32_t viewerColour = 0;   // "viewer-colour", RGB as 0x00BBGGRR; the window-text colour by default
  std::string viewerFont;          // "viewer-font" text as last read (used when no font hook is installed)
  std::string popHost;             // "pop-host", 79
  std::string popUsername;         // "pop-username", 80
  std::string popPassword;         // "pop-password", 80, plain here, scrambled in the file
  std::uint8_t popReadonly = 0;    // "pop-readonly"
  std::uint8_t fetchStart = 0;     // "fetch-start"
  std::string nntpUsername;        // "nntp-username", 80
  std::string nntpPassword;        // "nntp-password", 80, plain here, scrambled in the file
  std::string extractDir;          // "extract-dir", 255
  std::string insertPath = "*.txt";  // "insert-path", 255
  std::string attachPath = "*.*";  // "attach-path", 255
  std::string saveFilename;        // "save-filename", 255
  std::string savePath = "*.*";    // "save-path", 255
  std::string timeZone = "LOCAL";  // "time-zone", 80: TimeZoneText
  std::string lastForward;         // "last-forward", 255
  std::uint8_t newsActive = 1;     // "news-active"
  std::uint8_t newsStart = 1;      // "news-start"
  std::uint8_t mimeAttach = 0;     // "mime-attach": 1 = mail attachments as MIME parts
  bool debug = false;              // "debug"
  std::string dbfile;              // "dbfile", 255, a path: inner blanks and letter case kept
  // Secure connections and mail submission. Written to the file only when
  // set (or when the file has a line for them already).
  std::uint8_t nntpTls = 0;        // "nntp-tls": 0 plain, 1 STARTTLS, 2 TLS from the start (port 563)
  std::uint8_t popTls = 0;         // "pop-tls": 0, 1 STLS, 2 (port 995)
  std::uint8_t smtpTls = 0;        // "smtp-tls": 0, 1 STARTTLS, 2 (port 465)
  std::string smtpUsername;        // "smtp-username", 80
  std::string smtpPassword;        // "smtp-password", 80, plain here, scrambled in the file
  std::string tlsFingerprints;     // "tls-fingerprints", 255: pinned SHA-256 certificate fingerprints
  std::uint8_t keyring = 0;        // "keyring": 1 keeps the passwords in the desktop's secret service
  bool keyringGiven = false;       // a source set "keyring" (the user chose)
  // "plain-login-hosts", 255: the hosts (blanks between them) the user let
  // a password go to without encryption, asked once for each.
  std::string plainLoginHosts;
  // "pop-once": 1 makes a deleting fetch from a server with unique ids
  // (UIDL) store every message once, whatever cut the fetch short: each id
  // goes to "pop.del" once its message is on disk, before DELE.
  std::uint8_t popOnce = 0;
  // "cache-limit": the most megabytes the header and article cache
  // ("HEADERS.DB" in the mail directory) takes; 0 keeps no cache.
  std::uint32_t cacheLimitMb = 200;
  // "address-book": 1 adds the To and Cc of every sent mail to the address
  // book ("ADDRESS.VCF" in the mail directory).
  std::uint8_t addressBook = 0;
  // "spell": the Hunspell dictionary the composer body is checked with
  // (such as "en_US"); empty checks nothing.
  std::string spell = "en_US";
  // "drafts": 1 keeps each composer's text as an item of the "Drafts"
  // mail folder while it is written (mail/drafts.h).
  std::uint8_t drafts = 0;
  // "check-mail": fetch from the POP3 server every this many minutes while
  // the program runs (1-255); 0 never.
  std::uint8_t checkMail = 0;
  // "single-key": 1 turns single-key reading on (View > Single-key
  // reading): Space pages and goes on to the next unread article, n and p
  // open the next and previous unread one.
  std::uint8_t singleKey = 0;
};

struct NetworkConfigRecord {
  IPv4 myIp{};                         // own address, set by each connection
  std::array<IPv4, 4> nameServers{};   // slot 1 is "dns-host"
  std::array<IPv4, 4> timeServers{};   // slot 1 is "time-host"
  std::string domain;                  // "domain", 255
};

// The main window's placement, as "win-posn" stores it.
struct WindowPlacementRecord {
  std::int16_t length = 22;
  std::int16_t flags = 0;
  std::int16_t showCmd = 0;
  std::int16_t minX = 0, minY = 0;
  std::int16_t maxX = 0, maxY = 0;
  std::int16_t left = 0, top = 0, right = 0, bottom = 0;
  bool given = false;  // a "win-posn" line was read
};

// The three view switches shared by the news and mail windows.
struct ViewOptionsRecord {
  bool fullHeaders = false;
  bool wordWrap = false;
  bool rot13 = false;
};

extern SettingsRecord Settings;
extern NetworkConfigRecord NetworkConfig;
extern WindowPlacementRecord WindowPlacement;
extern ViewOptionsRecord ViewOptions;

extern std::string ProgramDir;   // ends in "/"
extern std::string MailDir;      // ends in "/"
extern bool NetWareLogin;
extern std::string LoginName;
extern std::string LoginFullName;
extern bool ProtectMode;
extern std::set<std::string> SharedKeys;
extern std::set<std::string> SaveKeyFilter;
extern std::string ParameterFilePath;   // MailDir + "NEWS.PRM"
extern std::string GroupFileReadPath;   // empty on a first run
extern std::string GroupFileWritePath;  // MailDir + "NEWS.INI"
extern std::string VersionText;

// Hooks the settings store calls into parts it does not own. Each has a
// harmless default so the store works on its own.
struct SettingsHooksRecord {
  std::function<std::string()> viewerFontText;           // "viewer-font" text
  std::function<void(std::string_view)> setViewerFont;   // parse it
  std::function<void()> saveGroupFileIfModified;         // read-state file at save time
  std::function<bool()> newsWindowActive;                // for "news-active"
  std::function<void(WindowPlacementRecord&)> fillWindowPlacement;
};
extern SettingsHooksRecord SettingsHooks;

// Everything back to the values before any source was read (for tests).
void ResetSettings();
