#include "base/commands.h"

#include <algorithm>

namespace {

constexpr int kFrameCommands[] = {
    kCmdSetup,        kCmdExit,         kCmdSaveSettings,  kCmdNetworkSetup,   kCmdPrinterSetup,
    kCmdFont,         kCmdHelpIndex,    kCmdHelpKeyboard,  kCmdHelpCommands,   kCmdHelpProcedures,
    kCmdHelpUsing,    kCmdHelpButtons,  kCmdAbout,
};

constexpr int kCheckable[] = {
    kCmdFullHeaders, kCmdWordWrap, kCmdRot13,   kCmdByDate,
    kCmdByName,      kCmdBySubject, kCmdByThread, kCmdUnsorted, kCmdShowRead,
    kCmdBinariesAsFiles,
    kCmdSingleKey,
    // The news article list's tree.
    kCmdThreadTree,
};

constexpr int kEdit[] = {kCmdEditCut, kCmdEditCopy, kCmdEditPaste, kCmdEditDelete};

// The folder commands and the mail-only article commands.
constexpr int kNewsGreyed[] = {
    kCmdInsertFolder, kCmdDeleteFolder, kCmdCompressFolder, kCmdDeleteArticle, kCmdBounce,
    // The composer's and the mail viewer's attachment commands.
    kCmdAttachFile, kCmdRemoveAttachment, kCmdSaveAttachment, kCmdOpenAttachment,
};

// The news connection, the group commands and the news-only article commands.
constexpr int kMailGreyed[] = {
    kCmdReconnect, kCmdZapAll,  kCmdDiscardUnsubscribed, kCmdReadAll,   kCmdUnreadAll,
    kCmdUnread20,  kCmdUnread10, kCmdSubscribe,          kCmdUnsubscribe, kCmdCatchUp,
    kCmdSkipAll,   kCmdCatchUpAll, kCmdPost,             kCmdFollow,    kCmdCancel,
    kCmdToggle,    kCmdSkip,      kCmdShowRead,
    kCmdBinariesAsFiles, kCmdOpenNzb,
    // The composer's attachment commands.
    kCmdAttachFile, kCmdRemoveAttachment,
    // The news reading aids.
    kCmdUndoMark,  kCmdSingleKey, kCmdKillAuthor, kCmdKillThread, kCmdWatchThread, kCmdIgnoreSubject,
    kCmdImportNewsrc, kCmdExportNewsrc, kCmdImportScoreFile,
    // The news article list's threads.
    kCmdMarkThreadRead, kCmdNextUnreadThread, kCmdPreviousUnreadThread, kCmdThreadTree, kCmdFoldThread,
    kCmdUnfoldThread, kCmdFoldAll, kCmdUnfoldAll,
};

// Everything that works on the news or mail window behind the composer.
constexpr int kComposerGreyed[] = {
    kCmdReconnect,   kCmdFetchMail,     kCmdPrint,         kCmdZapAll,        kCmdDiscardUnsubscribed,
    kCmdInsertFolder, kCmdDeleteFolder, kCmdCompressFolder,
    kCmdReadAll,     kCmdUnreadAll,     kCmdUnread20,      kCmdUnread10,      kCmdSubscribe,
    kCmdUnsubscribe, kCmdCatchUp,       kCmdSkipAll,       kCmdCatchUpAll,
    kCmdReply,       kCmdMail,          kCmdForward,       kCmdPost,          kCmdFollow,
    kCmdCancel,      kCmdToggle,        kCmdSkip,          kCmdSave,          kCmdAppend,
    kCmdExtract,     kCmdDeleteArticle, kCmdArchive,       kCmdBounce,
    kCmdReplyAll,
    kCmdFullHeaders, kCmdWordWrap,      kCmdRot13,         kCmdByDate,        kCmdByName,
    kCmdBySubject,   kCmdByThread,      kCmdUnsorted,      kCmdShowRead,
    kCmdBinariesAsFiles, kCmdOpenNzb,
    // The viewer's attachment commands.
    kCmdSaveAttachment, kCmdOpenAttachment,
    // The news reading aids.
    kCmdUndoMark,    kCmdSingleKey,     kCmdKillAuthor,    kCmdKillThread,    kCmdWatchThread,
    kCmdIgnoreSubject, kCmdImportNewsrc, kCmdExportNewsrc, kCmdImportScoreFile,
    // The news article list's threads and filter line.
    kCmdMarkThreadRead, kCmdNextUnreadThread, kCmdPreviousUnreadThread, kCmdThreadTree, kCmdFoldThread,
    kCmdUnfoldThread, kCmdFoldAll, kCmdUnfoldAll, kCmdFilterList,
};

bool In(std::span<const int> set, int command) {
  return std::find(set.begin(), set.end(), command) != set.end();
}

}  // namespace

bool IsFrameCommand(int command) { return In(kFrameCommands, command); }
bool IsCheckableCommand(int command) { return In(kCheckable, command); }
bool IsEditCommand(int command) { return In(kEdit, command); }
std::span<const int> NewsWindowGreyed() { return kNewsGreyed; }
std::span<const int> MailWindowGreyed() { return kMailGreyed; }
bool GreyedInComposer(int command) { return In(kComposerGreyed, command); }
