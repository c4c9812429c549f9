// Rule records and the signature index (see signature.h): the two rule maps,
// freeing of rules, classifications and references, and the `config
// classification` and `config reference` directives.
#include "signature.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "config_directives.h"
#include "detection-plugins/vp_content.h"
#include "detection-plugins/vp_ip_proto.h"
#include "detection_filter.h"
#include "event_filter.h"
#include "kvutil/kvghash.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "plugbase.h"
#include "signature.h"
#include "tag.h"
#include "velto_config.h"

namespace {

// Rows of both maps (the table rounds them to a prime).
constexpr int kOtnMapRows = 10000;

struct OtnKey {
    uint32_t gid;
    uint32_t sid;
};
static_assert(sizeof(OtnKey) == 8);

// The duplicate cursor of SoOtnLookup / SoOtnLookupNext.
OptTreeNode* so_cursor = nullptr;

GHashTable* NewRuleMap(GHashFreeFn free_fn) {
    GHashTable* map = kvghash_new(kOtnMapRows, sizeof(OtnKey), 0, free_fn);
    if (map == nullptr) {
        ReportFatal("%s(%d) Failed to create the rule map.\n", __FILE__, __LINE__);
    }
    return map;
}

void FreeReferences(RuleReference* reference) {
    while (reference != nullptr) {
        RuleReference* next = reference->next;
        free(reference->id);
        free(reference);
        reference = next;
    }
}

}  // namespace

GHashTable* OtnMapNew() {
    return NewRuleMap(OtnFree);
}

GHashTable* SoOtnMapNew() {
    return NewRuleMap(nullptr);
}

void OtnMapFree(GHashTable* map) {
    if (map != nullptr) {
        kvghash_delete(map);
    }
}

void SoOtnMapFree(GHashTable* map) {
    so_cursor = nullptr;
    if (map != nullptr) {
        kvghash_delete(map);
    }
}

void OtnLookupAdd(GHashTable* otn_map, OptTreeNode* rule) {
    if (otn_map == nullptr) {
        return;
    }
    OtnKey key{rule->gid, rule->sid};
    int status = kvghash_add(otn_map, &key, rule);
    switch (status) {
        case 0:
            return;
        case 1:
            if (rule->sid == 0) {
                ReportParseFatal(
                    "Duplicate rule with same gid (%u) and no sid.  To avoid this, make sure all of your rules define an sid.\n",
                    rule->gid);
            }
            ReportParseFatal("Duplicate rule with same gid (%u) and sid (%u)\n", rule->gid,
                             rule->sid);
        case -2:
            ReportFatal("Failed to allocate memory for rule.\n");
        default:
            ReportFatal("%s(%d): OtnLookupAdd() - unexpected return value from kvghash_add().\n",
                        __FILE__, __LINE__);
    }
}

void SoOtnLookupAdd(GHashTable* so_otn_map, OptTreeNode* rule) {
    if (so_otn_map == nullptr) {
        return;
    }
    if (rule->so_gid == 0) {
        rule->so_gid = rule->gid;
        rule->so_sid = rule->sid;
    }
    OtnKey key{rule->so_gid, rule->so_sid};
    int status = kvghash_add(so_otn_map, &key, rule);
    if (status == 1) {
        auto* stored = static_cast<OptTreeNode*>(
            so_otn_map->cnode != nullptr ? so_otn_map->cnode->data : nullptr);
        if (stored == nullptr) {
            ReportFatal("Missing Duplicate\n");
        }
        while (stored->nextSoid != nullptr) {
            stored = stored->nextSoid;
        }
        stored->nextSoid = rule;
    } else if (status == -2) {
        ReportFatal("Failed to allocate memory for rule.\n");
    }
}

OptTreeNode* OtnLookup(GHashTable* otn_map, uint32_t gid, uint32_t sid) {
    if (otn_map == nullptr) {
        return nullptr;
    }
    OtnKey key{gid, sid};
    return static_cast<OptTreeNode*>(kvghash_find(otn_map, &key));
}

OptTreeNode* SoOtnLookup(GHashTable* so_otn_map, uint32_t gid, uint32_t sid) {
    so_cursor = OtnLookup(so_otn_map, gid, sid);
    return so_cursor;
}

OptTreeNode* SoOtnLookupNext() {
    if (so_cursor == nullptr) {
        return nullptr;
    }
    so_cursor = so_cursor->nextSoid;
    return so_cursor;
}

// Removing the key would drop every other rule of the chain from the
// library index; only this rule leaves it.
void OtnRemove(GHashTable* otn_map, GHashTable* so_otn_map, OptTreeNode* rule) {
    if (rule == nullptr) {
        return;
    }
    if (so_otn_map != nullptr) {
        OtnKey so_key{rule->so_gid, rule->so_sid};
        auto* head = static_cast<OptTreeNode*>(kvghash_find(so_otn_map, &so_key));
        if (head == rule) {
            kvghash_remove(so_otn_map, &so_key);
            if (rule->nextSoid != nullptr &&
                kvghash_add(so_otn_map, &so_key, rule->nextSoid) == -2) {
                ReportFatal("Failed to allocate memory for rule.\n");
            }
        } else {
            for (OptTreeNode* node = head; node != nullptr; node = node->nextSoid) {
                if (node->nextSoid == rule) {
                    node->nextSoid = rule->nextSoid;
                    break;
                }
            }
        }
        if (so_cursor == rule) {
            so_cursor = nullptr;
        }
        rule->nextSoid = nullptr;
    }
    if (otn_map != nullptr) {
        OtnKey key{rule->gid, rule->sid};
        kvghash_remove(otn_map, &key);
    }
}

int OptListEnd(void*, Packet*) {
    return 1;
}

void OtnFree(void* data) {
    auto* rule = static_cast<OptTreeNode*>(data);
    if (rule == nullptr) {
        return;
    }
    FreeNodeChain(rule->opt_func);
    FreeNodeChain(rule->rsp_func);
    FreeNodeChain(rule->outputFuncs);
    free(rule->ds_list[PLUGIN_SESSION]);  // the session option's record is the rule's own
    if (!rule->generated) {
        free(rule->message);
    }
    FreeReferences(rule->references);
    free(rule->logto);
    TagDataFree(rule->tag);
    if (rule->generated) {
        for (uint16_t i = 0; i < rule->proto_node_num; i++) {
            free(rule->proto_nodes[i]);
        }
    }
    free(rule->proto_nodes);
    DetectionFilterFree(rule->detection_filter);
    ContentOptionFreeList(rule->fast_pattern_contents);
    free(rule);
}

void OtnFreeContentOptions(OptTreeNode* rule) {
    for (OptionCheckNode* node = rule->opt_func; node != nullptr; node = node->next) {
        if (IsContentEvalFunc(node->func)) {
            ContentOptionFree(static_cast<ContentOptionData*>(node->option_data));
            node->option_data = nullptr;
        }
    }
}

ClassificationEntry* ClassificationLookupById(VeltoConfig* config, uint32_t id) {
    if (config == nullptr) {
        ReportFatal("%s(%d) Velto config is NULL.\n", __FILE__, __LINE__);
    }
    for (ClassificationEntry* entry = config->classifications; entry != nullptr;
         entry = entry->next) {
        if (entry->id == id) {
            return entry;
        }
    }
    return nullptr;
}

ClassificationEntry* ClassificationLookupByName(VeltoConfig* config, const char* name) {
    if (config == nullptr) {
        ReportFatal("%s(%d) Velto config is NULL.\n", __FILE__, __LINE__);
    }
    if (name == nullptr) {
        return nullptr;
    }
    for (ClassificationEntry* entry = config->classifications; entry != nullptr;
         entry = entry->next) {
        if (strcasecmp(entry->type, name) == 0) {
            return entry;
        }
    }
    return nullptr;
}

ReferenceSystemNode* ReferenceSystemLookup(ReferenceSystemNode* list, const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (; list != nullptr; list = list->next) {
        if (strcasecmp(list->name, name) == 0) {
            return list;
        }
    }
    return nullptr;
}

ReferenceSystemNode* ReferenceSystemAdd(ReferenceSystemNode** head, const char* name,
                                        const char* url) {
    if (name == nullptr) {
        ReportError("NULL reference system name\n");
        return nullptr;
    }
    auto* node = static_cast<ReferenceSystemNode*>(ZeroAlloc(sizeof(ReferenceSystemNode)));
    node->name = DupStringOrDie(name);
    node->url = url != nullptr ? DupStringOrDie(url) : nullptr;
    node->next = *head;
    *head = node;
    return node;
}

RuleReference* RuleReferenceAdd(VeltoConfig* config, RuleReference** head, const char* system,
                                const char* id) {
    if (config == nullptr || head == nullptr || system == nullptr || id == nullptr) {
        return nullptr;
    }
    ReferenceSystemNode* found = ReferenceSystemLookup(config->references, system);
    if (found == nullptr) {
        found = ReferenceSystemAdd(&config->references, system, nullptr);
    }
    auto* reference = static_cast<RuleReference*>(ZeroAlloc(sizeof(RuleReference)));
    reference->id = DupStringOrDie(id);
    reference->system = found;
    reference->next = *head;
    *head = reference;
    return reference;
}

void PrintXrefToFile(FILE* file, const RuleReference* reference) {
    if (file == nullptr || reference == nullptr) {
        return;
    }
    if (reference->system == nullptr) {
        fprintf(file, "[Xref => %s]", reference->id);
    } else if (reference->system->url != nullptr) {
        fprintf(file, "[Xref => %s%s]", reference->system->url, reference->id);
    } else {
        fprintf(file, "[Xref => %s %s]", reference->system->name, reference->id);
    }
}

void FreeClassifications(VeltoConfig* config) {
    ClassificationEntry* entry = config->classifications;
    while (entry != nullptr) {
        ClassificationEntry* next = entry->next;
        free(entry->type);
        free(entry->name);
        free(entry);
        entry = next;
    }
    config->classifications = nullptr;
}

void FreeReferenceSystems(VeltoConfig* config) {
    ReferenceSystemNode* node = config->references;
    while (node != nullptr) {
        ReferenceSystemNode* next = node->next;
        free(node->name);
        free(node->url);
        free(node);
        node = next;
    }
    config->references = nullptr;
}

void ApplyConfigClassification(VeltoConfig* config, const char* value) {
    int count = 0;
    char** fields = str_split(value, ",", 0, &count, '\\');
    if (count != 3) {
        str_split_free(&fields, count);
        ReportParseFatal("Invalid classification config: %s.", value);
    }
    long priority = 0;
    if (!ParseConfigSigned(fields[2], 0, &priority) || priority <= 0 || priority > INT32_MAX) {
        ReportParseFatal(
            "Invalid argument for classification priority configuration: %s.  Must be a positive integer.",
            fields[2]);
    }
    int highest = 0;
    for (ClassificationEntry* entry = config->classifications; entry != nullptr;
         entry = entry->next) {
        if (strcasecmp(entry->type, fields[0]) == 0) {
            if (parse_policy_id == 0) {
                ReportInfo("%s(%d): Duplicate classification \"%s\"found, ignoring this line\n",
                           parse_file_name != nullptr ? parse_file_name : "", parse_file_line,
                           fields[0]);
            }
            str_split_free(&fields, count);
            return;
        }
        highest = static_cast<int>(entry->id) > highest ? static_cast<int>(entry->id) : highest;
    }
    auto* entry = static_cast<ClassificationEntry*>(ZeroAlloc(sizeof(ClassificationEntry)));
    entry->type = DupStringOrDie(fields[0]);
    entry->name = DupStringOrDie(fields[1]);
    entry->priority = static_cast<uint32_t>(priority);
    entry->id = static_cast<uint32_t>(highest + 1);
    entry->next = config->classifications;
    config->classifications = entry;
    str_split_free(&fields, count);
}

void ApplyConfigReference(VeltoConfig* config, const char* value) {
    int count = 0;
    char** words = str_split(value, " \t", 0, &count, 0);
    if (count > 2 || count == 0) {
        str_split_free(&words, count);
        ReportParseFatal("Reference config requires at most two arguments: \"name [<url>]\".");
    }
    ReferenceSystemAdd(&config->references, words[0], count == 2 ? words[1] : nullptr);
    str_split_free(&words, count);
}

OptionCheckNode* AddOptionCheckFunc(OptionEvalFunc fn, OptionCheckNode** option_list) {
    auto* node = static_cast<OptionCheckNode*>(ZeroAlloc(sizeof(OptionCheckNode)));
    node->func = fn;
    while (*option_list != nullptr) {
        option_list = &(*option_list)->next;
    }
    *option_list = node;
    return node;
}
