// Variables: expansion forms and limits, definitions and their ids, port
// variables, kind clashes, -S variables and interface address variables.
#include <gtest/gtest.h>

#include <string>

#include "parser_fixture.h"

namespace {

using parser_test::FatalOutput;
using parser_test::ParserTest;

class Variables : public ParserTest {
  protected:
    void SetUp() override {
        ParserTest::SetUp();
        Parse(
            "var HOME_NET 10.0.0.0/8\n"
            "var EMPTYISH x\n"
            "portvar HTTP_PORTS [80,8080]\n");
        Enter(parsed);
        parse_file_name = "main.conf";
        parse_file_line = 7;
    }
    void TearDown() override {
        parse_file_name = nullptr;
        Leave();
        ParserTest::TearDown();
    }
    std::string Expand(const std::string& text) {
        return SubstituteVariables(parsed, text.c_str());
    }
};

TEST_F(Variables, ExpansionForms) {
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {
        {"$HOME_NET", "10.0.0.0/8"},
        {"$(HOME_NET)", "10.0.0.0/8"},
        {"[$HOME_NET,1.2.3.4]", "[10.0.0.0/8,1.2.3.4]"},
        {"$home_net!", "10.0.0.0/8!"},
        {"\"$HOME_NET\" $HOME_NET", "\"$HOME_NET\" 10.0.0.0/8"},
        {"$(UNDEFINED:-1.2.3.4)", "1.2.3.4"},
        {"$(HOME_NET:-1.2.3.4)", "10.0.0.0/8"},
        {"$(HOME_NET:xignored)", "10.0.0.0/8"},
        {"$HTTP_PORTS", "HTTP_PORTS"},
        {"no reference", "no reference"},
        {"$(HOME_NET", "10.0.0.0/8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Expand(c.text), c.expected);
    }
}

TEST_F(Variables, ReferenceNamesStopAt127Characters) {
    std::string name(127, 'N');
    DefineVariable(parsed, name.c_str(), "long");
    EXPECT_EQ(Expand("$" + name), "long");  // ends the text: still a reference
    // One character more and the '$' is copied as it is.
    EXPECT_EQ(Expand("$" + name + "N"), "$" + name + "N");
    EXPECT_EQ(Expand("$(" + name + ")"), "$(" + name + ")");
}

TEST_F(Variables, AnExpansionLongerThanItsBufferIsFatalNotCut) {
    std::string half(32767, 'z');
    DefineVariable(parsed, "HALF", half.c_str());
    EXPECT_EQ(Expand("$HALF$HALF").size(), 65534u);
    EXPECT_EXIT(Expand("$HALF$HALF!"), testing::ExitedWithCode(1),
                FatalOutput("main.conf(7) Variable expansion greater than or equal to 65535 "
                            "characters which is more than the parser is willing to handle.\n"));
    EXPECT_EXIT(Expand("x$HALF$HALF"), testing::ExitedWithCode(1), "Variable expansion greater");
}

TEST_F(Variables, UndefinedReferencesAreFatal) {
    struct Case {
        const char* text;
        std::string output;
    } cases[] = {
        {"$NOPE", FatalOutput("main.conf(7) Undefined variable name: NOPE.\n")},
        {"trailing $", FatalOutput("main.conf(7) Undefined variable name: .\n")},
        {"$-x", FatalOutput("main.conf(7) Undefined variable name: .\n")},
        {"$(UNDEFINED:-)", FatalOutput("main.conf(7) Undefined variable name: UNDEFINED.\n")},
        {"$(UNDEFINED:?no home)", "^main\\.conf\\(7\\): ERROR: no home\nFatal Error"},
        {"$(UNDEFINED:?)",
         "^main\\.conf\\(7\\): ERROR: Undefined variable \"UNDEFINED\"\\.\nFatal Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EXIT(Expand(c.text), testing::ExitedWithCode(1), c.output);
    }
}

TEST_F(Variables, SharedIdsLastOnlyWhileBothValuesStand) {
    VarEntry* a = DefineVariable(parsed, "A", "1.1.1.1");
    VarEntry* b = DefineVariable(parsed, "B", "$A");
    EXPECT_STREQ(b->value, "1.1.1.1");
    EXPECT_EQ(a->id, b->id);
    DefineVariable(parsed, "A", "2.2.2.2");
    EXPECT_NE(a->id, b->id);
    VarEntry* c = DefineVariable(parsed, "C", "$B");
    EXPECT_EQ(c->id, b->id);
    DefineVariable(parsed, "C", "3.3.3.3");
    EXPECT_NE(c->id, b->id);
    // Ids are never 0 and a plain redefinition never lands on another's id.
    VarEntry* d = DefineVariable(parsed, "D", "4.4.4.4");
    uint32_t before = d->id;
    DefineVariable(parsed, "d", "5.5.5.5");
    EXPECT_NE(d->id, before);
    EXPECT_NE(d->id, 0u);
    EXPECT_STREQ(d->name, "D");
    EXPECT_STREQ(d->value, "5.5.5.5");
}

TEST_F(Variables, PortNamesMakePortVariables) {
    DefineVariableByName(parsed, "SSH_PORTS", "22");
    DefineVariableByName(parsed, "X_PORTX", "23");
    EXPECT_EQ(FindVariable(parsed, "SSH_PORTS"), nullptr);
    EXPECT_EQ(Expand("$X_PORTX"), "X_PORTX");
    DefinePortVar(parsed, "ANY_PORTS", "[80,any]");
    EXPECT_EXIT(DefinePortVar(parsed, "BAD_PORTS", "!any"), testing::ExitedWithCode(1),
                FatalOutput("main.conf(7) Illegal use of negation and 'any': !any.\n"));
}

TEST_F(Variables, KindsNeverClash) {
    DefinePortVar(parsed, "WEB", "80");
    EXPECT_EXIT(DefineVariable(parsed, "WEB", "1"), testing::ExitedWithCode(1),
                FatalOutput("main.conf(7) Can not redefine variable name WEB to be of type "
                            "'var'. Use a different name.\n"));
    EXPECT_EXIT(DefinePortVar(parsed, "HOME_NET", "80"), testing::ExitedWithCode(1),
                FatalOutput("main.conf(7) Can not redefine variable name HOME_NET to be of type "
                            "'portvar'. Use a different name.\n"));
    EXPECT_EXIT(DefineVariable(parsed, "X", nullptr), testing::ExitedWithCode(1),
                FatalOutput("main.conf(7) Bad value in variable definition!  Make sure you don't "
                            "have a \"$\" in the var name.\n"));
}

TEST_F(Variables, BadVariableLinesInAFile) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"var LONELY\n", "(1) Missing argument to LONELY"},
        {"var A b c\n", "(1) Missing argument to A"},
        {"portvar P\n", "(1) Missing argument to P"},
        {"var A $B\n", "(1) Undefined variable name: B."},
        {"portvar P 80\nvar P 1\n",
         "(2) Can not redefine variable name P to be of type 'var'. Use a different name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EXIT(Parse(c.text), testing::ExitedWithCode(1),
                    "^ERROR: " + parser_test::Escaped(Main() + c.message));
    }
}

TEST_F(Variables, CommandLineVariablesWinOverTheFile) {
    auto* var = static_cast<CommandLineVar*>(ZeroAlloc(sizeof(CommandLineVar)));
    var->name = DupStringOrDie("HOME_NET");
    var->value = DupStringOrDie("192.168.0.0/16");
    var->text = DupStringOrDie("HOME_NET 192.168.0.0/16");
    command_line_vars = var;
    Leave();
    FreeParsedConfig(parsed);
    VeltoConfigFree(parsed);
    Write("pol.conf", "var home_net 172.16.0.0/12\n");
    Parse("var HOME_NET 10.0.0.0/8\nconfig binding: pol.conf net 10.9.0.0/16\n");
    for (uint32_t policy = 0; policy < 2; policy++) {
        Enter(parsed, policy);
        EXPECT_STREQ(LookupVarValue("HOME_NET"), "192.168.0.0/16");
    }
    Enter(parsed, 0);
}

TEST_F(Variables, InterfaceAddressVariables) {
    const uint8_t address[] = {192, 0, 2, 0};
    const uint8_t netmask[] = {255, 255, 255, 0};
    const uint8_t zero[] = {0, 0, 0, 0};
    DefineInterfaceAddressVar(parsed, "eth9", address, netmask);
    DefineInterfaceAddressVar(parsed, "eth8", zero, netmask);
    EXPECT_EQ(Expand("$eth9_ADDRESS"), "192.0.2.0/255.255.255.0");
    EXPECT_EQ(FindVariable(parsed, "eth8_ADDRESS"), nullptr);
}

}  // namespace
