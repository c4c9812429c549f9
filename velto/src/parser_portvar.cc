// Port variables of the reader: `portvar` definitions into a policy's port
// variable table, with the messages of the configuration language.
//
// This file stands apart from the rest of the reader because the
// configuration record names the table type only as an incomplete struct,
// while the foundation library defines it as its hash table; the two cannot
// meet in one translation unit, so the reader reaches the table through the
// opaque calls declared in parser_portvar.h.
//
// Until the foundation library's port objects are part of the build, port
// variables keep their text only (any value without "any" is taken as
// given); the real table is used as soon as port_var.h is there.
#include "parser_portvar.h"

#include <strings.h>

#include <cstring>

#include <cstdlib>

#include "kvutil/parse_services.h"
#include "parser.h"
#include "util.h"

#if __has_include("kvutil/port_var.h")
#include "kvutil/port_object.h"
#include "kvutil/port_var.h"

void* PortVarTableCreate() {
    return PortVarTableNew();
}

void PortVarTableRelease(void* table) {
    if (table != nullptr) {
        PortVarTableDelete(static_cast<PortVarTable*>(table));
    }
}

int PortVarTableHasName(void* table, const char* name) {
    return PortVarTableLookup(static_cast<PortVarTable*>(table), name) != nullptr;
}

void PortVarDefineInTable(void* opaque, const char* name, const char* value) {
    auto* table = static_cast<PortVarTable*>(opaque);
    PortObject* object = nullptr;
    if (strcasestr(value, "any") != nullptr) {
        if (strchr(value, '!') != nullptr) {
            ReportParseFatal("Illegal use of negation and 'any': %s.", value);
        }
        object = PortObjectNew();
        if (object == nullptr || PortObjectRename(object, name) != 0 ||
            PortObjectInsertAny(object) != 0) {
            ReportFatal("%s(%d) Could not make port variable %s.\n", __FILE__, __LINE__, name);
        }
    } else {
        PortParseState state{};
        object = PortObjectFromText(table, &state, name, value, 0);
        if (object == nullptr) {
            ReportParseFatal("*** PortVar Parse error: (pos=%d,error=%s)\n>>%s\n>>%*s.",
                             state.position, PortParseErrorText(&state), value, state.position,
                             "^");
        }
    }
    int added = PortVarTableAdd(table, object);
    if (added < 0) {
        ReportParseFatal("***PortVarTableAdd failed with '%s', exiting.", name);
    }
    if (added == 1) {
        ReportParseWarning("PortVar '%s', already defined.", name);
    }
    ReportInfo("PortVar '%s' defined : ", name);
    PortObjectDumpPorts(added == 1 ? object : PortVarTableLookup(table, name));
    ReportInfo("\n");
    if (added == 1) {
        PortObjectDelete(object);
    }
}

#else  // port objects not built yet: names and texts only

namespace {

struct TextPortVar {
    char* name;
    char* value;
    TextPortVar* next;
};

struct TextPortVarTable {
    TextPortVar* head;
};

TextPortVar* FindTextPortVar(TextPortVarTable* table, const char* name) {
    for (TextPortVar* var = table->head; var != nullptr; var = var->next) {
        if (strcmp(var->name, name) == 0) {
            return var;
        }
    }
    return nullptr;
}

void AddTextPortVar(TextPortVarTable* table, const char* name, const char* value) {
    auto* var = static_cast<TextPortVar*>(ZeroAlloc(sizeof(TextPortVar)));
    var->name = DupStringOrDie(name);
    var->value = DupStringOrDie(value);
    var->next = table->head;
    table->head = var;
}

}  // namespace

void* PortVarTableCreate() {
    auto* table = static_cast<TextPortVarTable*>(ZeroAlloc(sizeof(TextPortVarTable)));
    AddTextPortVar(table, "any", "any");
    return table;
}

void PortVarTableRelease(void* opaque) {
    auto* table = static_cast<TextPortVarTable*>(opaque);
    if (table == nullptr) {
        return;
    }
    TextPortVar* var = table->head;
    while (var != nullptr) {
        TextPortVar* next = var->next;
        free(var->name);
        free(var->value);
        free(var);
        var = next;
    }
    free(table);
}

int PortVarTableHasName(void* table, const char* name) {
    return FindTextPortVar(static_cast<TextPortVarTable*>(table), name) != nullptr;
}

void PortVarDefineInTable(void* opaque, const char* name, const char* value) {
    auto* table = static_cast<TextPortVarTable*>(opaque);
    bool any = strcasestr(value, "any") != nullptr;
    if (any && strchr(value, '!') != nullptr) {
        ReportParseFatal("Illegal use of negation and 'any': %s.", value);
    }
    TextPortVar* existing = FindTextPortVar(table, name);
    if (existing != nullptr) {
        ReportParseWarning("PortVar '%s', already defined.", name);
    } else {
        AddTextPortVar(table, name, any ? "any" : value);
    }
    ReportInfo("PortVar '%s' defined :  [ %s ]\n", name, any ? "any" : value);
}

#endif
