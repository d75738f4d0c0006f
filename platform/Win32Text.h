#pragma once
// Texts between this program and the Win32 calls: the program keeps every text, file
// names among them, in UTF-8; the system's wide-character calls take and give UTF-16.
// Windows only.

#ifdef _WIN32

#include <string>

namespace fenwo {

// UTF-8 to UTF-16 and back. Bytes that are no UTF-8 become U+FFFD, as the system's own
// conversion makes them.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const wchar_t* text, size_t length);
std::string Utf8FromWide(const std::wstring& text);

// The system's text for a Win32 error code (GetLastError), in UTF-8, without the line
// end it comes with; "error N" where the system has none.
std::string WindowsErrorText(unsigned long code);

// The errno value closest to a Win32 error code, for callers that report errno.
int ErrnoFromWindowsError(unsigned long code);

}  // namespace fenwo

#endif
