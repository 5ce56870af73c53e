#include "core/connection_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace talvo::core;

namespace {

using Opt = std::optional<std::string>;
const Opt none;

struct UrlCase {
  const char* url;
  bool parses;
  Opt user, password, host, port, database, sslmode;
};

}  // namespace

TEST(ConnectionUrl, Forms) {
  const UrlCase cases[] = {
      {"postgres://app:s3cret%21pw@db.local:6543/shop", true, "app", "s3cret!pw", "db.local", "6543", "shop", none},
      {"postgresql://app@127.0.0.1/shop?sslmode=require", true, "app", none, "127.0.0.1", none, "shop", "require"},
      {"POSTGRESQL+psycopg2://u:p@h/d", true, "u", "p", "h", none, "d", none},
      {"postgresql+asyncpg://u:p@h:5432/d", true, "u", "p", "h", "5432", "d", none},
      {"postgis://u@h/geo", true, "u", none, "h", none, "geo", none},
      // libpq's URI parameters win over the parts; others are ignored.
      {"postgres://h/d?user=q%20u&password=x&dbname=other&port=7&schema=public", true, "q u", "x", "h", "7", "other", none},
      {"jdbc:postgresql://h:5433/d?user=app&password=pw&currentSchema=s", true, "app", "pw", "h", "5433", "d", none},
      {"jdbc:postgresql://h/d?ssl=true&sslmode=verify-full", true, none, none, "h", none, "d", "verify-full"},
      // Quoted as .env and INI files write them.
      {"\"postgres://u:p@h/d\"", true, "u", "p", "h", none, "d", none},
      {"  'postgres://u@h/d'  ", true, "u", none, "h", none, "d", none},
      {"postgres://[::1]:5433/d", true, none, none, "::1", "5433", "d", none},
      {"postgres://u:p%40x@h1:5432,h2:5433/d#frag", true, "u", "p@x", "h1", "5432", "d", none},
      {"postgres:///d?host=/var/run/postgresql", true, none, none, "/var/run/postgresql", none, "d", none},
      {"postgres://u:@h/%64b", true, "u", "", "h", none, "db", none},
      {"postgres://h:99999/d", false, none, none, none, none, none, none},
      {"postgres://h:54x/d", false, none, none, none, none, none, none},
      {"mysql://u:p@h/d", false, none, none, none, none, none, none},
      {"jdbc:mysql://h/d", false, none, none, none, none, none, none},
      {"jdbc:postgres://h/d", false, none, none, none, none, none, none},
      {"postgres:h/d", false, none, none, none, none, none, none},
      {"", false, none, none, none, none, none, none},
  };
  for (const UrlCase& c : cases) {
    auto e = parse_connection_url(c.url);
    ASSERT_EQ(e.has_value(), c.parses) << c.url;
    if (!e) continue;
    EXPECT_EQ(e->user, c.user) << c.url;
    EXPECT_EQ(e->password, c.password) << c.url;
    EXPECT_EQ(e->host, c.host) << c.url;
    EXPECT_EQ(e->port, c.port) << c.url;
    EXPECT_EQ(e->database, c.database) << c.url;
    EXPECT_EQ(e->tls.sslmode, c.sslmode) << c.url;
  }
}

TEST(ConnectionUrl, PercentDecoding) {
  EXPECT_EQ(percent_decode("s3cret%21pw"), "s3cret!pw");
  EXPECT_EQ(percent_decode("a%2Fb%2fc"), "a/b/c");
  EXPECT_EQ(percent_decode("a+b"), "a+b");          // a URI's plus is a plus
  EXPECT_EQ(percent_decode("100%"), "100%");        // no escape: kept
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
}

TEST(ConnectionUrl, TlsParametersOfTheQuery) {
  Endpoint e;
  apply_query(e, "sslmode=verify-ca&sslrootcert=%2Fca.crt&sslcert=c&sslkey=k&application_name=x");
  EXPECT_EQ(e.tls.sslmode, "verify-ca");
  EXPECT_EQ(e.tls.sslrootcert, "/ca.crt");
  EXPECT_EQ(e.tls.sslcert, "c");
  EXPECT_EQ(e.tls.sslkey, "k");
  EXPECT_FALSE(e.user || e.database);
}

TEST(ConnectionUrl, Ports) {
  for (const char* good : {"1", "5432", "65535"}) EXPECT_TRUE(is_port(good)) << good;
  for (const char* bad : {"", "0", "65536", "123456", "-1", "54 32", "5432x"})
    EXPECT_FALSE(is_port(bad)) << bad;
}
