// The IIS unicode map loader over map files the tests write: which code
// pages are found, what a malformed file gives, and the `iis_unicode_map`
// keyword's path and messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "http_fixture.h"
#include "preprocessors/http_unicode_map.h"
#include "support/temp_dir.h"

namespace {

using http_test::HttpConfigTest;

struct MapCase {
    const char* name;
    std::string file;
    int codepage;
    int result;
    // Expected entries (code point -> value) when loaded.
    std::vector<std::pair<int, int>> entries;
};

TEST(HttpUnicodeMap, LoadsTheRequestedCodePageOrSaysWhy) {
    const std::string kLongComment = "1252" + std::string(60000, 'x') + "\n";
    const MapCase kCases[] = {
        {.name = "valid map, second code page",
         .file = http_test::kUnicodeMap,
         .codepage = 1252,
         .result = HTTP_UNICODE_LOADED,
         .entries = {{0x00c0, 'A'}, {0x00e0, 'a'}, {0x3000, ' '}, {0xff21, 'A'}, {0x00c7, -1}}},
        {.name = "first code page stops at its empty piece",
         .file = http_test::kUnicodeMap,
         .codepage = 437,
         .result = HTTP_UNICODE_LOADED,
         .entries = {{0x00c7, 'C'}, {0x00fc, 'u'}, {0x00c0, -1}}},
        {.name = "code page absent",
         .file = http_test::kUnicodeMap,
         .codepage = 850,
         .result = HTTP_UNICODE_NOT_FOUND},
        {.name = "final space missing before the next code page line",
         .file = "1252\n00c0:41 00e0:61\n437\n00c7:43 \n\n",
         .codepage = 1252,
         .result = HTTP_UNICODE_NOT_FOUND},
        // An item of three code point digits takes the first character of
        // the next item into its piece: later items lose theirs.
        {.name = "three code point digits map the wrong code points",
         .file = "1252\n00c0:41 0c1:42 1e00:43 \n\n",
         .codepage = 1252,
         .result = HTTP_UNICODE_LOADED,
         .entries = {{0x00c0, 'A'}, {0x00c1, 'B'}, {0x0e00, 'C'}, {0x1e00, -1}}},
        {.name = "three code point digits, shifted until a piece fails",
         .file = "1252\n0c1:41 0c2:42 0c3:43 0c4:44 0c5:45 \n\n",
         .codepage = 1252,
         .result = HTTP_UNICODE_NOT_FOUND},
        {.name = "value above 7F",
         .file = "1252\n00c0:80 \n\n",
         .codepage = 1252,
         .result = HTTP_UNICODE_NOT_FOUND},
        {.name = "code point that is not hexadecimal",
         .file = "1252\n00g0:41 \n\n",
         .codepage = 1252,
         .result = HTTP_UNICODE_NOT_FOUND},
        {.name = "a colon attached to the code page word is another page's mapping",
         .file = "1252: (ANSI)\n00c0:41 \n\n1252 (ANSI)\n00e0:61 \n\n",
         .codepage = 1252,
         .result = HTTP_UNICODE_LOADED,
         .entries = {{0x00c0, -1}, {0x00e0, 'a'}}},
        {.name = "a description after the number",
         .file = "1252 (ANSI - Latin I)\n00c0:41 \n\n",
         .codepage = 1252,
         .result = HTTP_UNICODE_LOADED,
         .entries = {{0x00c0, 'A'}}},
        {.name = "a comment line whose word starts with #",
         .file = "#1252\n1252\n00c0:41 \n\n",
         .codepage = 1252,
         .result = HTTP_UNICODE_LOADED,
         .entries = {{0x00c0, 'A'}}},
        {.name = "the file ends inside the mappings",
         .file = "1252\n00c0:41 ",
         .codepage = 1252,
         .result = HTTP_UNICODE_NOT_FOUND},
        // The long line's first word is not the number; the rest of it,
        // which holds a code page line, is never read as a line of its own.
        {.name = "a line longer than the line buffer is one line",
         .file = "x" + std::string(49998, ' ') + "1252\n00c0:41 \n\n" + kLongComment +
                 "1252\n00e0:61 \n\n",
         .codepage = 1252,
         .result = HTTP_UNICODE_LOADED,
         .entries = {{0x00c0, -1}, {0x00e0, 'a'}}},
        {.name = "negative code page",
         .file = "1252\n00c0:41 \n\n",
         .codepage = -1,
         .result = HTTP_UNICODE_BAD_ARGUMENT},
    };
    velto_test::TempDir dir;
    for (const MapCase& c : kCases) {
        std::string path = dir.WriteFile("map.txt", c.file);
        int32_t* map = nullptr;
        EXPECT_EQ(HttpLoadUnicodeMap(&map, path.c_str(), c.codepage), c.result) << c.name;
        if (c.result != HTTP_UNICODE_LOADED) {
            EXPECT_EQ(map, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(map, nullptr) << c.name;
        for (auto [code_point, value] : c.entries) {
            EXPECT_EQ(map[code_point], value) << c.name << " U+" << std::hex << code_point;
        }
        int mapped = 0;
        for (int i = 0; i < HTTP_UNICODE_MAP_ENTRIES; ++i) {
            mapped += map[i] != HTTP_UNICODE_UNMAPPED;
        }
        int expected = 0;
        for (auto entry : c.entries) {
            expected += entry.second != -1;
        }
        EXPECT_EQ(mapped, expected) << c.name;
        free(map);
    }
    int32_t* map = nullptr;
    EXPECT_EQ(HttpLoadUnicodeMap(&map, dir.PathOf("absent.map").c_str(), 1252),
              HTTP_UNICODE_CANNOT_OPEN);
}

TEST_F(HttpConfigTest, RelativeMapNameIsReadFromTheConfigurationDirectory) {
    Global();
    const HttpGlobalConfig* global = GlobalConfig();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(std::string(global->iis_unicode_map_filename), dir.path() + "/unicode.map");
    EXPECT_EQ(global->iis_unicode_codepage, 1252);
    EXPECT_EQ(global->iis_unicode_map[0x3000], ' ');

    // A server's own map, by absolute name; its name and table are its own
    // and are freed with it (the leak check of this binary sees to that).
    std::string other = dir.WriteFile("sub/other.map", "437\n00c7:43 \n\n");
    Server("default iis_unicode_map " + other + " 437 iis_unicode yes");
    const HttpServerConfig* server = DefaultServer();
    EXPECT_EQ(std::string(server->iis_unicode_map_filename), other);
    EXPECT_NE(server->iis_unicode_map, global->iis_unicode_map);
    EXPECT_EQ(server->iis_unicode_map[0x00c7], 'C');
}

TEST_F(HttpConfigTest, ServerTakesTheGlobalMapOnlyWhenItHasNone) {
    Global();
    Server("default iis_unicode yes");
    EXPECT_EQ(DefaultServer()->iis_unicode_map, GlobalConfig()->iis_unicode_map);
    EXPECT_EQ(DefaultServer()->iis_unicode_map_filename, nullptr);
    Server("10.0.0.1 u_encode no");
    EXPECT_EQ(ServerAt("10.0.0.1")->iis_unicode_map, GlobalConfig()->iis_unicode_map);
    Server("10.0.0.2 ascii yes");
    EXPECT_EQ(ServerAt("10.0.0.2")->iis_unicode_map, nullptr);
}

}  // namespace
