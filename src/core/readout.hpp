// Pure rules of the read-only commands: how totals, limits, passwords and
// query texts are judged and shown. No Python here.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvo::core {

// bytes / 1024^3 with two decimals, rounded as printf's "%.2f" rounds the
// nearest double (which is also what Python's "%.2f" % (n / 1073741824) does).
std::string format_gigabytes(std::int64_t bytes);

// One "*" per character (code point) of a UTF-8 text.
std::string mask_password(std::string_view utf8);

// Whether a settings key names a secret, whose value the logs show masked:
// its lower-case form contains "pass", "pwd", "secret" or "token".
bool is_secret_key(std::string_view key);

// A text with the password of every URL in it (scheme://user:password@...)
// masked; anything else unchanged.
std::string mask_url_passwords(std::string_view text);

// Words of data-changing statements, in the order they are looked for.
inline constexpr std::string_view kDangerousKeywords[] = {
    "DROP", "DELETE", "TRUNCATE", "ALTER", "CREATE", "INSERT", "UPDATE",
};

// The first keyword found anywhere in the (already upper-cased) text, as a
// plain substring: "UPDATE" is found inside LAST_UPDATED.
std::optional<std::string_view> find_dangerous_keyword(std::string_view upper_text);

// Whether the trimmed, upper-cased query text takes the row-fetching path.
bool is_select(std::string_view upper_trimmed_text);

// The display limit: none or 0 means 100; anything else is kept, negative
// values included.
std::int64_t display_limit(std::optional<std::int64_t> limit);

// How many of `available` rows a slice rows[:limit] keeps (Python slice
// rules: a negative limit drops that many from the end).
std::int64_t rows_shown(std::int64_t available, std::int64_t limit);

// "%Y%m%d_%H%M%S" of a broken-down local time.
std::string format_timestamp(const std::tm& local_time);

}  // namespace talvo::core
