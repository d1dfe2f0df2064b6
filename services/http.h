// HTTP requests: one synchronous exchange over libcurl, and the values made of its answer. The
// transfer works on plain C++ data; request_http builds that data from values and turns the
// answer into a string, lines, a binary or the [status headers body] block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datatypes/cell.h"

namespace simple_io {

// The largest series the memory manager makes: no body longer than this can become a value.
constexpr size_t kMaxBody = 0x7FFFFFF0;

// A response body as it arrives: one block that doubles as it fills but is never made larger
// than its limit, so that a body too long for a value fails at that limit, having held no block
// larger than the limit on the way.
class BodyBuffer {
public:
    explicit BodyBuffer(size_t limit = kMaxBody) : limit_(limit) {}
    // Room for n bytes in all, taken at once (a declared length). False when n passes the limit;
    // std::bad_alloc when memory is refused.
    bool reserve(size_t n);
    // Adds n bytes. False, adding nothing, when they would pass the limit; std::bad_alloc when
    // memory is refused.
    bool append(const char* bytes, size_t n);
    void clear() { size_ = 0; }
    const char* data() const { return data_ ? data_.get() : ""; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    size_t limit() const { return limit_; }

private:
    void grow_to(size_t n);

    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t limit_;
};

struct HttpExchange {
    // What is sent.
    std::string method;  // "GET", "HEAD", "POST" or any other upper-case method
    std::string url;     // the URL's text, UTF-8; bytes that may not stand in a URL are escaped
    std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
    bool has_body = false;
    std::string body;
    // What came back.
    long status = 0;
    std::string header_text;  // the final response's header lines, each ended by CR LF
    BodyBuffer response;      // the body bytes
    std::string failure;      // what went wrong when the transfer failed
    // The answer did not fit in memory or its body in a series (raised after the transfer).
    bool out_of_memory = false;
};

// The method text of a method word: get, head and post by name, any other word upper-cased.
std::string method_text(const Cell* method);

// Carries out the exchange (redirects followed). False when no answer came: the URL is
// malformed or of another protocol, or the connection failed or timed out. An HTTP error status
// is an answer. Throws std::bad_alloc when the answer does not fit in memory or its body is
// longer than the largest series, which a declared length shows before any of it is read.
bool http_transfer(HttpExchange& exchange);

// The map! of a header text ("Name: value" lines ended by CR LF): each name as a word key, its
// value as a string!; a name that comes again gets a block! of its values in arrival order.
void parse_headers(const std::string& text, Cell* out);

// One request: method word, URL, header block (null: the default headers), body (null: none)
// and the result flags. Answers out: the body as a binary! (binary), a block of lines (lines)
// or a string!; with info a block of the status, the header map and the body; none! when the
// transfer failed.
Cell* request_http(Cell* out, const Cell* method, const Cell* url, const Cell* headers, const Cell* data, bool binary,
                   bool lines, bool info);

// Sets up the HTTP library and hands request_http to the url! actions.
void init_http();

}  // namespace simple_io
