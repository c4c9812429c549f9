// The port-list parser and port variable tables.
//
// A bracketed list runs to the last "]" of the remaining text, not to the
// matching one; its text is parsed by a nested state and the outer cursor
// is then walked up to that "]", which closes the bracket as the next item.
// A blank or comma right before that "]" carries the walk past it, so such
// lists end unclosed (code 2) - the language has always refused them.
#include "port_var.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int VAR_TABLE_ROWS = 1000;
constexpr int MAX_NUMBER_DIGITS = 31;
constexpr unsigned PORT_LIMIT = 65536;

const char* const ERROR_TEXTS[] = {
    "unknown POParse error",
    "no name",
    "no end of list bracket. Elements must be comma seperated, and no spaces may appear between brackets.",
    "not a number",
    "extra list bracket",
    "no data",
    "add item failed",
    "mem alloc failed",
    "invalid port range",
    "duplicate ports in list",
    "value out of bounds for a port",
    "unrecognized variable",
};
constexpr int ERROR_COUNT = static_cast<int>(sizeof ERROR_TEXTS / sizeof ERROR_TEXTS[0]);

bool IsSeparator(char c) {
    return isspace(static_cast<unsigned char>(c)) || c == ',';
}

bool StopsNumber(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == ',' || c == ':' || c == ']';
}

bool IsNameCharacter(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// The character at the cursor without consuming it; 0 at the end.
char Peek(const PortParseState* state) {
    return state->remaining > 0 ? *state->cursor : '\0';
}

char Consume(PortParseState* state) {
    char c = Peek(state);
    if (c != '\0') {
        ++state->cursor;
        --state->remaining;
        ++state->position;
    }
    return c;
}

void PushBack(PortParseState* state) {
    --state->cursor;
    ++state->remaining;
    --state->position;
}

void DeletePortObject(void* object) {
    PortObjectDelete(static_cast<PortObject*>(object));
}

// The last "]" of the remaining text, or nullptr.
const char* LastCloseBracket(const PortParseState* state) {
    for (int i = state->remaining - 1; i >= 0; --i) {
        if (state->cursor[i] == ']') {
            return state->cursor + i;
        }
    }
    return nullptr;
}

PortObject* Fail(PortParseState* state, int error, PortObject* a, PortObject* b) {
    state->errflag = error;
    PortObjectDelete(a);
    PortObjectDelete(b);
    return nullptr;
}

// The nested list after a consumed "["; leaves the cursor on its last "]".
PortObject* ParseBracketed(PortParseState* state) {
    const char* close = LastCloseBracket(state);
    if (close == nullptr || state->depth + 1 >= PORT_PARSE_MAX_DEPTH) {
        state->errflag = POPERR_NO_ENDLIST_BRACKET;
        return nullptr;
    }
    char* inner = strndup(state->cursor, static_cast<size_t>(close - state->cursor));
    if (inner == nullptr) {
        state->errflag = POPERR_MALLOC_FAILED;
        return nullptr;
    }
    PortParseState nested;
    PortParseInit(&nested, inner, state->table);
    nested.depth = state->depth + 1;
    PortObject* object = PortParseList(&nested);
    free(inner);
    if (object == nullptr) {
        state->errflag = nested.errflag;
        return nullptr;
    }
    while (state->cursor < close && PortParseNextChar(state) != '\0') {
    }
    return object;
}

PortObject* ParseVariable(PortParseState* state) {
    char* name = PortParseVarName(state);
    if (name == nullptr) {
        state->position += 1;
        state->errflag = POPERR_NO_NAME;
        return nullptr;
    }
    PortObject* variable = PortVarTableLookup(state->table, name);
    free(name);
    if (variable == nullptr) {
        state->errflag = POPERR_BAD_VARIABLE;
        return nullptr;
    }
    PortObject* copy = PortObjectClone(variable);
    if (copy == nullptr) {
        state->errflag = POPERR_MALLOC_FAILED;
    }
    return copy;
}

// A port or range; the first character was pushed back.
PortObject* ParsePortOrRange(PortParseState* state) {
    unsigned low = PortParsePortNumber(state);
    if (state->errflag != 0) {
        return nullptr;
    }
    PortObject* object = PortObjectNew();
    if (object == nullptr) {
        state->errflag = POPERR_MALLOC_FAILED;
        return nullptr;
    }
    int added;
    if (Peek(state) != ':') {
        added = PortObjectInsertPort(object, static_cast<uint16_t>(low), 0);
    } else {
        Consume(state);
        char next = Peek(state);
        unsigned high = PORT_MAX;
        if (isdigit(static_cast<unsigned char>(next))) {
            high = PortParsePortNumber(state);
            if (state->errflag != 0) {
                return Fail(state, state->errflag, object, nullptr);
            }
            if (static_cast<uint16_t>(high) < static_cast<uint16_t>(low)) {
                return Fail(state, POPERR_INVALID_RANGE, object, nullptr);
            }
        } else if (next != '\0' && next != ',') {
            return Fail(state, POPERR_NOT_A_NUMBER, object, nullptr);
        }
        added = PortObjectInsertRange(object, static_cast<uint16_t>(low),
                                      static_cast<uint16_t>(high), 0);
    }
    if (added != 0) {
        return Fail(state, POPERR_MALLOC_FAILED, object, nullptr);
    }
    return object;
}

void ToggleNegation(PortObject* object) {
    for (PtrListNode* node = object->item_list->head; node != nullptr; node = node->next) {
        auto* item = static_cast<PortObjectItem*>(node->data);
        item->negated = !item->negated;
    }
}

}  // namespace

void PortParseInit(PortParseState* state, const char* text, PortVarTable* table) {
    memset(state, 0, sizeof *state);
    state->cursor = text;
    state->remaining = text == nullptr ? 0 : static_cast<int>(strlen(text));
    state->table = table;
}

char PortParseNextChar(PortParseState* state) {
    while (state->remaining > 0 && IsSeparator(*state->cursor)) {
        Consume(state);
    }
    return Consume(state);
}

unsigned PortParsePortNumber(PortParseState* state) {
    while (state->remaining > 0 && IsSeparator(*state->cursor)) {
        Consume(state);
    }
    unsigned value = 0;
    int digits = 0;
    for (char c = Peek(state); c != '\0' && !StopsNumber(c); c = Peek(state)) {
        if (!isdigit(static_cast<unsigned char>(c))) {
            state->errflag = POPERR_NOT_A_NUMBER;
            return 0;
        }
        if (++digits > MAX_NUMBER_DIGITS ||
            (value = value * 10 + static_cast<unsigned>(c - '0')) >= PORT_LIMIT) {
            state->errflag = POPERR_BOUNDS;
            return 0;
        }
        Consume(state);
    }
    return value;
}

char* PortParseVarName(PortParseState* state) {
    char c = PortParseNextChar(state);
    if (c == '$') {
        c = Consume(state);
    }
    if (!isalnum(static_cast<unsigned char>(c))) {
        if (c != '\0') {
            PushBack(state);
        }
        return nullptr;
    }
    int length = 0;
    state->token[length++] = c;
    while (length < PORT_PARSE_TOKEN_SIZE && IsNameCharacter(Peek(state))) {
        state->token[length++] = Consume(state);
    }
    state->token[length] = '\0';
    return strdup(state->token);
}

PortObject* PortParseList(PortParseState* state) {
    PortObject* list = PortObjectNew();
    if (list == nullptr) {
        state->errflag = POPERR_MALLOC_FAILED;
        return nullptr;
    }
    int depth = 0;
    bool negate = false;
    for (;;) {
        char c = PortParseNextChar(state);
        if (c == '\0') {
            return depth > 0 ? Fail(state, POPERR_NO_ENDLIST_BRACKET, list, nullptr) : list;
        }
        PortObject* item = nullptr;
        if (c == '!') {
            negate = true;  // repeated "!" do not toggle back
            continue;
        } else if (c == ']') {
            if (--depth < 0) {
                return Fail(state, POPERR_EXTRA_BRACKET, list, nullptr);
            }
            continue;
        } else if (c == '$') {
            item = ParseVariable(state);
        } else if (c == '[') {
            item = ParseBracketed(state);
            ++depth;
        } else {
            PushBack(state);
            item = ParsePortOrRange(state);
        }
        if (item == nullptr) {
            return Fail(state, state->errflag, list, nullptr);
        }
        if (negate) {
            ToggleNegation(item);
            negate = false;
        }
        int error = 0;
        if (PortObjectMergeItems(list, item, &error) != 0) {
            return Fail(state, error != 0 ? error : POPERR_MALLOC_FAILED, list, item);
        }
        PortObjectDelete(item);
    }
}

PortObject* PortObjectFromText(PortVarTable* table, PortParseState* state, const char* name,
                               const char* text, int name_from_text) {
    PortParseInit(state, text, table);
    PortObject* object = PortObjectNew();
    if (object == nullptr) {
        state->errflag = POPERR_MALLOC_FAILED;
        return nullptr;
    }
    if (name_from_text) {
        char* read = PortParseVarName(state);
        if (read == nullptr) {
            return Fail(state, POPERR_NO_NAME, object, nullptr);
        }
        object->name = read;
    } else if (PortObjectRename(object, name != nullptr ? name : "noname") != 0) {
        return Fail(state, POPERR_MALLOC_FAILED, object, nullptr);
    }
    PortObject* parsed = PortParseList(state);
    if (parsed == nullptr) {
        PortObjectDelete(object);
        return nullptr;
    }
    if (PortObjectCanonicalize(parsed) < 0) {
        return Fail(state, POPERR_MALLOC_FAILED, object, parsed);
    }
    int error = 0;
    if (PortObjectMergeItems(object, parsed, &error) != 0) {
        return Fail(state, error != 0 ? error : POPERR_MALLOC_FAILED, object, parsed);
    }
    PortObjectDelete(parsed);
    return object;
}

const char* PortParseErrorText(const PortParseState* state) {
    int code = state == nullptr ? 0 : state->errflag;
    return code > 0 && code < ERROR_COUNT ? ERROR_TEXTS[code] : ERROR_TEXTS[0];
}

PortVarTable* PortVarTableNew() {
    PortVarTable* table = kvghash_new(VAR_TABLE_ROWS, 0, 0, DeletePortObject);
    if (table == nullptr) {
        return nullptr;
    }
    PortObject* any = PortObjectNew();
    if (any == nullptr || PortObjectInsertAny(any) != 0 || PortVarTableAdd(table, any) != 0) {
        PortObjectDelete(any);
        kvghash_delete(table);
        return nullptr;
    }
    return table;
}

int PortVarTableAdd(PortVarTable* table, PortObject* object) {
    if (table == nullptr || object == nullptr || object->name == nullptr) {
        return -1;
    }
    int result = kvghash_add(table, object->name, object);
    return result == 0 ? 0 : result == 1 ? 1 : -1;
}

PortObject* PortVarTableLookup(PortVarTable* table, const char* name) {
    if (table == nullptr || name == nullptr) {
        return nullptr;
    }
    return static_cast<PortObject*>(kvghash_find(table, name));
}

int PortVarTableDelete(PortVarTable* table) {
    kvghash_delete(table);
    return 0;
}
