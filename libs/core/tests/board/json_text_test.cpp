// The compact writer's buffer: values copied whole (small ones and ones larger than a growth step)
// and many small values written past every step give exactly the text of the same JSON value.
#include "kivo/core/board/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kivo/core/board/state_json.hpp"

namespace kivo::core {
namespace {

TEST(JsonText, RawValuesAndGrowthGiveTheDumpOfTheSameValue) {
  // An array of strings printed as JSON text: the raw form of a value.
  auto strings = [](std::size_t n, std::size_t size) {
    Json a = Json::array();
    for (std::size_t i = 0; i < n; ++i)
      a.push_back(std::string(size, static_cast<char>('a' + i % 26)));
    return a;
  };
  const struct Case {
    const char* name;
    std::size_t expected;  // what the writer is told to expect
    Json raw;              // copied whole under "raw"
    std::size_t after;     // small values written after it
  } cases[] = {
      {"small raw, tiny buffer", 0, strings(3, 10), 10},
      {"raw past a growth step", 16, strings(40, 4000), 5000},
      {"raw past the expected size", 300 * 1024, strings(100, 4000), 20},
      {"no raw, many steps", 64, Json::array(), 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsonText w(c.expected);
    Json value = Json::object();
    w.begin_object();
    w.key("before");
    w.string("x\"y");
    value["before"] = "x\"y";
    w.key("raw");
    w.raw(c.raw.dump());
    value["raw"] = c.raw;
    w.key("after");
    w.begin_array();
    value["after"] = Json::array();
    for (std::size_t i = 0; i < c.after; ++i) {
      w.item();
      w.number(i);
      value["after"].push_back(i);
    }
    w.end_array();
    w.end_object();
    EXPECT_EQ(std::move(w).take(), value.dump());
  }
}

}  // namespace
}  // namespace kivo::core
