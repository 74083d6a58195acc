// Shared by the Windows implementation files of platform.h: the real Win32
// headers, made to live beside platform.h's own records of the same names.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: the shell header builds on it.
#include <shellapi.h>

#include <string>
#include <vector>

// platform.h and win32_words.h name their own records and constants as Win32
// does. Here the real ones are reached as ::name, and their macros make way
// for the constants.
#undef FILE_ATTRIBUTE_READONLY
#undef FILE_ATTRIBUTE_HIDDEN
#undef FILE_ATTRIBUTE_SYSTEM
#undef FILE_ATTRIBUTE_VOLUME_LABEL
#undef FILE_ATTRIBUTE_DIRECTORY
#undef FILE_ATTRIBUTE_ARCHIVE
#undef FILE_ATTRIBUTE_REPARSE_POINT
#undef FO_DELETE
#undef FOF_NOCONFIRMATION
#undef FOF_ALLOWUNDO
#include "platform/platform.h"
#include "platform/windows/win32_words.h"

namespace platform::windows_platform {

inline const ::HANDLE kInvalidHandle = reinterpret_cast<::HANDLE>(-1);

// The system's words for an error code, and "operation(path): words".
std::string LastErrorText(DWORD error);
std::string ErrorText(const char* operation, const std::string& path, DWORD error);
// The same as the seam's one error type, the code kept.
Error SystemError(const char* operation, const std::string& path, DWORD error);

// Between the ANSI code page and UTF-16.
std::wstring ToWide(const std::string& text);
std::string ToAnsi(const std::wstring& wide);

// Whether `name` in the directory `directory` (ending in "\\") is the open
// run log, which the sweep must never select.
bool IsRunLog(const std::wstring& directory, const std::wstring& name);

// Errors whose text is "<operation>(<path>): <why>" when another account
// than Administrators, SYSTEM, TrustedInstaller and the runner owns what
// `handle` holds, or (CheckWriters) may write or delete it.
Error CheckWriters(::HANDLE handle, const char* operation, const std::string& path);
Error CheckOwner(::HANDLE handle, const char* operation, const std::string& path);

}  // namespace platform::windows_platform
