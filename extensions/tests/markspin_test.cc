// markspin: xml-tokenize run inside the real guile program.  A table of small
// documents with the token lists Expat's reports give, the errors it raises,
// UTF-8 under a non-UTF-8 locale, and a document of many reads parsed while
// the collector runs.

#include "run_program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using tools_test::ProgramResult;
using tools_test::run_program;
using tools_test::TempDir;

const std::string kGuile = GUILE_PATH;
const std::string kLibrary = MARKSPIN_PATH;

// Runs `program` in guile after loading the extension, in a home and cache of
// its own so that nothing outside the test's directory is read or written.
ProgramResult run_guile(const std::string& program, const std::string& locale = "C.UTF-8") {
    TempDir home;
    std::string script = "(load-extension \"" + kLibrary + "\" \"scm_init_markspin\") " + program;
    return run_program({kGuile, "-c", script}, {},
                       {"GUILE_AUTO_COMPILE=0", "LC_ALL=" + locale, "HOME=" + home.path().string(),
                        "XDG_CACHE_HOME=" + home.path().string()});
}

// The document as a Scheme string literal.
std::string scheme_string(const std::string& text) {
    std::string literal = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            literal += '\\';
        }
        literal += c;
    }
    return literal + "\"";
}

struct TokenCase {
    std::string name;
    std::string document;
    std::string tokens;  // the list as `write` prints it
};

class XmlTokenize : public testing::TestWithParam<TokenCase> {};

TEST_P(XmlTokenize, ReturnsTokensLastFirst) {
    auto result = run_guile("(write (xml-tokenize (open-input-string " +
                            scheme_string(GetParam().document) + ")))");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, XmlTokenize,
    testing::Values(
        TokenCase{"Attributes", "<a x=\"1\" y=\"2\">hi</a>", "((a /) \"hi\" (\"2\" y \"1\" x a))"},
        TokenCase{"Comments", "<a>x<!--in--></a><!-- last -->",
                  "((!-- /) \" last \" (!--) (a /) (!-- /) \"in\" (!--) \"x\" (a))"},
        TokenCase{"EmptyPort", "", "()"},
        TokenCase{"DeclarationAndProcessingInstruction",
                  "<?xml version=\"1.0\"?><a><?pi data?></a>",
                  "((a /) \"<?pi data?>\" (a) \"<?xml version=\\\"1.0\\\"?>\")"},
        TokenCase{"UndeclaredEntityWithExternalDtd", "<!DOCTYPE a SYSTEM \"a.dtd\"><a>&foo;</a>",
                  "((a /) (& /) \"foo\" (&) (a))"},
        // Declared internal entities are skipped too; the subset's declarations
        // arrive as text pieces, and a predefined entity as character data.
        TokenCase{"InternalSubset", "<!DOCTYPE a [<!ENTITY e \"x\">]>\n<a>&e;&amp;</a>",
                  "((a /) \"&\" (& /) \"e\" (&) (a) \"\\n\" \">\" \"\\\"x\\\"\" \" \" \"e\" \" \" "
                  "\"<!ENTITY\")"},
        TokenCase{"DoctypeWithoutSubset", "<!DOCTYPE a>\n<a/>", "((a /) (a) \"\\n\")"},
        TokenCase{"Unclosed", "<a>hi", "(\"hi\" (a))"},
        TokenCase{"CdataMarkersAsText", "<a><![CDATA[x<y]]></a>",
                  "((a /) \"]]>\" \"x<y\" \"<![CDATA[\" (a))"}),
    [](const auto& info) { return info.param.name; });

const std::string kCatchAll =
    "(catch #t (lambda () (xml-tokenize ARG)) (lambda (key . args) (write (cons key args))))";

std::string catching(const std::string& argument) {
    std::string program = kCatchAll;
    return program.replace(program.find("ARG"), 3, argument);
}

TEST(XmlTokenizeErrors, RefusedDocumentRaisesXmlErrorNamingTheLine) {
    struct {
        std::string document;
        std::string raised;
    } cases[] = {
        {"<a></b>", "(xml-error \"Parse error at line 1:mismatched tag\")"},
        {"<a>\n\n</b>", "(xml-error \"Parse error at line 3:mismatched tag\")"},
        {"<a>\n<b x=1/></a>",
         "(xml-error \"Parse error at line 2:not well-formed (invalid token)\")"},
    };
    for (const auto& c : cases) {
        auto result = run_guile(catching("(open-input-string " + scheme_string(c.document) + ")"));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.raised) << c.document;
    }
}

// Each refused document unwinds out of xml-tokenize; a parser left behind
// each time (several KiB apiece) would show as growth of the resident set.
TEST(XmlTokenizeErrors, RefusedDocumentsDoNotLeakTheirParsers) {
    const std::string program = R"scheme(
(use-modules (ice-9 rdelim))
(define (resident-kib)
  (call-with-input-file "/proc/self/status"
    (lambda (port)
      (let loop ((line (read-line port)))
        (cond ((eof-object? line) #f)
              ((string-prefix? "VmRSS:" line) (read (open-input-string (substring line 6))))
              (else (loop (read-line port))))))))
(define (refuse count)
  (do ((i 0 (+ i 1))) ((= i count))
    (catch 'xml-error (lambda () (xml-tokenize (open-input-string "<a><b></a>"))) (lambda _ #f))))
(refuse 2000)
(gc)
(define before (resident-kib))
(refuse 20000)
(gc)
(write (< (- (resident-kib) before) 16384))
)scheme";
    auto result = run_guile(program);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "#t");
}

TEST(XmlTokenizeErrors, NonInputPortIsAWrongTypeArgument) {
    for (const char* argument : {"42", "(current-output-port)"}) {
        auto result = run_guile(catching(argument));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.out, testing::StartsWith(
                                    "(wrong-type-arg \"scm_xml_tokenize\" \"Wrong type argument"))
            << argument;
    }
}

TEST(XmlTokenizeText, Utf8TextWhateverTheLocale) {
    // "<a>café</a>" as UTF-8 bytes, so the Scheme source stays ASCII.
    const std::string program =
        "(use-modules (rnrs io ports)) (write (map char->integer (string->list (cadr "
        "(xml-tokenize (open-bytevector-input-port #vu8(60 97 62 99 97 102 195 169 60 47 97 "
        "62)))))))";
    for (const char* locale : {"C", "C.UTF-8"}) {
        auto result = run_guile(program, locale);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "(99 97 102 233)") << locale;
    }
}

// A few hundred thousand elements read through a port that runs the
// collector every 256 reads: the list must survive the collections whole.
TEST(XmlTokenizeText, LargeDocumentSurvivesCollectionsDuringTheParse) {
    const std::string program = R"scheme(
(use-modules (rnrs bytevectors) (rnrs io ports) (srfi srfi-1))
(define n 200000)
(define (element i)
  (string-append "<e i=\"" (number->string i) "\">t" (number->string i) "</e>"))
(define bytes
  (string->utf8 (string-append "<r>" (string-concatenate (map element (iota n))) "</r>")))
(define position 0)
(define reads 0)
(define collections 0)
(define (read! target start count)
  (let ((k (min count (- (bytevector-length bytes) position))))
    (bytevector-copy! bytes position target start k)
    (set! position (+ position k))
    (set! reads (+ reads 1))
    (when (zero? (modulo reads 256))
      (gc)
      (set! collections (+ collections 1)))
    k))
(define tokens
  (reverse (xml-tokenize (make-custom-binary-input-port "doc" read! #f #f #f))))
;; Walks the tokens in document order; returns the count of well-formed
;; elements, or the index where the stream went wrong.
(define (check)
  (let loop ((ts (cdr tokens)) (i 0))
    (cond
     ((= i n) (if (equal? ts '((r /))) i (list 'bad-end i)))
     ((not (equal? (car ts) (list (number->string i) 'i 'e))) (list 'bad-start i))
     (else
      (let* ((rest (cdr ts))
             (texts (take-while string? rest))
             (after (drop-while string? rest)))
        (if (and (equal? (string-concatenate texts) (string-append "t" (number->string i)))
                 (pair? after) (equal? (car after) '(e /)))
            (loop (cdr after) (+ i 1))
            (list 'bad-text i)))))))
(write (list (equal? (car tokens) '(r))
             (check)
             (count (lambda (t) (not (string? t))) tokens)
             (> collections 8)
             (> reads 100)))
)scheme";
    auto result = run_guile(program);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "(#t 200000 400002 #t #t)");
}

TEST(MarkspinLibrary, ExportsOnlyItsEntryPoints) {
    auto result = run_program({NM_PATH, "-D", "--defined-only", kLibrary + ".so"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, testing::MatchesRegex("[0-9a-f]+ T scm_init_markspin\n"
                                                  "[0-9a-f]+ T scm_xml_tokenize\n"));
}

}  // namespace
