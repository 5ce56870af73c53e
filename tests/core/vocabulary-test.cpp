#include "core/vocabulary.hpp"

#include <gtest/gtest.h>

#include "core/value_shapes.hpp"

using namespace talvo::core;

namespace {

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

TEST(Vocabulary, KeysSplitIntoWordsFieldAndGroup) {
  struct {
    const char* key;
    const char* words;
    Field field;
    const char* group;
  } cases[] = {
      {"DB_HOST", "db host", Field::host, "db"},
      {"SqlSettings.DataSource", "sql settings datasource", Field::url, "sql"},
      {"ConnectionStrings.DefaultConnection", "connectionstrings default connection",
       Field::connection, "connectionstrings default"},
      {"PAPERLESS_DBHOST", "paperless dbhost", Field::host, "paperless"},
      {"PGDATABASE", "pgdatabase", Field::database, ""},
      {"quarkus.datasource.jdbc.url", "quarkus datasource jdbc url", Field::url, "quarkus datasource"},
      {"quarkus.datasource.db-kind", "quarkus datasource db kind", Field::engine, "quarkus datasource"},
      {"datasources.default.driver-class-name", "datasources default driver class name", Field::engine,
       "datasources default"},
      {"KC_DB_URL_HOST", "kc db url host", Field::host, "kc db"},
      {"DB_DATABASE_NAME", "db database name", Field::name, "db"},
      {"Database.postgres.User.Password", "database postgres user password", Field::password,
       "database postgres"},
      {"storage.postgres.postgres_db.db_name", "storage postgres postgres db db name", Field::name,
       "storage postgres postgres"},
      {"POSTGRESQL_PORT_NUMBER", "postgresql port number", Field::port, "postgresql"},
      {"DATA_SOURCE_NAME", "datasource name", Field::url, ""},
      {"database.default.DBDriver", "database default db driver", Field::engine, "database default"},
      {"MySQLHost", "mysql host", Field::host, "mysql"},
      {"%dev.quarkus.datasource.username", "dev quarkus datasource username", Field::user,
       "dev quarkus datasource"},
      {"POSTGRES_PASSWORD_FILE", "postgres password file", Field::none, "postgres"},
      {"server.port", "server port", Field::port, "server"},
      {"APP_SECRET", "app secret", Field::none, "app secret"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = key_words(c.key);
    EXPECT_EQ(joined(words), c.words) << c.key;
    FieldMatch f = key_field(words);
    EXPECT_EQ(f.field, c.field) << c.key;
    EXPECT_EQ(joined(group_words(words, f.words)), c.group) << c.key;
  }
}

TEST(Vocabulary, WhatValuesAndWordsName) {
  struct {
    const char* value;
    Engine engine;
  } engines[] = {
      {"pgsql", Engine::postgres},          {"org.postgresql.Driver", Engine::postgres},
      {"PostgreSQLDialect", Engine::postgres}, {"postgresdb", Engine::postgres},
      {"psycopg2", Engine::postgres},       {"Postgre", Engine::postgres},
      {"django.contrib.gis.db.backends.postgis", Engine::postgres},
      {"postgres12", Engine::postgres},     {"com.mysql.cj.jdbc.Driver", Engine::other},
      {"sqlite3", Engine::other},           {"mssql", Engine::other},
      {"mongodb+srv", Engine::other},       {"shop", Engine::unknown},
      {"jdbc", Engine::unknown},            {"", Engine::unknown},
  };
  for (const auto& c : engines) EXPECT_EQ(engine_named(c.value), c.engine) << c.value;

  EXPECT_EQ(word_kind("datasource"), WordKind::context);
  EXPECT_EQ(word_kind("redis"), WordKind::other_engine);
  EXPECT_EQ(word_kind("pg"), WordKind::postgres);
  EXPECT_EQ(word_kind("shadow"), WordKind::plain);
  EXPECT_EQ(environment_label("prod"), "production");
  EXPECT_FALSE(environment_label("default"));
  EXPECT_TRUE(same_environment("local", "development"));
  EXPECT_TRUE(same_environment("dev", "DEV"));
  EXPECT_FALSE(same_environment("test", "development"));
  EXPECT_TRUE(same_environment("qa", "qa"));
  EXPECT_TRUE(unset_value("False"));
  EXPECT_FALSE(unset_value("shop"));
}

TEST(ValueShapes, ConnectionValuesOfEveryForm) {
  struct {
    const char* value;
    bool recognised;
    Shape shape;
    const char *host, *port, *user, *password, *database;
  } cases[] = {
      {"postgres://app:s%40cret@db:5433/shop?sslmode=require", true, Shape::url, "db", "5433", "app",
       "s@cret", "shop"},
      {"postgresql+psycopg2://scott:tiger%%40@localhost/test", true, Shape::url, "localhost", nullptr,
       "scott", "tiger@", "test"},
      {"db+postgresql://u:p@h/celery", true, Shape::url, "h", nullptr, "u", "p", "celery"},
      {"db:pg://u@h:5432/sq", true, Shape::url, "h", "5432", "u", nullptr, "sq"},
      {"jdbc:postgresql://h:5432/shop?user=app&password=pw", true, Shape::jdbc, "h", "5432", "app",
       "pw", "shop"},
      {"jdbc:postgresql:shop", true, Shape::jdbc, nullptr, nullptr, nullptr, nullptr, "shop"},
      {"host=db port=5432 dbname=shop user=app password='it''s'", false, Shape::keyword_value,
       nullptr, nullptr, nullptr, nullptr, nullptr},
      {"host=db port=5432 dbname=shop user=app password='a b\\'c'", true, Shape::keyword_value, "db",
       "5432", "app", "a b'c", "shop"},
      {"user=postgres password=postgres dbname=miniflux2 sslmode=disable", true,
       Shape::keyword_value, nullptr, nullptr, "postgres", "postgres", "miniflux2"},
      {"Host=db;Port=5433;Database=shop;Username=app;Password=\"p;w\"", true, Shape::ado_net, "db",
       "5433", "app", "p;w", "shop"},
      {"Server=db:5434; Database=shop; User ID=app; Pwd=pw;", true, Shape::ado_net, "db", "5434",
       "app", "pw", "shop"},
      {"Server=.;Database=shop;Trusted_Connection=True;", false, Shape::url, nullptr, nullptr,
       nullptr, nullptr, nullptr},
      {"pgsql:host=db;port=5433;dbname=shop", true, Shape::keyword_value, "db", "5433", nullptr,
       nullptr, "shop"},
      {"mysql://u@h/d", false, Shape::url, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"driver://user:pass@localhost/dbname", false, Shape::url, nullptr, nullptr, nullptr, nullptr,
       nullptr},
      {"a=1 b=2", false, Shape::url, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"https://example.com/?a=b;c=d", false, Shape::url, nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  auto show = [](const std::optional<std::string>& v) { return v ? *v : std::string("(none)"); };
  for (const auto& c : cases) {
    auto got = connection_value(c.value);
    ASSERT_EQ(got.has_value(), c.recognised) << c.value;
    if (!got) continue;
    EXPECT_EQ(got->shape, c.shape) << c.value;
    const Endpoint& e = got->endpoint;
    EXPECT_EQ(show(e.host), c.host ? c.host : "(none)") << c.value;
    EXPECT_EQ(show(e.port), c.port ? c.port : "(none)") << c.value;
    EXPECT_EQ(show(e.user), c.user ? c.user : "(none)") << c.value;
    EXPECT_EQ(show(e.password), c.password ? c.password : "(none)") << c.value;
    EXPECT_EQ(show(e.database), c.database ? c.database : "(none)") << c.value;
  }
  EXPECT_FALSE(connection_value("Host=db;Database=shop")->needs_postgres_context);
  EXPECT_TRUE(connection_value("Server=db;Database=shop")->needs_postgres_context);
  for (const char* other : {"mysql://u@h/d", "sqlite:///db.sqlite3", "jdbc:h2:mem:test",
                            "rediss://h:6380", "Data Source=.;Initial Catalog=shop;",
                            "mysql:host=h;dbname=shop"})
    EXPECT_TRUE(other_engine_value(other)) << other;
  for (const char* not_other : {"postgres://h/d", "http://h/", "shop"})
    EXPECT_FALSE(other_engine_value(not_other)) << not_other;
}
