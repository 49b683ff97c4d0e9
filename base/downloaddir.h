// The user's download directory, where files taken from posts and mail go
// unless the user chooses another: the XDG one (XDG_DOWNLOAD_DIR in
// $XDG_CONFIG_HOME/user-dirs.dirs, as xdg-user-dir DOWNLOAD reads it), else
// ~/Downloads, created owner-only when missing. Never the home directory
// itself, where a file could take the place of a start-up file.
#pragma once

#include <string>
#include <string_view>

// The directory (without a trailing "/"), or "" when there is no home.
// With `create`, a missing one is made (mode 0700).
std::string DownloadDirectory(bool create);

// The value of XDG_DOWNLOAD_DIR in the text of a user-dirs.dirs file, with
// "$HOME" expanded to `home` (the only variable the format allows). ""
// when the file does not set it, or sets it to a relative path.
std::string UserDirsDownload(std::string_view text, const std::string& home);

// The directory the extract chooser starts in: `stored` ("extract-dir")
// when it is an existing directory other than the home directory, else
// DownloadDirectory(false): the chooser creates it when it opens there.
std::string ExtractStartDirectory(const std::string& stored);
