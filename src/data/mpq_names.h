#pragma once
// Client file names as the game data store sees them: the normalised form every look-up
// uses, the safety rules a name must pass, the order of patch names, and listfile lines.

#include <string>
#include <string_view>
#include <vector>

namespace qvt::host::mpq {

// A client path in the form every look-up uses: "/" turned into "\", leading separators
// dropped. Case is kept; nothing else changes.
std::string NormalizeName(std::string_view name);

// True when a client name may be looked up at all: after NormalizeName it is not empty and
// holds no ":", no NUL byte, and no component made only of dots and blanks (".", "..", and
// forms that Windows path handling would shorten to them). Every look-up of the store treats
// an unsafe name as not found; callers that build paths from client names reject such names
// with it early.
bool IsSafeGameName(std::string_view name);
// The same for a name already normalised.
bool IsSafeNormalizedName(std::string_view normalized);

// True for a normalised name that the archive library would take as a table index instead of
// a name: at the archive root, "File" (any case), eight decimal digits, then ".". Archive
// look-ups treat such names as not found.
bool IsArchiveIndexName(std::string_view normalized);

// The order of loose patch folders and of extra patch archives: true when a comes before b,
// that is when the lower-cased a is greater than the lower-cased b (unsigned bytes, a proper
// prefix counts as smaller). Names equal but for case, which a case-sensitive file system can
// hold side by side, are ordered by their raw bytes, also descending, so the order is total.
bool PatchNameBefore(std::string_view a, std::string_view b);

// The non-empty lines of a listfile text (a line ends at every CR or LF byte), each
// normalised with NormalizeName.
std::vector<std::string> SplitListfile(std::string_view text);

// The lines of SplitListfile that lie under "Item\" (in any case), taken from the text in
// place: only those lines become strings, which matters for listfiles of 100,000 names of
// which few are items.
std::vector<std::string> ItemListfileLines(std::string_view text);

// ASCII lower case (bytes above 0x7F unchanged), as the client's own name folding.
std::string LowerAscii(std::string_view text);

}  // namespace qvt::host::mpq
