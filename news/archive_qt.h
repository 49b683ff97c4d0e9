// Archiving news articles into mail folders: the news window's 513.
#pragma once

class NewsWindow;

// The news window's 513: copies the selected articles (the one shown while
// viewing) into the folder "News: " + the group's name, or one the user
// chooses.
void ArchiveArticles(NewsWindow& news);
// Gives the news window its archive command (the mail window must be installed too).
void InstallArchiving();
