// Pure rules of the read-only commands: how totals, limits, passwords and
// query texts are judged and shown. No Python here.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/data_format.hpp"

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

// The display limit: none or 0 means 100; anything else is kept, negative
// values included.
std::int64_t display_limit(std::optional<std::int64_t> limit);

// How many of `available` rows a slice rows[:limit] keeps (Python slice
// rules: a negative limit drops that many from the end).
std::int64_t rows_shown(std::int64_t available, std::int64_t limit);

// The limit a command applies to its rows: a table always has one
// (display_limit); CSV and JSON write every row unless a limit is given,
// which then reads as it does for a table. nullopt: every row.
std::optional<std::int64_t> row_limit(DataFormat format, std::optional<std::int64_t> given);

// A limit as the rows to take while they arrive: the first `first` (every
// row when unset), less the last `hold_back`, which are only known to be the
// last once the rows end.
struct RowWindow {
  std::optional<std::int64_t> first;
  std::int64_t hold_back = 0;
  bool operator==(const RowWindow&) const = default;
};
RowWindow row_window(std::optional<std::int64_t> limit);

// Whether "Showing N of M rows" is due: some of `total` (at least one) rows
// were left out by the limit.
bool rows_left_out(std::int64_t total, std::optional<std::int64_t> limit);

// The row count at the end of a command tag ("MOVE 42", "COPY 7").
std::optional<std::int64_t> tag_count(std::string_view command_tag);

// "%Y%m%d_%H%M%S" of a broken-down local time.
std::string format_timestamp(const std::tm& local_time);

}  // namespace talvo::core
