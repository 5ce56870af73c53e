// PostgreSQL connection URLs in the spellings projects write them:
//   postgres://user:secret@host:5432/shop?sslmode=require
//   postgresql+psycopg2://...   (SQLAlchemy)
//   jdbc:postgresql://host:5432/shop?user=app&password=secret   (Java)
// User, password and database are percent-decoded, as libpq decodes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/endpoint.hpp"

namespace talvo::core {

// %XX escapes decoded; a "%" that starts no escape stays as it is. "+" is
// not a blank in a URI.
std::string percent_decode(std::string_view text);

// "a=1&b=2" as decoded (name, value) pairs, in order.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// Applies the query parameters libpq reads from a URI (user, password, host,
// port, dbname and the TLS ones) over `endpoint`; others (schema,
// currentSchema, serverVersion, application_name ...) are ignored.
void apply_query(Endpoint& endpoint, std::string_view query);

// Whether the text starts with a scheme this module reads.
bool is_postgres_scheme(std::string_view url);

// The endpoint a URL names, or nullopt when it is not a PostgreSQL URL or
// does not parse (a port that is not a number from 1 to 65535, say).
// Surrounding blanks and one pair of matching quotes are ignored.
std::optional<Endpoint> parse_connection_url(std::string_view text);

// A port as text: decimal digits naming 1 to 65535.
bool is_port(std::string_view port);

// One libpq connection parameter (`host`, `hostaddr`, `port`, `user`,
// `password`, `dbname`, `sslmode`, `sslrootcert`, `sslcert`, `sslkey`; `key`
// lower-case) onto an endpoint, as a service file, a URL's query or a
// keyword/value string gives it. Of a list of hosts or ports the first is
// taken; a host already set stays; a port that is no port and an empty value
// change nothing. Other keys are ignored.
void set_libpq_parameter(Endpoint& e, std::string_view key, std::string_view value);

}  // namespace talvo::core
