#pragma once
// The library's status value: 0 success, small codes with fixed messages, or the address of a
// message text of its own (any value at or above 0x10000 other than resultUnsupported).
// It is pointer-sized so that such an address fits on 64-bit systems as well.
#include <cstdint>

using QARError = std::uintptr_t;

inline constexpr QARError resultSuccess = 0;
inline constexpr QARError resultFailure = 1;
inline constexpr QARError resultAborted = 2;
inline constexpr QARError resultBadParameter = 3;
inline constexpr QARError resultTimeout = 4;
inline constexpr QARError resultPending = 5;
inline constexpr QARError resultContinuing = 6;
inline constexpr QARError resultUnsupported = ~static_cast<QARError>(0);

// A failure that carries its own static message text.
inline QARError QARErrorFromText(const char* text) { return reinterpret_cast<QARError>(text); }

// The message of `error` (UTF-8): the table's text for the codes, "未知のエラーコードです。" for
// other values below 0x10000, and the text at the address otherwise.
const char* GetErrorMessage(QARError error);
