// Archiving news articles into a mail folder: which folder takes them and
// the copy of each article, with every header, as a message of the folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class MailStore;
class NntpSession;
struct MailFolder;

// The title of the folder a group's articles go to: "News: " + the group's
// name, cut as every title.
std::string ArchiveFolderTitle(std::string_view group);

// The index in `store` of the folder titled `title`. When there is none the
// user is asked whether to create it: Yes creates it (`created` is told its
// title; "Unable to create folder" when it cannot be), No lets the user
// choose a folder (`choose`, -1 when none was chosen), Cancel stops. -1 when
// there is no folder to archive into.
int ArchiveTargetFolder(MailStore& store, const std::string& title, const std::function<int()>& choose,
                        const std::function<void(const std::string&)>& created);

// Copies the articles `articles` (indexes of the session's list) into
// `folder`, each loaded with every header and unwrapped (`rot13` as the
// view has it), stopping at the first that cannot be selected, loaded or
// appended. `loaded` tells whether any article text was loaded (the
// session's article text is then no longer the one on show).
struct ArchiveOutcome {
  bool loaded = false;
  bool failed = false;
};
ArchiveOutcome CopyArticlesToFolder(NntpSession& session, MailStore& store, const std::vector<int>& articles,
                                    const MailFolder& folder, bool rot13);
