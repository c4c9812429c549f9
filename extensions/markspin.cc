// markspin: a Guile extension that adds `xml-tokenize`, which reads an XML
// document from an input port with Expat and returns its tokens as a list
// running from the last token to the first.
//
// Guile loads the library and calls scm_init_markspin; nothing else is
// exported.  Expat always reports UTF-8, so every symbol and string is made
// from UTF-8 whatever the locale.  Guile's throws unwind by longjmp, so the
// frames below hold no C++ objects with destructors.

#include <expat.h>
#include <libguile.h>

#include <cstdio>

#define MARKSPIN_EXPORT extern "C" __attribute__((visibility("default")))

MARKSPIN_EXPORT SCM scm_xml_tokenize(SCM port);
MARKSPIN_EXPORT void scm_init_markspin(void);

namespace {

// Bytes asked of the port per read; each read is handed to Expat as one
// non-final piece.
constexpr std::size_t kReadSize = 8191;
constexpr std::size_t kMessageSize = 512;

// The parser's user data: the result list, which lives in a local variable of
// scm_xml_tokenize so that the collector always sees it on the stack.
SCM* token_list(void* user_data) {
    return static_cast<SCM*>(user_data);
}

void push_token(void* user_data, SCM token) {
    SCM* tokens = token_list(user_data);
    *tokens = scm_cons(token, *tokens);
}

void xml_tokenize_push_text(void* user_data, const XML_Char* text, int length) {
    push_token(user_data, scm_from_utf8_stringn(text, length));
}

void xml_tokenize_on_text(void* user_data, const XML_Char* text, int length) {
    xml_tokenize_push_text(user_data, text, length);
}

// (Vk Ak ... V1 A1 N): the element name last, the last attribute first.
void xml_tokenize_on_start_element(void* user_data, const XML_Char* name,
                                   const XML_Char** attributes) {
    SCM token = scm_list_1(scm_from_utf8_symbol(name));
    for (const XML_Char** pair = attributes; pair[0] != nullptr; pair += 2) {
        token = scm_cons(scm_from_utf8_symbol(pair[0]), token);
        token = scm_cons(scm_from_utf8_string(pair[1]), token);
    }
    push_token(user_data, token);
}

void xml_tokenize_on_end_element(void* user_data, const XML_Char* name) {
    push_token(user_data, scm_list_2(scm_from_utf8_symbol(name), scm_from_utf8_symbol("/")));
}

// Pushes the three tokens (opener), "text", (opener /).
void push_bracketed(void* user_data, const char* opener, const XML_Char* text) {
    SCM symbol = scm_from_utf8_symbol(opener);
    push_token(user_data, scm_list_1(symbol));
    push_token(user_data, scm_from_utf8_string(text));
    push_token(user_data, scm_list_2(symbol, scm_from_utf8_symbol("/")));
}

void xml_tokenize_on_comment(void* user_data, const XML_Char* text) {
    push_bracketed(user_data, "!--", text);
}

void xml_tokenize_on_skipped_entity(void* user_data, const XML_Char* name, int is_parameter) {
    push_bracketed(user_data, "&", name);
}

void xml_tokenize_on_doctype_start(void* user_data, const XML_Char* name, const XML_Char* system_id,
                                   const XML_Char* public_id, int has_internal_subset) {}

void xml_tokenize_on_doctype_end(void* user_data) {}

void free_parser(void* parser) {
    XML_ParserFree(static_cast<XML_Parser>(parser));
}

void install_handlers(XML_Parser parser, SCM* tokens) {
    XML_SetElementHandler(parser, xml_tokenize_on_start_element, xml_tokenize_on_end_element);
    XML_SetCommentHandler(parser, xml_tokenize_on_comment);
    XML_SetCharacterDataHandler(parser, xml_tokenize_on_text);
    XML_SetDoctypeDeclHandler(parser, xml_tokenize_on_doctype_start, xml_tokenize_on_doctype_end);
    XML_SetSkippedEntityHandler(parser, xml_tokenize_on_skipped_entity);
    // The non-expanding default handler: entity references are not expanded
    // and everything without a handler of its own arrives as text.
    XML_SetDefaultHandler(parser, xml_tokenize_push_text);
    XML_SetUserData(parser, tokens);
}

// Raises xml-error for the piece the parser refused; does not return.
[[noreturn]] void throw_parse_error(XML_Parser parser) {
    const XML_LChar* reason = XML_ErrorString(XML_GetErrorCode(parser));
    char message[kMessageSize];
    int length = std::snprintf(message, sizeof message, "Parse error at line %lu:%s",
                               static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                               reason != nullptr ? reason : "unknown error");
    SCM args = length < 0 ? SCM_EOL : scm_list_1(scm_from_utf8_string(message));
    scm_throw(scm_from_utf8_symbol("xml-error"), args);
    __builtin_unreachable();
}

}  // namespace

// (xml-tokenize port) -> token list.  A non-port argument raises Guile's
// wrong-type error; a document Expat refuses raises xml-error and drops the
// tokens gathered so far; an unfinished document returns its tokens.  Returns
// #f when the parser cannot be created.  The parser is freed on every exit,
// normal or not.
SCM scm_xml_tokenize(SCM port) {
    if (scm_is_false(scm_input_port_p(port))) {
        scm_wrong_type_arg("scm_xml_tokenize", 1, port);
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        std::fputs("Couldn't allocate memory for parser\n", stderr);
        return SCM_BOOL_F;
    }
    SCM tokens = SCM_EOL;
    scm_dynwind_begin(static_cast<scm_t_dynwind_flags>(0));
    scm_dynwind_unwind_handler(free_parser, parser, SCM_F_WIND_EXPLICITLY);
    install_handlers(parser, &tokens);
    char buffer[kReadSize];
    std::size_t count;
    while ((count = scm_c_read(port, buffer, sizeof buffer)) > 0) {
        if (XML_Parse(parser, buffer, static_cast<int>(count), XML_FALSE) == XML_STATUS_ERROR) {
            throw_parse_error(parser);
        }
    }
    // The end of the document is announced but its verdict not examined, so
    // that an unfinished document still returns the tokens read.
    XML_Parse(parser, nullptr, 0, XML_TRUE);
    scm_dynwind_end();
    scm_remember_upto_here_1(tokens);
    return tokens;
}

void scm_init_markspin(void) {
    scm_c_define_gsubr("xml-tokenize", 1, 0, 0, reinterpret_cast<scm_t_subr>(scm_xml_tokenize));
}
