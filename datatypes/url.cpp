/*
 * Handles url! values as strings whose "%" escapes are decoded into characters on load and written
 * back as escapes on mold. make and to assemble a URL from a block's values. A path step adds a
 * segment with one slash between. open, read and write either send http URLs to the request_http
 * hook or pass the call to a port made from the URL through parse_url. Both hooks start null and
 * are set elsewhere; every call through them first fires not_done while they are still null. init
 * takes the remaining string actions from string!.
 */
#include "datatypes/url.h"

#include <algorithm>
#include <climits>
#include <string>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "runtime/collector.h"
#include "runtime/fire.h"
#include "runtime/stack.h"

namespace url {

// Called for http read and write with the method word, URL, optional headers and body, and the
// refinement flags. A none result is reported as no_connect.
HttpRequest request_http = nullptr;
UrlParser parse_url = nullptr;

// Characters that may stand unescaped in a URL: ASCII letters, digits and the listed punctuation.
// Anything at or above 128 never stands.
bool plain_q(uint32_t c) {
    if (c >= 128) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!': case '#': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
        case '-': case '.': case '/': case ':': case '=': case '?': case '@': case '_': case '~': return true;
        default: return false;
    }
}

// The stricter set for kStrict: only letters, digits and "-", ".", "_", "~".
bool strict_plain_q(uint32_t c) {
    if (c >= 128) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c == '-' || c == '.' || c == '_' || c == '~';
}

static int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte of a "%" triplet at p, or -1.
static int triplet(const uint8_t* p, const uint8_t* end) {
    // At least three bytes must remain and the first must be "%". Hex digits are read in either
    // case, so "%4a" and "%4A" both give 74.
    if (end - p < 3 || p[0] != '%') return -1;
    int h = hex_value(p[1]), l = hex_value(p[2]);
    return h < 0 || l < 0 ? -1 : h * 16 + l;
}

// The UTF-8 sequence length a lead byte announces. ASCII and continuation bytes (80-BF) give 0,
// and are then taken as one-byte characters on their own.
static int lead_size(int b) {
    if ((b & 0xF0) == 0xF0) return 4;
    if ((b & 0xE0) == 0xE0) return 3;
    if ((b & 0xC0) == 0xC0) return 2;
    return 0;
}

// One UTF-8 character of n bytes; -1 when they do not form one. Surrogate codepoints are taken:
// strings may hold them and mold writes them as three escaped bytes, which must load back.
static int32_t decode_sequence(const uint8_t* b, int n) {
    static const uint32_t lead_mask[5] = {0, 0, 0x1F, 0x0F, 0x07};
    static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    // F8-FF begin no sequence: their low bits would pass for a codepoint below 0x110000.
    if (b[0] >= 0xF8) return -1;
    // For a two-byte sequence, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    uint32_t cp = b[0] & lead_mask[n];
    for (int k = 1; k < n; k++) {
        if ((b[k] & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (b[k] & 0x3F);
    }
    // The minimum rejects overlong forms, such as C0 80 for a zero.
    if (cp < minimum[n] || cp > 0x10FFFF) return -1;
    return static_cast<int32_t>(cp);
}

// Decodes escapes into dest. A triplet for a byte below 0x80, or for a lone continuation byte, is
// appended as the character of that value, so "%20" gives a space. A lead byte collects the
// further triplets it announces, so "%C3%A9" gives U+00E9. When a sequence is incomplete or
// invalid, decoding falls to the raw path. That path copies the "%" alone, and the digits after it
// are then read as plain text.
void decode(const uint8_t* bytes, size_t n, Node dest) {
    const uint8_t* p = bytes;
    const uint8_t* end = bytes + n;
    while (p < end) {
        int b = triplet(p, end);
        if (b >= 0) {
            int size = lead_size(b);
            if (size == 0) {
                string::append_char(dest, static_cast<uint32_t>(b));
                p += 3;
                continue;
            }
            uint8_t seq[4] = {static_cast<uint8_t>(b), 0, 0, 0};
            bool complete = true;
            // Stops at the first position that is not a triplet. The partial sequence is then
            // abandoned.
            for (int k = 1; k < size && complete; k++) {
                int next = triplet(p + 3 * k, end);
                if (next < 0)
                    complete = false;
                else
                    seq[k] = static_cast<uint8_t>(next);
            }
            int32_t cp = complete ? decode_sequence(seq, size) : -1;
            if (cp >= 0) {
                string::append_char(dest, static_cast<uint32_t>(cp));
                p += 3 * size;
                continue;
            }
        }
        // A raw character (a "%" that starts no valid triplet sequence included).
        const uint8_t* q = p + 1;
        while (q < end && (*q & 0xC0) == 0x80 && q - p < 4) q++;
        // Takes the byte at p and up to three following continuation bytes as one raw UTF-8
        // character.
        string::append_utf8(dest, reinterpret_cast<const char*>(p), size_t(q - p));
        p = q;
    }
}

// Despite the name, this reads a whole "%" triplet. out is written only when the triplet is valid.
bool decode_hex_pair(const uint8_t* p, const uint8_t* end, uint8_t* out) {
    int b = triplet(p, end);
    if (b < 0) return false;
    *out = static_cast<uint8_t>(b);
    return true;
}

// The node gets at least one unit even for empty input. The url! cell is pushed on the stack
// before decode fills the node.
Cell* load(const uint8_t* bytes, size_t n) {
    Node node = string::make_node(static_cast<int32_t>(n > 0 ? n : 1), 1);
    Cell* c = string::make_at(stack::push_cell(), node, 0, TYPE_URL);
    decode(bytes, n, node);
    return c;
}

Cell* push(const Cell* value) { return stack::push(value); }

// ---- Encoding ----

// Mold's own table: the URL table less the parentheses. The lexer ends a url! literal at "(" or
// ")", so left as they are they would cut the URL in two when the molded text is loaded again.
static constexpr int kMold = 253;

// kMold answers like plain_q except for the parentheses, and kStrict uses the reserved-free set.
static bool stands_q(int selector, uint8_t b) {
    if (selector == kStrict) return strict_plain_q(b);
    if (selector == kMold && (b == '(' || b == ')')) return false;
    return plain_q(b);
}

const char* encode_char(int selector, const uint8_t* byte, int* count) {
    // One shared static buffer serves every escaped byte, so each result must be copied before the
    // next call, as encoded does.
    static char triple[4] = "%00";
    // A character that stands is answered as a pointer to the input byte itself. Otherwise the
    // byte is escaped with uppercase hex: a space becomes "%20", and the UTF-8 bytes C3 A9 become
    // "%C3%A9".
    if (stands_q(selector, *byte)) {
        *count = 1;
        return reinterpret_cast<const char*>(byte);
    }
    static const char digits[] = "0123456789ABCDEF";
    triple[1] = digits[*byte >> 4];
    triple[2] = digits[*byte & 15];
    *count = 3;
    return triple;
}

// The encoded text of UTF-8 bytes; with a budget (not negative), encoding stops once that many
// characters are out.
static std::string encoded(const std::string& text, int selector, int64_t budget) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // The budget is checked before each byte, so the output can pass it by up to two
        // characters. With budget 4, "a b" gives "a%20".
        if (budget >= 0 && int64_t(out.size()) >= budget) break;
        int n;
        const char* p = encode_char(selector, reinterpret_cast<const uint8_t*>(&ch), &n);
        out.append(p, size_t(n));
    }
    return out;
}

void encode(const Cell* text, Node dest, int selector) {
    std::string out = encoded(string::to_utf8(text), selector, -1);
    string::concatenate_literal_n(dest, out.data(), out.size());
}

// With part, the budget is the limit, taken as 0 when negative. The answer is the limit less the
// characters written, clamped so it cannot wrap below INT_MIN.
int mold(const Cell* value, Node buffer, bool, bool, bool, const Cell* part, int limit, int) {
    std::string out = encoded(string::to_utf8(value), kMold, part ? std::max(limit, 0) : -1);
    string::concatenate_literal_n(buffer, out.data(), out.size());
    return static_cast<int>(std::max<int64_t>(int64_t(limit) - int64_t(out.size()), INT_MIN));
}

// ---- make and to ----

static void form_into(const Cell* value, Node buffer) {
    // The value is copied into a rooted local before the generic form action writes it into
    // buffer.
    Cell v = *value;
    collector::Root keep(&v);
    actions::form(&v, buffer, nullptr, INT_MAX);
}

// scheme://host[:port][/path/parts#fragment] from the values of a block.
static Cell* build(Cell* proto, Cell* spec_in) {
    Cell spec = *spec_in;
    collector::Root keep_spec(&spec);
    int32_t n = block::rs_length_q(&spec);
    if (n == 0) {
        Cell t;
        datatype::make_at(&t, TYPE_URL);
        fire(err::script::bad_to_arg, &t, &spec);
    }
    Cell result;
    string::rs_make_at(&result, 16);
    collector::Root keep_result(&result);
    Node buf = result.node();
    auto item = [&](int32_t k) { return block::rs_head(&spec)[k]; };
    Cell v = item(0);
    form_into(&v, buf);
    string::concatenate_literal_n(buf, "://", 3);
    if (n > 1) {
        v = item(1);
        form_into(&v, buf);
    }
    int32_t k = 2;
    // Only an integer third value is read as the port. Otherwise it opens the path.
    if (n > 2 && item(2).type() == TYPE_INTEGER) {
        string::append_char(buf, ':');
        v = item(2);
        form_into(&v, buf);
        k = 3;
    }
    if (k < n) {
        string::append_char(buf, '/');
        for (int32_t first = k; k < n; k++) {
            v = item(k);
            // Path values after the first are joined with "/", except an issue!, which is preceded
            // by "#".
            if (k > first) string::append_char(buf, v.type() == TYPE_ISSUE ? '#' : '/');
            form_into(&v, buf);
        }
    }
    // The result is made as a string and typed url! only once complete.
    result.set_type(TYPE_URL);
    *proto = result;
    return proto;
}

// Blocks and other list types are assembled by build; everything else, and other target types, go
// to the string handlers.
Cell* make(Cell* proto, Cell* spec, int type) {
    if (type == TYPE_URL && types::any_list(spec->type())) return build(proto, spec);
    return string::make(proto, spec, type);
}

Cell* to(Cell* proto, Cell* spec, int type) {
    if (type == TYPE_URL && types::any_list(spec->type())) return build(proto, spec);
    return string::to(proto, spec, type);
}

// ---- Path access ----

Cell* eval_path(PathStep& step, Cell* out) {
    // Paths can only read from a URL; any attempt to set one raises bad_path_set.
    if (step.store) {
        Cell where = step.path ? *step.path : *step.value;
        Cell e = *step.element;
        fire(err::script::bad_path_set, &where, &e);
    }
    Cell parent = *step.value;
    collector::Root keep_parent(&parent);
    int32_t plen = string::rs_length_q(&parent);
    Cell result;
    // The result uses the parent's character unit and has room for the parent plus 16 units. The
    // element is formed first, and the parent's text goes in front of it.
    string::make_at_unit(&result, plen + 16, string::text_unit(memory::nodes[parent.node()]));
    collector::Root keep_result(&result);
    form_into(step.element, result.node());
    bool parent_slash = plen > 0 && string::rs_abs_at(&parent, parent.index() + plen - 1) == '/';
    bool element_slash = string::rs_length_q(&result) > 0 && string::rs_abs_at(&result, 0) == '/';
    if (!parent_slash && !element_slash) string::insert_char(result.node(), 0, '/');
    int32_t take = parent_slash && element_slash ? plen - 1 : plen;
    if (take > 0) string::concatenate(&result, &parent, take, 0, true, string::CONCAT_INSERT);
    // The result takes the parent's own type, not a fixed url!.
    result.set_type(parent.type());
    *out = result;
    return out;
}

// ---- Ports ----

Cell* open_port(Cell* out, const Cell* url_in, bool new_, bool read_, bool write_, bool seek, const Cell* allow,
                bool open_) {
    Cell url = *url_in;
    collector::Root keep_url(&url);
    // Parsing the URL and making a port belong to the environment and the port module.
    if (!parse_url || !datatype::slot(TYPE_PORT, ACT_MAKE)) fire(err::internal::not_done);
    Cell spec;
    set_cell(&spec, TYPE_NONE);
    collector::Root keep_spec(&spec);
    // parse_url must leave an object! in spec. Anything else is reported as an invalid URL.
    parse_url(&spec, &url);
    if (spec.type() != TYPE_OBJECT) fire(err::script::invalid_arg, &url);
    Cell port;
    datatype::make_at(&port, TYPE_PORT);
    collector::Root keep_port(&port);
    actions::make(&port, &spec);
    if (open_) {
        Cell access;
        if (allow)
            access = *allow;
        else
            set_cell(&access, TYPE_NONE);
        collector::Root keep_access(&access);
        const Cell* args[2] = {&port, &access};
        // Each refinement slot holds -1 when absent and an argument index when present. allow's
        // value is at index 1 of args, after the port.
        int32_t refs[5] = {new_ ? 0 : -1, read_ ? 0 : -1, write_ ? 0 : -1, seek ? 0 : -1, allow ? 1 : -1};
        // The caller gets the port, whatever the actor's open answers.
        Cell answer;
        set_cell(&answer, TYPE_NONE);
        collector::Root keep_answer(&answer);
        actions::call(&answer, ACT_OPEN, args, 2, refs);
    }
    *out = port;
    return out;
}

// Runs a port action with the frame's arguments, the port taking the place of the URL.
static void on_port(int action, int nargs, const int32_t* refs, bool seek) {
    Cell* args = stack::arguments;
    Cell port;
    set_cell(&port, TYPE_NONE);
    collector::Root keep(&port);
    // The port is made but not opened, and it then stands in for the URL as the first argument of
    // the action.
    open_port(&port, args, false, false, false, seek, nullptr, false);
    const Cell* list[8];
    list[0] = &port;
    // Arguments after the first are passed on as they are. The action's result lands in the URL's
    // stack slot.
    for (int i = 1; i < nargs; i++) list[i] = args + i;
    actions::call(args, action, list, nargs, refs);
    stack::keep();
}

// Whether the URL's text from its head begins with "http" (the secure form too), in either case:
// a scheme is case-insensitive, and no port scheme would take HTTP:// in the service's place.
static bool http_q(const Cell* value) {
    static const char prefix[] = "http";
    if (string::rs_length_q(value) < 4) return false;
    // Reading starts at the URL's position, taken as 0 when negative.
    int32_t head = value->index() > 0 ? value->index() : 0;
    for (int32_t i = 0; i < 4; i++) {
        uint32_t c = string::rs_abs_at(value, head + i);
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c != static_cast<unsigned char>(prefix[i])) return false;
    }
    return true;
}

static void no_connect(const Cell* url) {
    Cell u = *url;
    fire(err::access::no_connect, &u);
}

// Replaces the URL argument with a port, opened with the refinements given.
void open(const int32_t* refs) {
    Cell* args = stack::arguments;
    open_port(args, args, refs[0] >= 0, refs[1] >= 0, refs[2] >= 0, refs[3] >= 0, refs[4] >= 0 ? args + refs[4] : nullptr,
              true);
    stack::keep();
}

// Non-http URLs are read through a port, with the seek flag taken from refs[1].
void read(const int32_t* refs) {
    Cell* args = stack::arguments;
    if (!http_q(args)) return on_port(ACT_READ, 4, refs, refs[1] >= 0);
    // The first, second and sixth refinements are not available for http, and neither is a missing
    // request hook.
    if (refs[0] >= 0 || refs[1] >= 0 || refs[5] >= 0) fire(err::internal::not_done);
    if (!request_http) fire(err::internal::not_done);
    Cell method;
    word::load(&method, "get");
    Cell result;
    set_cell(&result, TYPE_NONE);
    collector::Root keep(&result);
    request_http(&result, &method, args, nullptr, nullptr, refs[2] >= 0, refs[3] >= 0, refs[4] >= 0);
    if (result.type() == TYPE_NONE) no_connect(args);
    *args = result;
    stack::keep();
}

// Non-http URLs are written through a port, with the seek flag taken from refs[5].
void write(const int32_t* refs) {
    Cell* args = stack::arguments;
    if (!http_q(args)) return on_port(ACT_WRITE, 6, refs, refs[5] >= 0);
    if (refs[5] >= 0 || refs[6] >= 0 || refs[7] >= 0) fire(err::internal::not_done);
    // The data chooses the method, the headers and the body.
    Cell data = args[1];
    collector::Root keep_data(&data);
    Cell method, headers, body;
    set_cell(&headers, TYPE_NONE);
    set_cell(&body, TYPE_NONE);
    collector::Root keep_headers(&headers);
    collector::Root keep_body(&body);
    bool has_headers = false;
    // A block gives [method headers body]. The method must be a word and the headers a block. An
    // empty block means a get, with the empty block as the body.
    if (data.type() == TYPE_BLOCK) {
        int32_t n = block::rs_length_q(&data);
        if (n == 0) {
            word::load(&method, "get");
            body = data;
        } else {
            method = block::rs_head(&data)[0];
            if (method.type() != TYPE_WORD) fire(err::script::invalid_arg, &method);
            if (n > 1) {
                headers = block::rs_head(&data)[1];
                if (headers.type() != TYPE_BLOCK) fire(err::script::invalid_arg, &headers);
                has_headers = true;
            }
            if (n > 2) body = block::rs_head(&data)[2];
        }
    } else {
        // Data that is not a block is posted as the body.
        word::load(&method, "post");
        body = data;
    }
    uint8_t bt = body.type();
    // A none body is passed on as no body at all.
    if (bt != TYPE_NONE && bt != TYPE_BLOCK && bt != TYPE_STRING && bt != TYPE_BINARY) fire(err::script::invalid_arg, &body);
    if (!request_http) fire(err::internal::not_done);
    Cell result;
    set_cell(&result, TYPE_NONE);
    collector::Root keep(&result);
    request_http(&result, &method, args, has_headers ? &headers : nullptr, bt == TYPE_NONE ? nullptr : &body,
                 refs[0] >= 0, refs[1] >= 0, refs[2] >= 0);
    if (result.type() == TYPE_NONE) no_connect(args);
    *args = result;
    stack::keep();
}

// Except for the handlers set below, url! uses string!'s handlers for these actions.
void init() {
    datatype::Row row;
    row.inherit({ACT_FORM, ACT_COMPARE, ACT_APPEND, ACT_AT, ACT_BACK, ACT_CHANGE, ACT_CLEAR, ACT_COPY, ACT_FIND,
                 ACT_HEAD, ACT_HEAD_Q, ACT_INDEX_Q, ACT_INSERT, ACT_LENGTH_Q, ACT_MOVE, ACT_NEXT, ACT_PICK, ACT_POKE,
                 ACT_REMOVE, ACT_REVERSE, ACT_SELECT, ACT_SKIP, ACT_SWAP, ACT_TAIL, ACT_TAIL_Q, ACT_TAKE, ACT_MODIFY});
    row.set(ACT_MAKE, make)
        .set(ACT_TO, to)
        .set(ACT_MOLD, mold)
        .set(ACT_EVAL_PATH, eval_path)
        .set(ACT_OPEN, open)
        .set(ACT_READ, read)
        .set(ACT_WRITE, write);
    datatype::register_row(TYPE_URL, TYPE_STRING, "url!", row);
}

}  // namespace url
