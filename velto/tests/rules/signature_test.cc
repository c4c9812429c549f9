// Rule records and the signature index: the library-key chain and removal
// of one rule from it, the two duplicate wordings, classification and
// reference lookups and the reference print.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "messages_alloc.h"
#include "rules_fixture.h"
#include "signature.h"
#include "support/scoped_engine.h"
#include "velto_config.h"

namespace {

OptTreeNode* NewRule(uint32_t gid, uint32_t sid, uint32_t so_gid = 0, uint32_t so_sid = 0) {
    auto* rule = static_cast<OptTreeNode*>(ZeroAlloc(sizeof(OptTreeNode)));
    rule->gid = gid;
    rule->sid = sid;
    rule->so_gid = so_gid;
    rule->so_sid = so_sid;
    return rule;
}

class Signature : public ::testing::Test {
  protected:
    GHashTable* otn_map = OtnMapNew();
    GHashTable* so_map = SoOtnMapNew();
    void TearDown() override {
        SoOtnMapFree(so_map);
        OtnMapFree(otn_map);
    }
    void Add(OptTreeNode* rule) {
        SoOtnLookupAdd(so_map, rule);
        OtnLookupAdd(otn_map, rule);
    }
};

TEST_F(Signature, LibraryRulesSharingAKeyFormAChain) {
    OptTreeNode* first = NewRule(1, 10, 3, 4);
    OptTreeNode* second = NewRule(1, 11, 3, 4);
    OptTreeNode* third = NewRule(1, 12, 3, 4);
    Add(first);
    Add(second);
    Add(third);
    EXPECT_EQ(SoOtnLookup(so_map, 3, 4), first);
    EXPECT_EQ(SoOtnLookupNext(), second);
    EXPECT_EQ(SoOtnLookupNext(), third);
    EXPECT_EQ(SoOtnLookupNext(), nullptr);
    // A plain rule is keyed by its own gid and sid.
    OptTreeNode* plain = NewRule(1, 20);
    Add(plain);
    EXPECT_EQ(SoOtnLookup(so_map, 1, 20), plain);
}

TEST_F(Signature, RemovingOneRuleOfAChainKeepsTheOthersIndexed) {
    OptTreeNode* first = NewRule(1, 10, 3, 4);
    OptTreeNode* second = NewRule(1, 11, 3, 4);
    OptTreeNode* third = NewRule(1, 12, 3, 4);
    Add(first);
    Add(second);
    Add(third);
    OtnRemove(otn_map, so_map, second);
    EXPECT_EQ(OtnLookup(otn_map, 1, 11), nullptr);
    EXPECT_EQ(SoOtnLookup(so_map, 3, 4), first);
    EXPECT_EQ(SoOtnLookupNext(), third);
    OtnRemove(otn_map, so_map, first);
    EXPECT_EQ(SoOtnLookup(so_map, 3, 4), third);
    EXPECT_EQ(SoOtnLookupNext(), nullptr);
    EXPECT_EQ(OtnLookup(otn_map, 1, 12), third);
}

TEST_F(Signature, DuplicateKeysUseTheirWordings) {
    Add(NewRule(1, 5));
    EXPECT_EXIT(OtnLookupAdd(otn_map, NewRule(1, 5)), testing::ExitedWithCode(1),
                "Duplicate rule with same gid \\(1\\) and sid \\(5\\)");
    Add(NewRule(1, 0));
    EXPECT_EXIT(OtnLookupAdd(otn_map, NewRule(1, 0)), testing::ExitedWithCode(1),
                "Duplicate rule with same gid \\(1\\) and no sid\\.");
}

TEST(SignatureLookups, ClassificationsAndReferences) {
    using velto_test::ScopedConfig;
    ScopedConfig held(ScopedConfig::Parsing::kNo, ScopedConfig::Policies::kNone,
                      ScopedConfig::InForce::kNo);
    VeltoConfig* config = held.get();
    auto* entry = static_cast<ClassificationEntry*>(ZeroAlloc(sizeof(ClassificationEntry)));
    entry->type = DupStringOrDie("web-attack");
    entry->name = DupStringOrDie("Web Application Attack");
    entry->id = 3;
    entry->priority = 1;
    config->classifications = entry;
    EXPECT_EQ(ClassificationLookupByName(config, "WEB-ATTACK"), entry);
    EXPECT_EQ(ClassificationLookupByName(config, nullptr), nullptr);
    EXPECT_EQ(ClassificationLookupById(config, 3), entry);
    EXPECT_EQ(ClassificationLookupById(config, 4), nullptr);
    EXPECT_EXIT(ClassificationLookupById(nullptr, 1), testing::ExitedWithCode(1),
                "Velto config is NULL\\.");

    ReferenceSystemAdd(&config->references, "url", "http://");
    RuleReference* references = nullptr;
    RuleReferenceAdd(config, &references, "URL", "example.com/x");
    RuleReferenceAdd(config, &references, "bugtraq", "42");
    EXPECT_EQ(RuleReferenceAdd(config, &references, "bugtraq", nullptr), nullptr);
    char* printed = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&printed, &size);
    for (const RuleReference* r = references; r != nullptr; r = r->next) {
        PrintXrefToFile(out, r);
    }
    RuleReference bare{const_cast<char*>("7"), nullptr, nullptr};
    PrintXrefToFile(out, &bare);
    fclose(out);
    EXPECT_STREQ(printed, "[Xref => bugtraq 42][Xref => http://example.com/x][Xref => 7]");
    free(printed);
    while (references != nullptr) {
        RuleReference* next = references->next;
        free(references->id);
        free(references);
        references = next;
    }
    FreeClassifications(config);
    FreeReferenceSystems(config);
}

}  // namespace
