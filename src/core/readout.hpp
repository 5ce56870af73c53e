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

// A text with every password in it masked, however it is written:
//   - in a URL, scheme://user:password@host, the password runs from the
//     first ":" after "://" to the last "@" before the next "://", so a raw
//     "/", "#", "?", quote or blank in it is masked too;
//   - as a key=value setting (password, passwd or pwd, any case): a libpq
//     keyword/value string (password='a b'), an ADO.NET or JDBC string
//     (Password=x;), a URL query (&password=x). A quoted value runs to its
//     closing quote; a bare one to the next ";", "&" or blank that a further
//     key=value follows, else to the end.
// Anything else is unchanged. Masking too much is harmless in a log line;
// too little shows a secret.
std::string mask_secrets(std::string_view text);

// Words of data-changing statements, in the order they are looked for.
inline constexpr std::string_view kDangerousKeywords[] = {
    "DROP", "DELETE", "TRUNCATE", "ALTER", "CREATE", "INSERT", "UPDATE",
};

// The first keyword found anywhere in the (already upper-cased) text, as a
// plain substring: "UPDATE" is found inside LAST_UPDATED.
std::optional<std::string_view> find_dangerous_keyword(std::string_view upper_text);

// A --limit value as int() reads it (blanks around, a sign, digits with
// single "_" between them), or nullopt when it is no such number or does
// not fit a signed 64-bit integer.
std::optional<std::int64_t> parse_limit(std::string_view text);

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
// last once the rows end. The most negative limit holds back as many rows as
// an int64 counts, which is every row there can be.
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
