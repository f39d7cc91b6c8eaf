// The host library's reading of a choice list: labels, stored values, and
// the items a host cannot store.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hostlib/choice_list.h"

namespace {

TEST(ChoiceLists, ItemsLabelsAndValues) {
    using Items = std::vector<std::pair<std::string, int>>;
    const struct {
        const char* list;
        Items items;
    } cases[] = {
        {"off,on", {{"off", 0}, {"on", 1}}},
        {"None, Sine, quasi-Gaussian", {{"None", 0}, {"Sine", 1}, {"quasi-Gaussian", 2}}},
        {"0=1,1=2,2=4,7=128", {{"0", 1}, {"1", 2}, {"2", 4}, {"7", 128}}},
        // An item without "=" stores its position, whatever the items before it store.
        {"a=5, b ,c = -2,d", {{"a", 5}, {"b", 1}, {"c", -2}, {"d", 3}}},
        {"x=abc,y,,=3,z", {{"y", 1}, {"z", 4}}},  // no value, no label: left out
        {"big=40000,w=32767,after", {{"w", 32767}, {"after", 2}}},  // beyond 16 bits
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        Items got;
        for (const zelk::hostlib::Choice& choice : zelk::hostlib::parseChoiceList(c.list))
            got.emplace_back(choice.label, choice.value);
        EXPECT_EQ(got, c.items);
    }
}

}  // namespace
