// Whether an extracted file may be handed to the desktop's handler. The
// decision is an allow-list of document kinds (PDF, images, audio, video,
// plain text) taken from what the file's bytes are, never from what its
// name claims; the name must then name the same kind, because the desktop
// picks its program by the name.
#pragma once

#include <string>
#include <string_view>

// The content type of the file from its bytes ("image/png"), or "" when it
// cannot be read or told.
std::string DetectedContentType(const std::string& path);

// True for the content types the desktop may open: application/pdf,
// image/* but SVG (which can hold scripts), audio/*, video/*, text/plain.
bool IsDocumentType(std::string_view type);

// True when `path` is a regular file, not executable, whose bytes are a
// document (IsDocumentType of DetectedContentType) and whose extension is
// one of that kind's usual ones (".pdf" for PDF, ".jpg" or ".png" for an
// image, ".txt" for text, ...). Anything else stays closed: a launcher, a
// script, a program or a file that is not what its name says.
bool MayOpenWithDesktop(const std::string& path);
