// How a Win32 listing's attribute word reads as a listing entry, and the
// shell call that moves a file to the Recycle Bin: plain rules that the
// Windows mechanics and the tests' fake share, so that the fake's listings
// are read as the real ones are. No OS header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr DWORD FILE_ATTRIBUTE_VOLUME_LABEL = 0x08;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

struct EntryVerdict {
    EntryKind kind;
    PassOver passOver;
};

// A directory is entered only when its word is exactly
// FILE_ATTRIBUTE_DIRECTORY: not read-only, hidden, system, a link or a mount
// point. A file is passed over when it is hidden or the system's (a volume
// label is no file at all); a read-only file, a link to a file (the link
// moves, never its target) or an archived one is selected.
inline EntryVerdict VerdictOfAttributeWord(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (attributes == FILE_ATTRIBUTE_DIRECTORY) return {EntryKind::Directory, PassOver::None};
        if ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0)
            return {EntryKind::Directory, PassOver::Hidden};
        if ((attributes & FILE_ATTRIBUTE_SYSTEM) != 0)
            return {EntryKind::Directory, PassOver::System};
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return {EntryKind::Directory, PassOver::LinkedDirectory};
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
            return {EntryKind::Directory, PassOver::ReadOnlyDirectory};
        return {EntryKind::Directory, PassOver::OtherAttributes};
    }
    if ((attributes & FILE_ATTRIBUTE_VOLUME_LABEL) != 0)
        return {EntryKind::Other, PassOver::System};
    if ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0) return {EntryKind::File, PassOver::Hidden};
    if ((attributes & FILE_ATTRIBUTE_SYSTEM) != 0) return {EntryKind::File, PassOver::System};
    return {EntryKind::File, PassOver::None};
}

// The shell's undoable delete, asking nothing of the user.
constexpr unsigned FO_DELETE = 3;
constexpr unsigned FOF_NOCONFIRMATION = 0x10;
constexpr unsigned FOF_ALLOWUNDO = 0x40;
constexpr unsigned kTrashOperation = FO_DELETE;
constexpr unsigned kTrashFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION;

// The shell's list of paths: each ended by NUL, the whole list by a second NUL.
inline std::string PathListText(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        text += path;
        text += '\0';
    }
    text += '\0';
    return text;
}

}  // namespace platform
