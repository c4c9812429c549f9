// Port objects and the port-list language: parse results and error codes
// with positions, canonical form, port arrays against a set model, rule
// lists, variables and dumps.
#include "kvutil/port_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kvutil/port_var.h"
#include "kvutil/util_net.h"
#include "velto_config.h"

namespace {

// "p" for a port, "l:h" for a range, "any", "!" in front when negated.
std::string ItemsText(const PortObject* object) {
    std::string out;
    for (PtrListNode* node = object->item_list->head; node != nullptr; node = node->next) {
        auto* item = static_cast<PortObjectItem*>(node->data);
        out += out.empty() ? "" : " ";
        out += item->negated ? "!" : "";
        if (item->type == PORT_OBJECT_ANY) {
            out += "any";
        } else if (item->type == PORT_OBJECT_PORT) {
            out += std::to_string(item->lport);
        } else {
            out += std::to_string(item->lport) + ":" + std::to_string(item->hport);
        }
    }
    return out;
}

class PortText : public ::testing::Test {
  protected:
    PortVarTable* table = PortVarTableNew();
    PortParseState state{};
    void SetUp() override {
        ASSERT_NE(table, nullptr);
        Define("WEB", "80,8080");
        Define("V", "[80]");
    }
    void TearDown() override { PortVarTableDelete(table); }
    void Define(const char* name, const char* text) {
        PortObject* object = PortObjectFromText(table, &state, name, text, 0);
        ASSERT_NE(object, nullptr) << text;
        ASSERT_EQ(PortVarTableAdd(table, object), 0);
    }
    PortObject* Parse(const char* text) {
        return PortObjectFromText(table, &state, nullptr, text, 0);
    }
};

TEST_F(PortText, CanonicalFormsOfAcceptedTexts) {
    struct Case {
        const char* text;
        const char* items;
    } cases[] = {
        {"80", "80"},
        {"80:", "80:65535"},
        {"80:,", "80:65535"},
        {"[80:]", "80:65535"},
        {":80", "0:80"},
        {"80:80", "80"},
        {"1:10,5:20", "1:20"},
        {"10,11,12", "10:12"},
        {"1:100,!50", "1:49 51:100"},
        {"!80", "0:79 81:65535"},
        {"!$WEB", "0:79 81:8079 8081:65535"},
        {"![80,!443]", "443"},
        {"!!80", "0:79 81:65535"},
        {"80,1:100", "1:100"},
        {"[80,90]", "80 90"},
        {"[ 80]", "80"},
        {"[]", "0:65535"},
        {"", "0:65535"},
        {"$ WEB", "80 8080"},
        {"$$WEB", "80 8080"},
        {"$any", "any"},
        {"[$any, 80]", "any 80"},
        {"80,!", "80"},
        {"0,65535", "0 65535"},
        {"[1,[2,[3]]],4", "1:4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PortObject* object = Parse(c.text);
        ASSERT_NE(object, nullptr) << PortParseErrorText(&state);
        EXPECT_STREQ(object->name, "noname");
        EXPECT_EQ(ItemsText(object), c.items);
        PortObjectDelete(object);
    }
}

TEST_F(PortText, ErrorCodesAndPositions) {
    struct Case {
        const char* text;
        int code;
        int position;  // -1: not checked
    } cases[] = {
        {"80: ", POPERR_NOT_A_NUMBER, 3},
        {"80:]", POPERR_NOT_A_NUMBER, 3},
        {"90:80", POPERR_INVALID_RANGE, 5},
        {"80:x", POPERR_NOT_A_NUMBER, 3},
        {"80x", POPERR_NOT_A_NUMBER, 2},
        {"65536", POPERR_BOUNDS, 4},
        {"80,80", POPERR_DUPLICATE_ENTRY, 5},
        {"80,!80", POPERR_DUPLICATE_ENTRY, 6},
        {"[80,$V]", POPERR_DUPLICATE_ENTRY, -1},
        {"[80 ]", POPERR_NO_ENDLIST_BRACKET, -1},
        {"[80,]", POPERR_NO_ENDLIST_BRACKET, -1},
        {"[80],[90]", POPERR_EXTRA_BRACKET, 1},
        {"]", POPERR_EXTRA_BRACKET, 1},
        {"[80", POPERR_NO_ENDLIST_BRACKET, 1},
        {"$", POPERR_NO_NAME, 2},
        {"$-x", POPERR_NO_NAME, 2},
        {"$NOSUCH", POPERR_BAD_VARIABLE, 7},
        {"any", POPERR_NOT_A_NUMBER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Parse(c.text), nullptr);
        EXPECT_EQ(state.errflag, c.code) << PortParseErrorText(&state);
        if (c.position >= 0) {
            EXPECT_EQ(state.position, c.position);
        }
    }
}

TEST_F(PortText, BracketNestingIsBounded) {
    std::string ok = std::string(PORT_PARSE_MAX_DEPTH - 1, '[') + "80" +
                     std::string(PORT_PARSE_MAX_DEPTH - 1, ']');
    PortObject* object = Parse(ok.c_str());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(ItemsText(object), "80");
    PortObjectDelete(object);
    std::string deep = std::string(32000, '[') + "80" + std::string(32000, ']');
    EXPECT_EQ(Parse(deep.c_str()), nullptr);
    EXPECT_EQ(state.errflag, POPERR_NO_ENDLIST_BRACKET);
}

TEST_F(PortText, ErrorTextsAndNamesFromText) {
    const char* expected[] = {
        "unknown POParse error",
        "no name",
        "no end of list bracket. Elements must be comma seperated, and no spaces may appear "
        "between brackets.",
        "not a number",
        "extra list bracket",
        "no data",
        "add item failed",
        "mem alloc failed",
        "invalid port range",
        "duplicate ports in list",
        "value out of bounds for a port",
        "unrecognized variable",
        "unknown POParse error",
    };
    for (int code = 0; code <= 12; ++code) {
        state.errflag = code;
        EXPECT_STREQ(PortParseErrorText(&state), expected[code]) << code;
    }
    PortObject* named = PortObjectFromText(table, &state, nullptr, "HTTP_PORTS 80,443", 1);
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named->name, "HTTP_PORTS");
    EXPECT_EQ(ItemsText(named), "80 443");
    PortObjectDelete(named);
    EXPECT_EQ(PortObjectFromText(table, &state, nullptr, "!80", 1), nullptr);
    EXPECT_EQ(state.errflag, POPERR_NO_NAME);
}

TEST_F(PortText, VariableTable) {
    PortObject* any = PortVarTableLookup(table, "any");
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(PortObjectContainsAny(any), 1);
    PortObject* again = PortObjectFromText(table, &state, "WEB", "443", 0);
    EXPECT_EQ(PortVarTableAdd(table, again), 1);
    EXPECT_EQ(ItemsText(PortVarTableLookup(table, "WEB")), "80 8080");
    PortObjectDelete(again);
    EXPECT_EQ(PortVarTableLookup(table, nullptr), nullptr);
    EXPECT_EQ(PortVarTableLookup(nullptr, "WEB"), nullptr);
}

TEST(PortObject, ArraysCountsAndAny) {
    PortObject* object = PortObjectNew();
    PortObjectInsertRange(object, 0, 79, 0);
    PortObjectInsertRange(object, 81, 65535, 0);
    EXPECT_EQ(PortObjectCountPorts(object), 65535);
    unsigned count = 0;
    uint8_t* array = PortObjectToPortArray(nullptr, object, &count);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(count, 65535u);
    EXPECT_EQ(array[80], 0);
    EXPECT_EQ(array[81], 1);
    free(array);
    PortObjectInsertAny(object);
    EXPECT_EQ(PortObjectCountPorts(object), -1);
    EXPECT_EQ(PortObjectToPortArray(nullptr, object, &count), nullptr);
    EXPECT_EQ(PortObjectCanonicalize(object), 0);
    EXPECT_EQ(PortObjectListsPort(object, 90), 1);  // found before the "any" item
    PortObjectDelete(object);

    PortObject* negated = PortObjectNew();
    PortObjectInsertPort(negated, 22, 1);
    PortObjectInsertRange(negated, 100, 199, 1);
    EXPECT_EQ(PortObjectAllNegated(negated), 1);
    EXPECT_EQ(PortObjectCountPorts(negated), 65536 - 101);
    uint8_t given[PORT_COUNT] = {};
    EXPECT_EQ(PortObjectToPortArray(given, negated, &count), given);
    EXPECT_EQ(count, 65536u - 101);
    EXPECT_EQ(PortObjectCanonicalize(negated), 65536 - 101);
    EXPECT_EQ(ItemsText(negated), "0:21 23:99 200:65535");
    PortObjectDelete(negated);
    EXPECT_EQ(PortObjectCountPorts(nullptr), 0);
}

TEST(PortObject, ListsPortStopsAtAny) {
    PortObject* object = PortObjectNew();
    PortObjectInsertPort(object, 25, 0);
    PortObjectInsertAny(object);
    PortObjectInsertPort(object, 80, 0);
    EXPECT_STREQ(object->name, "any");
    EXPECT_EQ(PortObjectListsPort(object, 25), 1);
    EXPECT_EQ(PortObjectListsPort(object, 80), 0);
    PortObjectDelete(object);
}

TEST(PortObject, InsertItemRefusesEqualPortsOfAnyType) {
    PortObject* object = PortObjectNew();
    PortObjectInsertPort(object, 80, 0);
    PortObjectItem* item = PortObjectItemCreate();
    *item = PortObjectItem{PORT_OBJECT_RANGE, 1, 80, 80};
    int error = 0;
    EXPECT_EQ(PortObjectInsertItem(object, item, &error), -1);
    EXPECT_EQ(error, POPERR_DUPLICATE_ENTRY);
    item->lport = 79;
    EXPECT_EQ(PortObjectInsertItem(object, item, &error), 0);
    EXPECT_EQ(PortObjectInsertItem(nullptr, item, &error), 0);
    PortObjectDelete(object);
}

TEST(PortObject, SamePortsClonesAndRules) {
    PortObject* a = PortObjectNew();
    PortObjectInsertPort(a, 80, 0);
    PortObjectInsertRange(a, 100, 200, 0);
    PortObjectInsertRule(a, 7);
    PortObjectInsertRule(a, 3);
    a->data = malloc(4);
    a->data_free = free;
    PortObject* b = PortObjectClone(a);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->name, "dup");
    EXPECT_EQ(PortObjectSamePorts(a, b), 1);
    EXPECT_EQ(ptrlist_count(b->rule_list), 2);
    EXPECT_EQ(b->data, nullptr);
    PortObject* c = PortObjectClonePorts(a);
    EXPECT_EQ(ptrlist_count(c->rule_list), 0);
    static_cast<PortObjectItem*>(c->item_list->tail->data)->hport = 201;
    EXPECT_EQ(PortObjectSamePorts(a, c), 0);
    PortObjectRename(c, "named");
    PortObject* d = PortObjectClonePorts(c);
    EXPECT_STREQ(d->name, "named");
    EXPECT_EQ(PortObjectAppendItems(d, a), d);
    EXPECT_EQ(ptrlist_count(d->item_list), 4);  // no duplicate test
    PortObjectDelete(a);
    PortObjectDelete(b);
    PortObjectDelete(c);
    PortObjectDelete(d);
}

TEST(RuleList, SortUniqueKeepsTheFirstNodes) {
    PtrList* rules = ptrlist_new();
    for (int value : {5, 3, 5, 9, 3, 1}) {
        int* copy = static_cast<int*>(malloc(sizeof(int)));
        *copy = value;
        ptrlist_add_tail(rules, copy);
    }
    int* sorted = RuleListToSortedArray(rules);
    EXPECT_EQ(std::vector<int>(sorted, sorted + 6), (std::vector<int>{1, 3, 3, 5, 5, 9}));
    free(sorted);
    RuleListSortUnique(rules);
    std::vector<int> values;
    for (PtrListNode* node = rules->head; node != nullptr; node = node->next) {
        values.push_back(*static_cast<int*>(node->data));
    }
    EXPECT_EQ(values, (std::vector<int>{1, 3, 5, 9}));
    ptrlist_free_all(rules, free);
    EXPECT_EQ(RuleListToSortedArray(nullptr), nullptr);
}

TEST(PortObject, Dumps) {
    VeltoConfig config{};
    VeltoConfig* saved = current_config;
    current_config = &config;
    PortObject* object = PortObjectNew();
    PortObjectRename(object, "web");
    PortObjectInsertPort(object, 80, 0);
    PortObjectInsertRange(object, 8000, 8080, 1);
    testing::internal::CaptureStderr();
    PortObjectDumpPorts(object);
    PortObjectDumpWithRules(object, nullptr);  // no rules: nothing
    for (int rule = 30; rule > 0; --rule) {
        PortObjectInsertRule(object, rule);
    }
    object->id = 4;
    PortObjectDumpWithRules(object, [](int rule, char* buffer, int size) {
        buf_append_printf(buffer, static_cast<size_t>(size), "1:%d ", rule);
    });
    std::string rules;
    for (int rule = 1; rule <= 30; ++rule) {
        rules += "1:" + std::to_string(rule) + " " + (rule == 25 ? " \n " : "");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              " [ 80 !8000:8080 ]"
              " PortObject web  Id:4  Ports:2 Rules:30\n {\n  Ports [\n   80 !8000:8080  ]\n"
              "  Rules [ \n " +
                  rules + "  ]\n }\n");
    char buffer[64] = "";
    PortObjectItem odd{9, 0, 0, 0};
    PortObjectItemFormat(&odd, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer).rfind("  unknown port type @ ", 0), 0u);
    current_config = saved;
    PortObjectDelete(object);
}

// Random port lists (ports, ranges, negations, one bracketed sublist per
// level, variables) against the set they describe.
class PortListModel : public PortText {
  protected:
    std::mt19937 random{4242};
    std::set<std::pair<int, int>> used;  // (low, high) pairs: the parser refuses repeats
    std::vector<std::pair<std::pair<int, int>, bool>> leaves;

    int Pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

    std::string Item(bool negated) {
        for (;;) {
            int low = Pick(4) == 0 ? Pick(65536) : Pick(300);
            int high = Pick(2) == 0 ? low : std::min(65535, low + Pick(200));
            if (!used.insert({low, high}).second) {
                continue;
            }
            leaves.push_back({{low, high}, negated});
            return low == high && Pick(3) ? std::to_string(low)
                                          : std::to_string(low) + ":" + std::to_string(high);
        }
    }

    std::string List(bool negated, int depth) {
        std::vector<std::string> items;
        int count = Pick(4);
        for (int i = 0; i < count; ++i) {
            bool n = Pick(3) == 0;
            items.push_back((n ? "!" : "") + Item(negated != n));
        }
        if (depth < 3 && Pick(2) == 0) {
            bool n = Pick(2) == 0;
            std::string sub = (n ? "![" : "[") + List(negated != n, depth + 1) + "]";
            items.insert(items.begin() + Pick(static_cast<int>(items.size()) + 1), sub);
        } else if (Pick(4) == 0 && used.insert({80, 80}).second &&
                   used.insert({8080, 8080}).second) {
            bool n = Pick(2) == 0;
            leaves.push_back({{80, 80}, negated != n});
            leaves.push_back({{8080, 8080}, negated != n});
            items.push_back(n ? "!$WEB" : "$WEB");
        }
        std::string text;
        for (const std::string& item : items) {
            text += (text.empty() ? "" : Pick(2) ? "," : " ,") + item;
        }
        return text;
    }
};

TEST_F(PortListModel, RandomListsMatchTheSetModel) {
    for (int round = 0; round < 400; ++round) {
        used.clear();
        leaves.clear();
        std::string text = List(false, 0);
        SCOPED_TRACE(text);
        std::vector<uint8_t> expected(PORT_COUNT, 0);
        bool positive = false;
        for (const auto& [range, negated] : leaves) {
            positive |= !negated;
            if (!negated) {
                std::fill(expected.begin() + range.first, expected.begin() + range.second + 1, 1);
            }
        }
        if (!positive) {
            std::fill(expected.begin(), expected.end(), 1);
        }
        for (const auto& [range, negated] : leaves) {
            if (negated) {
                std::fill(expected.begin() + range.first, expected.begin() + range.second + 1, 0);
            }
        }
        PortObject* object = Parse(text.c_str());
        ASSERT_NE(object, nullptr) << PortParseErrorText(&state) << " at " << state.position;
        if (std::count(expected.begin(), expected.end(), 1) == 0) {
            // No port survives: the canonical object has no items, which the
            // port array reads as every port (as for an empty text).
            ASSERT_EQ(ptrlist_count(object->item_list), 0);
            ASSERT_EQ(PortObjectListsPort(object, static_cast<uint16_t>(Pick(65536))), 0);
            PortObjectDelete(object);
            continue;
        }
        unsigned count = 0;
        uint8_t* array = PortObjectToPortArray(nullptr, object, &count);
        ASSERT_NE(array, nullptr);
        ASSERT_EQ(std::vector<uint8_t>(array, array + PORT_COUNT), expected);
        ASSERT_EQ(count, static_cast<unsigned>(std::count(expected.begin(), expected.end(), 1)));
        ASSERT_EQ(PortObjectCountPorts(object), static_cast<int>(count));
        // Canonical: ascending, disjoint, never adjacent, no negated items.
        int previous_high = -2;
        for (PtrListNode* node = object->item_list->head; node != nullptr; node = node->next) {
            auto* item = static_cast<PortObjectItem*>(node->data);
            ASSERT_EQ(item->negated, 0);
            ASSERT_GT(static_cast<int>(item->lport), previous_high + 1);
            ASSERT_EQ(item->type,
                      item->lport == item->hport ? PORT_OBJECT_PORT : PORT_OBJECT_RANGE);
            previous_high = item->hport;
        }
        for (int probe = 0; probe < 50; ++probe) {
            int port = Pick(4) == 0 ? Pick(65536) : Pick(600);
            ASSERT_EQ(PortObjectListsPort(object, static_cast<uint16_t>(port)), expected[port])
                << port;
        }
        free(array);
        PortObjectDelete(object);
    }
}

}  // namespace
