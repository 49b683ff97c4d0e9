// The command numbers of the program: every item of the frame's menu, every
// accelerator key, and the sets of commands a window greys. A number is the
// identity of an action (the frame routes it, the windows handle it, the
// start-up steps send it), so each keeps its value.
#pragma once

#include <span>

// Menu commands, by menu.
enum Command : int {
  // File
  kCmdSetup = 101,
  kCmdReconnect = 102,
  kCmdExit = 103,
  kCmdSaveSettings = 104,
  kCmdFetchMail = 105,
  kCmdNetworkSetup = 106,
  kCmdPrint = 107,
  kCmdPrinterSetup = 108,
  kCmdSendQueuedMail = 109,
  // The address book: vCard files in and out.
  kCmdImportAddresses = 120,
  kCmdExportAddresses = 121,
  // File: the searches of cached news and of the mail folders (one results
  // window each).
  kCmdSearchNews = 140,
  kCmdSearchMail = 141,
  // Read state and rules exchanged with other readers' files.
  kCmdImportNewsrc = 146,
  kCmdExportNewsrc = 147,
  kCmdImportScoreFile = 148,
  // Edit
  kCmdEditCut = 24320,
  kCmdEditCopy = 24321,
  kCmdEditPaste = 24322,
  kCmdEditDelete = 24323,
  // Special
  kCmdZapAll = 301,
  kCmdFont = 302,
  kCmdDiscardUnsubscribed = 303,
  kCmdInsertFolder = 304,
  kCmdDeleteFolder = 305,
  kCmdCompressFolder = 306,
  // Group
  kCmdReadAll = 401,
  kCmdUnreadAll = 402,
  kCmdUnread20 = 403,
  kCmdUnread10 = 404,
  kCmdSubscribe = 405,
  kCmdUnsubscribe = 406,
  kCmdCatchUp = 407,
  kCmdSkipAll = 408,
  kCmdCatchUpAll = 409,
  // Undo of the last change of read marks (Ctrl+Z).
  kCmdUndoMark = 413,
  // Article
  kCmdReply = 501,
  kCmdMail = 502,
  kCmdForward = 503,
  kCmdPost = 504,
  kCmdFollow = 505,
  kCmdCancel = 506,
  kCmdToggle = 507,
  kCmdSkip = 508,
  kCmdSave = 509,
  kCmdAppend = 510,
  kCmdExtract = 511,
  kCmdDeleteArticle = 512,
  kCmdArchive = 513,  // archive a news article, move a mail item
  kCmdBounce = 514,
  // A reply to the author with the other recipients in Cc.
  kCmdReplyAll = 520,
  // Attachments: of the composer (Article menu) and of the viewed mail item (File menu).
  kCmdAttachFile = 525,
  kCmdRemoveAttachment = 526,
  kCmdSaveAttachment = 620,
  kCmdOpenAttachment = 621,
  // The window's score rules on the selected article.
  kCmdKillAuthor = 530,
  kCmdKillThread = 531,
  kCmdWatchThread = 532,
  kCmdIgnoreSubject = 533,
  // View: the three switches, then the sort orders in this order.
  kCmdFullHeaders = 601,
  kCmdWordWrap = 602,
  kCmdRot13 = 603,
  kCmdByDate = 604,
  kCmdByName = 605,
  kCmdBySubject = 606,
  kCmdByThread = 607,
  kCmdUnsorted = 608,
  // The read articles of the open group listed from the header cache too.
  kCmdShowRead = 609,
  // The filter line over the item list.
  kCmdFilterList = 640,
  // Binaries: one list line per file posted in parts; NZB files fetched.
  kCmdBinariesAsFiles = 614,
  kCmdOpenNzb = 150,
  // Space, n and p read the unread articles one after another.
  kCmdSingleKey = 613,
  // The news article list: threads as a tree, folding, the thread commands
  // (Article menu) and the filter line.
  kCmdMarkThreadRead = 410,
  kCmdNextUnreadThread = 411,
  kCmdPreviousUnreadThread = 412,
  kCmdThreadTree = 610,
  kCmdFoldThread = 611,
  kCmdUnfoldThread = 612,
  kCmdFoldAll = 615,
  kCmdUnfoldAll = 616,
  // Window
  kCmdTile = 24336,
  kCmdCascade = 24337,
  // Help
  kCmdHelpIndex = 901,
  kCmdHelpKeyboard = 902,
  kCmdHelpCommands = 903,
  kCmdHelpProcedures = 904,
  kCmdHelpUsing = 905,
  kCmdHelpButtons = 906,
  kCmdAbout = 999,
};

// The commands of the accelerator keys, named by their key. F1 is the help
// index; the others reach the window that has the focus.
enum AccelCommand : int {
  kAccelF2 = 1001,
  kAccelF3 = 1002,
  kAccelF4 = 1003,
  kAccelF5 = 1004,   // Toggle
  kAccelF6 = 1005,   // Skip
  kAccelF7 = 1006,   // the Previous button
  kAccelF8 = 1007,   // the Next button
  kAccelF9 = 1008,   // the View/List button
  kAccelF10 = 1009,  // the Format button
  kAccelCtrlU = 1100,
  kAccelCtrlS = 1101,
  kAccelCtrlT = 1102,
  kAccelCtrlP = 1103,
  kAccelCtrlF = 1104,
  kAccelCtrlM = 1105,
  kAccelCtrlR = 1106,
  kAccelCtrlD = 1107,
  kAccelCtrlV = 1108,
  kAccelCtrlE = 1109,
};

// The accelerator table: a key sequence as the key-sequence parser reads it,
// and its command.
struct Accelerator {
  const char* key;
  int command;
};
inline constexpr Accelerator kAccelerators[] = {
    {"F1", kCmdHelpIndex}, {"F2", kAccelF2},         {"F3", kAccelF3},         {"F4", kAccelF4},
    {"F5", kAccelF5},      {"F6", kAccelF6},         {"F7", kAccelF7},         {"F8", kAccelF8},
    {"F9", kAccelF9},      {"F10", kAccelF10},       {"Ctrl+U", kAccelCtrlU},  {"Ctrl+S", kAccelCtrlS},
    {"Ctrl+T", kAccelCtrlT}, {"Ctrl+P", kAccelCtrlP}, {"Ctrl+F", kAccelCtrlF}, {"Ctrl+M", kAccelCtrlM},
    {"Ctrl+R", kAccelCtrlR}, {"Ctrl+D", kAccelCtrlD}, {"Ctrl+V", kAccelCtrlV}, {"Ctrl+E", kAccelCtrlE},
    // The filter line.
    {"Ctrl+Shift+F", kCmdFilterList},
    {"Ctrl+Shift+R", kCmdReplyAll},
    // Undo mark.
    {"Ctrl+Z", kCmdUndoMark},
    // The article list's thread commands and filter line.
    {"Ctrl+Shift+K", kCmdMarkThreadRead},
    {"Ctrl+Shift+N", kCmdNextUnreadThread},
    {"Ctrl+Shift+P", kCmdPreviousUnreadThread},
};

// The frame's own commands: never greyed, whichever window has the focus.
bool IsFrameCommand(int command);

// The View menu's commands carry a check mark.
bool IsCheckableCommand(int command);

// The edit commands a focused edit control carries out.
bool IsEditCommand(int command);

// The menu commands each window greys while it has the focus.
std::span<const int> NewsWindowGreyed();
std::span<const int> MailWindowGreyed();
bool GreyedInComposer(int command);
