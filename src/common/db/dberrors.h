#pragma once
// Russian display texts for database errors, and the split of user exceptions
// raised by stored procedures and triggers.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "common/errors.h"

namespace zv {

// Between a display text and the database's own message.
inline constexpr std::string_view EXCEPT_ORIGINAL_HEADER = "\r\n--original--\r\n";

// Firebird error numbers with a display text.
inline constexpr int64_t isc_deadlock_num = 335544336;
inline constexpr int64_t isc_lock_conflict_num = 335544345;
inline constexpr int64_t isc_foreign_key_num = 335544466;
inline constexpr int64_t isc_shutdown_num = 335544528;
inline constexpr int64_t isc_unique_key_violation_num = 335544665;
inline constexpr int64_t isc_conn_shutdown_num = 335544856;
// SQL code of an exception raised with the database's EXCEPTION statement.
inline constexpr int cSqlCodeUserException = -836;

// A user exception split into its parts.
struct TDbExceptRec {
  std::string Name;    // exception name, upper case
  std::string Text;    // its message
  std::string Params;  // the part from "&" on, when the message has one
};

// Display text of a database error (empty for other errors and unknown
// numbers); a non-empty text is also put in front of e's message.
std::string DbErrorDisplayText(std::exception& e);
// True for a user exception (SQL code -836); rec gets its parts.
bool IsDbExcept(const std::exception& e, TDbExceptRec& rec);
// e's message becomes displayMessage + EXCEPT_ORIGINAL_HEADER + the old message.
void AddDisplayMessage(std::exception& e, std::string_view displayMessage);
// The message after the first marker, or the whole message.
std::string GetOriginalMessage(const std::exception& e);

}  // namespace zv
