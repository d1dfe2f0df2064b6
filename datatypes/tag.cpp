/*
 * Registers tag! as a string! child whose form and mold wrap the string's text in angle brackets,
 * taking string's text actions and inheriting path evaluation.
 */
#include "datatypes/tag.h"

#include <climits>

#include "datatypes/datatype.h"
#include "datatypes/string.h"

namespace tag {

int form(const Cell* value, Node buffer, const Cell* part, int limit) {
    string::append_char(buffer, '<');
    // Each bracket spends one unit of limit; INT_MIN is passed through unchanged.
    limit = string::form(value, buffer, part, limit == INT_MIN ? limit : limit - 1);
    string::append_char(buffer, '>');
    return limit == INT_MIN ? limit : limit - 1;
}

int mold(const Cell* value, Node buffer, bool, bool, bool, const Cell* part, int limit, int) {
    return form(value, buffer, part, limit);
}

void init() {
    datatype::Row row;
    string::inherit_text_actions(row);
    row.inherit({ACT_EVAL_PATH});
    row.set(ACT_FORM, form).set(ACT_MOLD, mold);
    datatype::register_row(TYPE_TAG, TYPE_STRING, "tag!", row);
}

}  // namespace tag
