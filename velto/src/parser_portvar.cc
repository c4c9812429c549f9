// Port variables of the reader: `portvar` definitions into a policy's port
// variable table, with the messages of the configuration language.
#include "parser_portvar.h"

#include <strings.h>

#include <cstring>

#include <cstdlib>

#include "messages_alloc.h"
#include "parse_report.h"
#include "parser.h"

#include "kvutil/port_object.h"

PortVarTable* PortVarTableCreate() {
    return PortVarTableNew();
}

void PortVarTableRelease(PortVarTable* table) {
    if (table != nullptr) {
        PortVarTableDelete(table);
    }
}

int PortVarTableHasName(PortVarTable* table, const char* name) {
    return PortVarTableLookup(table, name) != nullptr;
}

void PortVarDefineInTable(PortVarTable* table, const char* name, const char* value) {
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
