// What the PostgreSQL connection layer writes by itself: URLs with their passwords hidden for
// messages, array literals for list parameters, COPY's text format, and which text PostgreSQL
// can hold at all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_kestrix/postgres/connection.hpp"

namespace {

using namespace orvane_kestrix::postgres;

TEST(ConnectionText, UrlsInMessagesNeverShowAPassword) {
    struct Case {
        std::string url, shown;
    };
    const std::vector<Case> cases = {
        {"postgresql://kx:secret@db.example/index", "postgresql://kx:***@db.example/index"},
        {"postgres://kx:p@ss:w@rd@db/index?sslmode=require", "postgres://kx:***@db/index?sslmode=require"},
        {"postgresql://kx@db/index?password=secret&sslmode=require", "postgresql://kx@db/index?password=***&sslmode=require"},
        {"postgresql:///index?host=/tmp/sock&user=kx", "postgresql:///index?host=/tmp/sock&user=kx"},
        {"postgresql://db/index?user=kx@corp", "postgresql://db/index?user=kx@corp"},
        {"host=db password=secret dbname=index", "host=db password=*** dbname=index"},
    };
    for (const auto& c : cases) EXPECT_EQ(redacted_url(c.url), c.shown) << c.url;

    EXPECT_TRUE(is_postgres_url("postgresql://db/x"));
    EXPECT_TRUE(is_postgres_url("postgres://db/x"));
    EXPECT_FALSE(is_postgres_url("postgresql.db"));
    EXPECT_FALSE(is_postgres_url("/srv/postgresql://index.db"));
}

TEST(ConnectionText, ListParametersAndCopyRowsAreQuoted) {
    EXPECT_EQ(int_array_literal({}), "{}");
    EXPECT_EQ(int_array_literal({1, -2, 9007199254740993}), "{1,-2,9007199254740993}");
    EXPECT_EQ(text_array_literal({}), "{}");
    EXPECT_EQ(text_array_literal({"a,b", "{c}", "say \"hi\"", "back\\slash", "", "NULL"}),
              R"({"a,b","{c}","say \"hi\"","back\\slash","","NULL"})");

    std::string row;
    append_copy_field(row, std::string_view("tab\there\\N\nline\rend"));
    row.push_back('\t');
    append_copy_field(row, std::nullopt);
    append_copy_field(row, std::string_view(""));
    EXPECT_EQ(row, "tab\\there\\\\N\\nline\\rend\t\\N");
}

TEST(ConnectionText, StorableTextIsWellFormedUtf8WithoutNul) {
    EXPECT_TRUE(storable_text(""));
    EXPECT_TRUE(storable_text("größe ∑ 🙂"));
    EXPECT_FALSE(storable_text(std::string("a\0b", 3)));
    EXPECT_FALSE(storable_text("\xff"));
    EXPECT_FALSE(storable_text("\xc3"));          // cut short
    EXPECT_FALSE(storable_text("\xed\xa0\x80"));  // a surrogate
}

}  // namespace
