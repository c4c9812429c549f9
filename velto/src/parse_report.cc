// The rule options' fatal and warning reports with the parse position laid
// out as each message has it (see parse_report.h).  The reader's own form,
// "FILE(LINE) message", is ReportParseFatal(format, ...) beside the reader.
#include "parse_report.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

#include "messages_alloc.h"

namespace {

// The text around FILE and LINE: lead FILE between LINE after.
struct PositionForm {
    PositionLayout layout;
    const char* lead;
    const char* between;
    const char* after;
};

// In PositionLayout order (checked below).
constexpr PositionForm kPositionForms[] = {
    {.layout = PositionLayout::kParenColon, .lead = "", .between = "(", .after = "): "},
    {.layout = PositionLayout::kParenSpacedColon, .lead = "", .between = "(", .after = ") : "},
    {.layout = PositionLayout::kSpacedParenColon, .lead = "", .between = " (", .after = "): "},
    {.layout = PositionLayout::kParenArrow, .lead = "", .between = "(", .after = ") => "},
    {.layout = PositionLayout::kWarningSpacedParenArrow,
     .lead = "Warning: ",
     .between = " (",
     .after = ") => "},
    {.layout = PositionLayout::kColons, .lead = "", .between = ":", .after = ": "},
    {.layout = PositionLayout::kLineArrow, .lead = "", .between = " Line ", .after = " => "},
    {.layout = PositionLayout::kLineFirst, .lead = "Line ", .between = " (", .after = "): "},
    {.layout = PositionLayout::kMarkedLineFirst,
     .lead = "[!] Line ",
     .between = " (",
     .after = "): "},
    {.layout = PositionLayout::kIndentedLineFirst,
     .lead = " Line ",
     .between = " (",
     .after = "): "},
};

constexpr bool FormsInLayoutOrder() {
    for (size_t i = 0; i < sizeof kPositionForms / sizeof kPositionForms[0]; i++) {
        if (static_cast<size_t>(kPositionForms[i].layout) != i) {
            return false;
        }
    }
    return true;
}
static_assert(FormsInLayoutOrder());

// An information message is not cut by ReportInfo: room for a whole path
// besides the message.
constexpr size_t kInfoSize = REPORT_BUFFER_SIZE + PATH_MAX;

// The position and message into `out` (`size` bytes), cut as one formatted
// text of that size would be.
void ComposePositioned(char* out, size_t size, PositionLayout layout, const char* format,
                       va_list ap) {
    const PositionForm& form = kPositionForms[static_cast<size_t>(layout)];
    int used = snprintf(out, size, "%s%s%s%d%s", form.lead,
                        parse_file_name != nullptr ? parse_file_name : "", form.between,
                        parse_file_line, form.after);
    if (used >= 0 && static_cast<size_t>(used) < size - 1) {
        vsnprintf(out + used, size - static_cast<size_t>(used), format, ap);
    }
}

}  // namespace

void ReportParseFatal(PositionLayout layout, const char* format, ...) {
    char message[REPORT_BUFFER_SIZE];
    va_list ap;
    va_start(ap, format);
    ComposePositioned(message, sizeof message, layout, format, ap);
    va_end(ap);
    ReportFatal("%s", message);
}

void ReportParseInfo(PositionLayout layout, const char* format, ...) {
    char message[kInfoSize];
    va_list ap;
    va_start(ap, format);
    ComposePositioned(message, sizeof message, layout, format, ap);
    va_end(ap);
    ReportInfo("%s", message);
}
