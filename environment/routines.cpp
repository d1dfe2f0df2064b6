// Routines: the environment's functions whose code is the run-time's own. Each reads its
// arguments from stack::arguments and leaves its result in the first argument cell.
#include "environment/routines.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "datatypes/bitset.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/error.h"
#include "datatypes/file.h"
#include "datatypes/float.h"
#include "datatypes/image.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/tuple.h"
#include "datatypes/url.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives_errors.h"
#include "evaluator/natives.h"
#include "evaluator/natives_values.h"
#include "loading/kelbin.h"
#include "loading/lexer.h"
#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/fire.h"
#include "runtime/output.h"
#include "runtime/platform.h"
#include "runtime/root.h"
#include "runtime/runtime.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "services/files.h"
#include "services/os_info.h"
#include "tui/backend.h"

namespace env_routines {

static Cell* arg(int i) { return stack::arguments + i; }
static void result_logic(bool b) {
    set_cell(stack::arguments, TYPE_LOGIC, b ? 1 : 0);
    stack::keep();
}
static void result_integer(int32_t v) {
    set_cell(stack::arguments, TYPE_INTEGER, static_cast<uint32_t>(v));
    stack::keep();
}
static void result_none() {
    set_cell(stack::arguments, TYPE_NONE);
    stack::keep();
}

[[noreturn]] static void expect(int argument, int allowed_type) {
    Cell name, type, word;
    stack::get_call_name(&name);
    datatype::make_at(&type, allowed_type);
    error::get_call_argument(argument, &word);
    fire(err::script::expect_arg, &name, &type, &word);
}

static void quit_return() { runtime::exit_with(arg(0)->i1()); }

static void set_quiet() {
    Cell w = *arg(0), v = *arg(1);
    if (!types::word_like(w.type()) || w.type() == TYPE_REFINEMENT) expect(0, w.type());
    context::set_in(&w, &v, w.data1, false);
    *stack::arguments = v;
    stack::keep();
}

static void set_slot_quiet() {
    Cell* s = arg(0);
    // Name the type given, as set-quiet does: "does not allow block!" would name a type it takes.
    if (!types::any_block(s->type()) || s->type() == TYPE_HASH) expect(0, s->type());
    if (block::rs_length_q(s) > 0) *block::rs_head(s) = *arg(1);
    stack::keep();
}

static int32_t shift(int32_t data, int32_t bits, int kind) {
    if (bits < 0) bits = 0;
    auto u = static_cast<uint32_t>(data);
    switch (kind) {
        case 0: return bits >= 32 ? (data < 0 ? -1 : 0) : data >> bits;
        case 1: return bits >= 32 ? 0 : static_cast<int32_t>(u << bits);
        default: return bits >= 32 ? 0 : static_cast<int32_t>(u >> bits);
    }
}
static void shift_right() { result_integer(shift(arg(0)->i1(), arg(1)->i1(), 0)); }
static void shift_left() { result_integer(shift(arg(0)->i1(), arg(1)->i1(), 1)); }
static void shift_logical() { result_integer(shift(arg(0)->i1(), arg(1)->i1(), 2)); }

static void last_lf_q() { result_logic(natives::last_lf); }

// A folder removed under the process has no name: that raises cannot-open rather than
// answering the root folder.
static void get_current_dir() {
    file::get_current_dir(stack::arguments);
    stack::keep();
}

static void set_current_dir() {
    std::string path = string::to_os(arg(0));
    if (!platform::set_current_dir(path)) {
        Cell p = *arg(0);
        fire(err::access::cannot_open, &p);
    }
    stack::keep();
}

static void create_dir() {
    std::string path = simple_io::os_path(arg(0));
    // A folder that appeared since the caller looked is no failure; a file of that name is.
    struct stat st {};
    if (!simple_io::make_dir(path) && !(errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        Cell p = *arg(0);
        fire(err::access::no_create, &p);
    }
    stack::keep();
}

// Removes the temporaries of earlier replaces of `base` in `dir` that their process left, killed
// between writing and renaming: ".base.PID-N.tmp", plain files of this user whose process is gone
// (or is this one: its own failures remove theirs). Those of a live process may still be renamed.
static void remove_stale_temporaries(const std::string& dir, const std::string& base, const std::string& keep) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    std::string prefix = "." + base + ".";
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        std::string mid = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        size_t dash = mid.find('-');
        if (dash == 0 || dash == std::string::npos || dash + 1 == mid.size() || dash > 9 ||
            mid.find_first_not_of("0123456789-") != std::string::npos || mid.find('-', dash + 1) != std::string::npos)
            continue;
        std::string path = dir + name;
        if (path == keep) continue;
        pid_t pid = static_cast<pid_t>(std::stol(mid.substr(0, dash)));
        if (pid != getpid() && !(::kill(pid, 0) != 0 && errno == ESRCH)) continue;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        ::unlink(path.c_str());
    }
    ::closedir(d);
}

// Replaces a file whole: the bytes go to a fresh file beside it, which is then renamed over it.
// A process killed part-way, a full disk or a second process saving the same file at the same
// time then leaves either the old file or the new one, never a cut or mixed one; what a kill
// leaves beside it goes at the next replace. A symbolic link stays a link: its target is
// replaced. A hard link does not stay: writing in place to keep it would bring back the cut
// file a kill or a full disk leaves, and the name given gets the new content either way.
static void replace_file() {
    Cell file = *arg(0);
    std::string path = simple_io::os_path(&file);
    std::string bytes;
    {
        Cell v = *arg(1);
        SeriesBuf* b = memory::nodes[v.node()];
        int32_t len = static_cast<int32_t>(b->length()) - v.index();
        if (len > 0) bytes.assign(reinterpret_cast<const char*>(b->at_head() + v.index()), static_cast<size_t>(len));
    }
    if (path.empty() || path.find('\0') != std::string::npos || path.back() == '/') fire(err::access::cannot_open, &file);
    // Follow the links as open would, to a link that points nowhere yet too: its target is
    // where the file is made.
    struct stat st {};
    for (int hops = 0; lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode); hops++) {
        char to[4096];
        ssize_t n = readlink(path.c_str(), to, sizeof to);
        if (hops == 40 || n <= 0 || size_t(n) == sizeof to) fire(err::access::cannot_open, &file);
        std::string next(to, size_t(n));
        size_t at = path.rfind('/');
        path = next[0] == '/' || at == std::string::npos ? next : path.substr(0, at + 1) + next;
    }
    bool had = stat(path.c_str(), &st) == 0;
    // Only a plain file is replaced, and only one that could be written in place: a folder, a
    // device or a file made read-only is an error, as for write.
    if (had && (!S_ISREG(st.st_mode) || access(path.c_str(), W_OK) != 0)) fire(err::access::cannot_open, &file);
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The new content, whole and on the disk; false when any step fails.
    auto fill = [&](int fd) {
        bool ok = output::write_fd_all(fd, bytes.data(), bytes.size());
        // The file keeps its owner too where this process may give it: the superuser saving a
        // user's settings (sudo with the user's HOME) must not leave a file the user cannot write.
        if (ok && had && (st.st_uid != geteuid() || st.st_gid != getegid()))
            ok = fchown(fd, st.st_uid, st.st_gid) == 0 || errno == EPERM;
        if (ok && had) ok = fchmod(fd, st.st_mode & 07777) == 0 || errno == EPERM;
        return ok && fsync(fd) == 0;
    };
    // Makes `tmp` a new name beside the file for what make_at(name) makes there: a descriptor,
    // or -1 when it fails for another reason than a name already taken.
    std::string tmp;
    auto beside = [&](auto make_at) {
        for (int i = 0; i < 100; i++) {
            tmp = dir + "." + base + "." + std::to_string(getpid()) + "-" + std::to_string(i) + ".tmp";
            int r;
            do r = make_at(tmp.c_str());
            while (r < 0 && errno == EINTR);
            if (r >= 0 || errno != EEXIST) return r;
        }
        return -1;
    };
    // The new content is first written to a file without a name, which a kill or a full disk
    // part-way leaves nowhere; it is named beside the file only once it is whole, just before the
    // rename. A file system without such files (or no /proc to name it through) has the content
    // written under its temporary name from the start.
    bool named = false;
    int fd;
    do fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        if (!fill(fd)) {
            ::close(fd);
            fire(err::access::cannot_open, &file);
        }
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        named = beside([&](const char* name) {
                    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW);
                }) == 0;
        ::close(fd);  // its data is on the disk already (fsync)
    }
    if (!named) {
        // A file made here holds the user's own data (the console history, what was fetched):
        // it is the user's alone, as under a private application-data folder. One replaced
        // keeps its mode (fill).
        fd = beside([](const char* name) { return ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
        if (fd < 0) fire(err::access::cannot_open, &file);
        bool ok = fill(fd);
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            ::unlink(tmp.c_str());
            fire(err::access::cannot_open, &file);
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        fire(err::access::cannot_open, &file);
    }
    remove_stale_temporaries(dir, base, tmp);
    stack::keep();
}

// The user's home folder: HOME, or when it is unset or empty (a job started by cron, a service,
// env -i) the one the password database gives. Settings and the remote-script cache must never
// fall back to a folder that every user can write: a planted cache entry would be run by
// do-thru, a planted link would have the settings written over another file.
static void user_home() {
    std::string home;
    if (!os::get_env("HOME", home) || home.empty()) {
        home.clear();
        struct passwd pw {}, *found = nullptr;
        std::string buf(16384, '\0');
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    if (home.empty()) set_cell(stack::arguments, TYPE_NONE);
    else string::load_os_at(stack::arguments, home);
    stack::keep();
}

static void exists_q() {
    result_logic(simple_io::file_exists_q(simple_io::os_path(arg(0))));
}

static void os_info() {
    os_info::make_object(stack::arguments);
    stack::keep();
}

static void as_tuple(int n) {
    uint32_t word = 0;
    uint8_t bytes[4];
    for (int i = 0; i < n; i++) {
        int32_t v = arg(i)->i1();
        if (v < 0) {
            Cell c = *arg(i);
            fire(err::script::invalid_arg, &c);
        }
        if (n == 3) bytes[i] = static_cast<uint8_t>(v & 0xFF);
        else word |= static_cast<uint32_t>(v) << (8 * i);
    }
    if (n == 4)
        for (int i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
    tuple::make_at(stack::arguments, bytes, n);
    stack::keep();
}
static void as_color() { as_tuple(3); }
static void as_ipv4() { as_tuple(4); }

static void count_chars() {
    Cell* start = arg(0);
    Cell* pos = arg(1);
    SeriesBuf* b = memory::nodes[start->node()];
    int32_t from = start->index(), to = pos->index();
    int32_t len = static_cast<int32_t>(b->length());
    if (to > len) to = len;
    if (to <= from) return result_integer(0);
    const uint8_t* p = b->at_head() + from;
    result_integer(static_cast<int32_t>(unicode::count_chars(p, p + (to - from))));
}

// The few bytes that end a piece of split (a space and a line feed, a letter in both its cases),
// looked for eight bytes at a time: a table read per byte of a 5 MB text cost a third of its
// cutting.
struct FewBytes {
    int lanes = 0;         // 0 (more than four members), 2 or 4
    uint64_t repeated[4] = {};  // each member in all eight bytes; unused lanes repeat the first

    FewBytes() = default;
    explicit FewBytes(const bool* member) {
        int count = 0;
        for (uint32_t k = 0; k < 256; k++) {
            if (!member[k]) continue;
            if (count == 4) return;
            repeated[count++] = 0x0101010101010101ULL * k;
        }
        if (count == 0) return;
        for (int i = count; i < 4; i++) repeated[i] = repeated[0];
        lanes = count <= 2 ? 2 : 4;
    }
    // The top bit of each byte of w that is a member: exact in every byte (no borrow from one
    // byte into the next), so that the bits can be counted.
    template <int L>
    uint64_t matches(uint64_t w) const {
        constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
        uint64_t all = ~uint64_t(0);  // top bit clear where some lane's byte is zero
        for (int i = 0; i < L; i++) {
            uint64_t x = w ^ repeated[i];
            all &= ((x & low7) + low7) | x;
        }
        return ~(all | low7);
    }
};

static inline uint64_t load64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The offset of the first byte in memory whose top bit is set in m (not 0).
static inline int first_byte(uint64_t m) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_ctzll(m) / 8;
    return __builtin_clzll(m) / 8;
}

// split: the loop of find for the delimiter, copy/part of the piece before it and a step past it,
// without a round of the evaluator per piece (a 5 MB text cut into words spent nearly all its
// time there) nor, as a routine, an interpreted body per call (a line of a CSV file spent as
// long in that as in its cutting). Each piece runs up to the next match of find, and the next
// piece starts after it; an empty delimiter separates nothing.
static void split_text() {
    Cell* series = arg(0);
    const Cell* dlm = arg(1);
    int32_t size = 1;
    if (dlm->type() == TYPE_STRING) size = string::rs_length_q(dlm);
    // The commonest cases, a text of one-byte units cut at an ASCII character (a comma, a space)
    // or at the characters of a bitset, scanned here: find's set-up for every piece cost more
    // than its search on a short line. The matches are find's: a letter matches both its cases,
    // nothing else folds onto ASCII, and a bitset's members match as they are.
    bool by_char = dlm->type() == TYPE_CHAR && dlm->i1() < 0x80;
    bool bytes = (by_char || dlm->type() == TYPE_BITSET) && string::text_unit(memory::nodes[series->node()]) == 1;
    uint8_t c = by_char ? static_cast<uint8_t>(dlm->i1()) : 0;
    bool letter = by_char && static_cast<uint8_t>((c | 0x20) - 'a') < 26;
    // The bytes that end a piece, asked once: a table read per byte of the text.
    // (A character other than a letter is found by memchr, without the table.)
    bool member[256];
    FewBytes few;
    int64_t pieces = 8;
    if (bytes && !(by_char && !letter)) {
        if (by_char) {
            std::fill(member, member + 256, false);
            member[c] = true;
            if (letter) member[c ^ 0x20] = true;
        } else {
            for (uint32_t k = 0; k < 256; k++) member[k] = bitset::match_q(dlm, k);
        }
        few = FewBytes(member);
    }
    SeriesBuf* b = memory::nodes[series->node()];
    int64_t total = series::total_length(series);
    const uint8_t* q = b->at_head() + std::min<int64_t>(series::head_of(series), total);
    const uint8_t* end = b->at_head() + total;
    if (bytes && end - q > 4096) {
        // The pieces of a long text counted first, for a block made at its size: grown by
        // doubling, the block of a big text's words was copied a score of times, and every growth
        // past a series frame's size ran a collection that marked all the pieces made so far. A
        // short line's few pieces fit the first block.
        pieces = 1;
        if (by_char && !letter) {
            for (; (q = static_cast<const uint8_t*>(std::memchr(q, c, size_t(end - q)))); q++) pieces++;
        } else {
            auto count_by = [&](auto lanes) {
                for (; end - q >= 8; q += 8)
                    pieces += ((few.matches<lanes>(load64(q)) >> 7) * 0x0101010101010101ULL) >> 56;
            };
            if (few.lanes == 2) count_by(std::integral_constant<int, 2>());
            if (few.lanes == 4) count_by(std::integral_constant<int, 4>());
            for (; q < end; q++) pieces += member[*q];
        }
    }
    constexpr int64_t kMostCounted = int64_t(1) << 24;  // past this the block grows as it goes
    Cell* list = block::push_new(static_cast<int32_t>(std::min(pieces, kMostCounted)));
    // The pieces of a long text, all kept in the list, take its bytes and a header each, and
    // each is rounded up to a whole unit of 16 bytes: room made for them at once spares the
    // collections that would mark the pieces made so far each time the frames filled. (Half a
    // unit a piece fell short for words, most of which round up by more: the frames filled just
    // before the end and a collection marked all the pieces.)
    if (pieces > 8) memory::make_room(size_t(std::max<int64_t>(total - series::head_of(series), 0)) +
                                        size_t(pieces) * (sizeof(SeriesBuf) + 16));
    Cell* piece = stack::push_cell();
    set_cell(piece, TYPE_NONE);
    if (bytes) {
        // The text's length stays as it is (nothing here runs code); only its buffer may move
        // when a piece is made, so its address is fetched again after each.
        int64_t total = series::total_length(series);
        int64_t from = std::min<int64_t>(series::head_of(series), total);
        uint32_t newline = series->header & cell_flag::newline;
        uint8_t type = series->type();
        for (;;) {
            const uint8_t* p = memory::nodes[series->node()]->at_head();
            const uint8_t* hit = nullptr;
            if (by_char && !letter) {
                hit = static_cast<const uint8_t*>(std::memchr(p + from, c, size_t(total - from)));
            } else {
                const uint8_t* q = p + from;
                const uint8_t* end = p + total;
                auto scan_by = [&](auto lanes) {
                    for (; end - q >= 8; q += 8) {
                        if (uint64_t m = few.matches<lanes>(load64(q))) {
                            hit = q + first_byte(m);
                            return;
                        }
                    }
                };
                if (few.lanes == 2) scan_by(std::integral_constant<int, 2>());
                if (few.lanes == 4) scan_by(std::integral_constant<int, 4>());
                if (!hit) {
                    while (q < end && !member[*q]) q++;
                    if (q < end) hit = q;
                }
            }
            if (!hit) break;
            int32_t at = static_cast<int32_t>(hit - p);
            // copy/part's copy, its range already known, stored in the list before anything else
            // allocates (the list, counted for a long text, has room for it but when it grows).
            Node made = series::copy_byte_units(series->node(), uint32_t(from), uint32_t(at - from));
            Cell made_cell;
            set_cell(&made_cell, type, 0, made, 0);
            made_cell.header |= newline;
            if (SeriesBuf* l = memory::nodes[list->node()]; l->tail + 16 <= l->capacity) {
                *reinterpret_cast<Cell*>(l->at_tail()) = made_cell;
                l->tail += 16;
            } else {
                block::append_cell(list->node(), &made_cell);
            }
            from = at + 1;
        }
        series->set_index(static_cast<int32_t>(from));
    } else if (size > 0) {
        string::FindOptions o;
        for (;;) {
            int32_t length = 0;
            int32_t at = string::find_value(series, dlm, o, &length);
            if (at < 0) break;
            Cell end = *series;
            end.set_index(at);
            series::copy_core(piece, series, &end);
            block::append_cell(list->node(), piece);
            int64_t next = int64_t(at) + size;
            int64_t total = series::total_length(series);
            series->set_index(static_cast<int32_t>(next < total ? next : total));
        }
    }
    if (bytes) {
        // The rest as copy's copy of it, its range known as the pieces' are, made and stored as
        // they are (a line of a CSV file ends with it).
        int64_t total = series::total_length(series);
        int64_t from = std::min<int64_t>(series::head_of(series), total);
        Node made = series::copy_byte_units(series->node(), uint32_t(from), uint32_t(total - from));
        set_cell(piece, series->type(), 0, made, 0);
        piece->header |= series->header & cell_flag::newline;
        if (SeriesBuf* l = memory::nodes[list->node()]; l->tail + 16 <= l->capacity) {
            *reinterpret_cast<Cell*>(l->at_tail()) = *piece;
            l->tail += 16;
        } else {
            block::append_cell(list->node(), piece);
        }
    } else {
        series::copy_core(piece, series, nullptr);
        block::append_cell(list->node(), piece);
    }
    *stack::arguments = *list;
    stack::keep();
}

// rejoin and pad build nearly every line a formatting script writes; as interpreted functions the
// dozen calls of their bodies cost several times the joining itself. Both do what their bodies
// did, through the same natives and actions, so owners hear of the same changes.

// Runs an action in a frame named after it, as a call of its word would: an error it raises
// names the action and its own argument.
static void call_named(Cell* out, int action, const char* name, int32_t* symbol, const Cell* const* args, int nargs,
                       const int32_t* refs) {
    if (!*symbol) *symbol = symbol::make(name);
    Cell* saved_top = stack::top;
    stack::mark_named(static_cast<uint32_t>(*symbol), FRAME_NATIVE);
    for (int i = 0; i < nargs; i++) stack::push(args[i]);
    const int32_t none[3] = {-1, -1, -1};
    actions::entry(action, refs ? refs : none);
    *out = *stack::arguments;
    stack::pop_frame();
    stack::top = saved_top;
}

// Whether a value of the type evaluates to itself: it looks no word up, calls nothing and
// evaluates no code (the interpreter's list of values that do).
static bool inert(uint8_t type) {
    switch (type) {
        case TYPE_WORD:
        case TYPE_SET_WORD:
        case TYPE_GET_WORD:
        case TYPE_LIT_WORD:
        case TYPE_PATH:
        case TYPE_SET_PATH:
        case TYPE_GET_PATH:
        case TYPE_LIT_PATH:
        case TYPE_PAREN:
        case TYPE_OP:
        case TYPE_FUNCTION:
        case TYPE_ROUTINE:
        case TYPE_NATIVE:
        case TYPE_ACTION:
        case TYPE_ISSUE: return false;
        default: return true;
    }
}

// Whether a cell of code after a value may be an operator that takes the value: a word holding
// an op! (or one that holds nothing now, left to the evaluation to judge).
static bool may_be_operator(const Cell* c) {
    if (c->type() != TYPE_WORD) return false;
    const Cell* v = word::peek(c);
    return !v || v->type() == TYPE_OP;
}

// Whether every value of a block from its head evaluates to itself.
static bool all_inert(const Cell* block) {
    for (const Cell *c = block::rs_head(block), *end = block::rs_tail(block); c < end; c++)
        if (!inert(c->type())) return false;
    return true;
}

// Runs the part of a routine that evaluates a script's code as a function's body runs: a return
// or an exit in that code ends this call with its value (none of the rest runs), as it ended the
// definition's call, and goes no further.
template <class Body>
static void as_body(Body body) {
    Cell caller = interpreter::current_block;
    Frame* frame = stack::top_frame();
    stack::set_frame_flag(true);
    try {
        body();
    } catch (const CallThrow&) {
        runtime::sys.thrown = 0;
        interpreter::current_block = caller;
    }
    if (uint32_t code = stack::exit_pending; code == codes::ret || code == codes::exit) {
        stack::exit_pending = 0;
        runtime::sys.thrown = 0;
        interpreter::current_block = caller;
    }
    stack::clear_frame_flag(frame);
}

// Copies the first value when it is a series and appends the others to it, as append puts them.
static void join_onto_copy(Cell* values) {
    Cell* joined = stack::push(block::rs_head(values));
    Cell* rest = stack::push(values);
    rest->set_index(rest->index() + 1);
    static int32_t copy_symbol = 0, append_symbol = 0;
    const Cell* copy_args[1] = {joined};
    call_named(joined, ACT_COPY, "copy", &copy_symbol, copy_args, 1, nullptr);
    const Cell* append_args[2] = {joined, rest};
    call_named(joined, ACT_APPEND, "append", &append_symbol, append_args, 2, nullptr);
    *stack::arguments = *joined;
    stack::keep();
}

static bool joins_as_text(uint8_t first) { return first == TYPE_STRING || !types::series(first); }

// The block reduced; an empty result is answered as it is; else a copy of the first value when
// it is a series, or its formed text, with the other values appended as append puts them (a
// string takes each formed, a block each as one value).
static void rejoin_body() {
    Cell* code = arg(0);
    int32_t length = block::rs_length_q(code);
    // A long block, whose values could fill the data stack, and every rejoin under a trace, which
    // shows each value's evaluation as reduce does it, take reduce's block.
    if (interpreter::trace_active || length > 64) {
        // A block of ready texts (pieces collected to be joined) is its own reduction: no copy.
        if (!interpreter::trace_active && all_inert(code) && joins_as_text(block::rs_head(code)->type())) {
            string::join_values(stack::arguments, code);
            return stack::keep();
        }
        const int32_t no_into[1] = {-1};
        natives::reduce(0, no_into);
        if (block::rs_length_q(stack::arguments) == 0) return stack::keep();
        if (joins_as_text(block::rs_head(stack::arguments)->type())) {
            string::join_values(stack::arguments, stack::arguments);
            return stack::keep();
        }
        return join_onto_copy(stack::arguments);
    }
    // A short block is reduced onto the data stack, where its values are joined: no block is made
    // for them unless the first is a series other than a string. The walk runs in the frame
    // reduce walks in, so an error raised there shows the depth it shows under a trace.
    Cell* values = stack::top;
    stack::mark_named(stack::anon_symbol, FRAME_NATIVE);
    for (int32_t pos = std::max(code->index(), 0), end; pos < (end = block::node_length(code->node()));) {
        // A value that evaluates to itself, with no operator after it to take it, is its own
        // result: pushed as it stands, without the evaluation (the texts around a number, the
        // commonest of rejoin's values, cost as much there as the joining).
        if (const Cell* c = block::node_cell(code->node(), pos);
            inert(c->type()) && (pos + 1 == end || !may_be_operator(c + 1))) {
            stack::push(c);
            pos++;
        } else {
            pos = interpreter::eval_next(code, pos, end, true);
        }
        (stack::top - 1)->header &= ~cell_flag::newline;
    }
    Cell* reduced_end = stack::top;
    stack::pop_frame();
    stack::top = reduced_end;
    int32_t count = static_cast<int32_t>(stack::top - values);
    if (count > 0 && joins_as_text(values->type())) {
        string::join_cells(stack::arguments, values, count);
        return stack::keep();
    }
    Cell* reduced = block::push_new(count);
    for (int32_t i = 0; i < count; i++) block::append_cell(reduced->node(), values + i);
    *stack::arguments = *reduced;
    if (count == 0) return stack::keep();
    join_onto_copy(stack::arguments);
}
static void rejoin() { as_body(rejoin_body); }

// A value that is not a string! is replaced by its formed text; n minus its length copies of the
// padding character (a space without /with) go in at its position (/left) or at its tail, by
// insert/dup. Answers the string at its head.
static void pad() {
    Cell* str = arg(0);
    int32_t n = int_of(arg(1));
    bool left = arg(2)->type() == TYPE_LOGIC && arg(2)->data1 != 0;
    bool with = arg(3)->type() == TYPE_LOGIC && arg(3)->data1 != 0;
    if (str->type() != TYPE_STRING) {
        Cell* value = stack::push(str);
        actions::form_new(str, value);
    }
    int32_t length = string::rs_length_q(str);
    // Compared first, so that a very negative size cannot overflow the count.
    if (n > length) {
        uint32_t cp = with ? cp_of(arg(4)) : ' ';
        Cell where = *str;
        if (!left) where.set_index(string::rs_abs_length_q(str));
        // Into a text with the room the padding goes in place, where insert would put it,
        // without a call of insert (which cost more than the padding).
        if (string::insert_run_in_place(&where, cp, n - length)) {
            str->set_index(0);
            return stack::keep();
        }
        Cell* at = stack::push(&where);
        Cell* fill = stack::push_cell();
        set_cell(fill, TYPE_CHAR, cp);
        Cell* count = stack::push_cell();
        set_cell(count, TYPE_INTEGER, static_cast<uint32_t>(n - length));
        const Cell* insert_args[3] = {at, fill, count};
        const int32_t dup[3] = {-1, -1, 2};
        static int32_t insert_symbol = 0;
        call_named(at, ACT_INSERT, "insert", &insert_symbol, insert_args, 3, dup);
    }
    str->set_index(0);
    stack::keep();
}

// empty?: none is empty, anything else is when length? answers zero. Scripts call it in their
// loops, where its interpreted body cost several times the length? it asks. A block or a text is
// measured in place; other series and maps get the length? action, whose errors are its own.
static void empty_q() {
    Cell* data = arg(0);
    uint8_t t = data->type();
    if (t == TYPE_NONE) return result_logic(true);
    if (types::any_block(t)) return result_logic(block::rs_length_q(data) == 0);
    if (types::any_string(t)) return result_logic(string::rs_length_q(data) == 0);
    Cell length;
    const Cell* length_args[1] = {data};
    actions::call(&length, ACT_LENGTH_Q, length_args, 1, nullptr);
    result_logic(length.type() == TYPE_INTEGER && length.i1() == 0);
}

// mod and modulo: scripts call them in their loops (`//` is modulo), where their interpreted
// definitions cost some seventy times the remainder they take. Two integers, or a float with a
// float or an integer, are worked out here step for step as the definitions do it (the same
// remainder, sums, comparisons and their order); any other operands, and numbers for which a
// step would raise or leave the integer range (a zero divisor, the lowest integer, a sum past
// 32 bits), go to the definitions themselves, which the boot hands over through
// remainder-definitions. Their results and errors are thus those of the definitions.
static Cell mod_definitions[2];  // mod's, then modulo's
static bool have_mod_definitions = false;

static void mark_mod_definitions() { collector::mark_values(mod_definitions, mod_definitions + 2); }

static void remainder_definitions() {
    if (!have_mod_definitions) collector::add_marker(mark_mod_definitions);
    have_mod_definitions = true;
    mod_definitions[0] = *arg(0);
    mod_definitions[1] = *arg(1);
    stack::keep();
}

static bool fits_integer(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// mod of two integers; false when a step would raise or overflow to a float.
static bool mod_integers(int64_t a, int64_t b, int64_t* out) {
    if (b == 0 || a == INT32_MIN) return false;
    int64_t r = a % b;  // the remainder's sign follows a
    if (r < 0 && !fits_integer(r += b)) return false;
    int64_t magnitude = a < 0 ? -a : a;
    int64_t near_r = magnitude + r, near_b = magnitude + b;
    if (!fits_integer(near_r) || !fits_integer(near_b)) return false;
    if (near_r == near_b) {
        int64_t twice = r + r;
        if (!fits_integer(twice) || !fits_integer(twice - b)) return false;
        if (twice - b > 0 && !fits_integer(r -= b)) return false;
    }
    *out = r;
    return true;
}

// mod with a float operand (the other an integer or a float): every step is a float's, and
// equality is the tolerant one of `=`.
static double mod_floats(double a, double b) {
    double r = float_::do_math_op(a, b, OP_REM);
    if (r < 0.0) r = r + b;
    double magnitude = std::fabs(a);
    if (float_::compare_numbers(magnitude + r, magnitude + b, COMP_EQUAL) == 0 && (r + r) - b > 0.0) return r - b;
    return r;
}

static bool number_operand(const Cell* c, double* v) {
    if (c->type() == TYPE_INTEGER) *v = double(c->i1());
    else if (c->type() == TYPE_FLOAT) *v = c->f();
    else return false;
    return true;
}

static void run_mod_definition(int which) {
    if (!have_mod_definitions) fire(err::internal::not_done);
    Cell fn = mod_definitions[which], result;
    set_cell(&result, TYPE_UNSET);
    collector::Root keep_fn(&fn), keep_result(&result);
    const Cell* call_args[2] = {arg(0), arg(1)};
    interpreter::call_with(&result, &fn, call_args, 2);
    *stack::arguments = result;
    stack::keep();
}

static void mod() {
    const Cell *a = arg(0), *b = arg(1);
    if (a->type() == TYPE_INTEGER && b->type() == TYPE_INTEGER) {
        int64_t r;
        if (mod_integers(a->i1(), b->i1(), &r)) return result_integer(static_cast<int32_t>(r));
    } else {
        double x, y;
        if (number_operand(a, &x) && number_operand(b, &y)) {
            float_::make_at(stack::arguments, mod_floats(x, y));
            return stack::keep();
        }
    }
    run_mod_definition(0);
}

static void modulo() {
    const Cell *a = arg(0), *b = arg(1);
    if (a->type() == TYPE_INTEGER && b->type() == TYPE_INTEGER) {
        int64_t x = a->i1(), y = b->i1(), r;
        // absolute of the lowest integer overflows: the definition raises that.
        if (y != INT32_MIN && mod_integers(x, y < 0 ? -y : y, &r) && fits_integer(x - r) && fits_integer(r + y))
            return result_integer(x - r == x || r + y == y ? 0 : static_cast<int32_t>(r));
    } else {
        double x, y;
        if (number_operand(a, &x) && number_operand(b, &y) && !(b->type() == TYPE_INTEGER && b->i1() == INT32_MIN)) {
            double r = mod_floats(x, std::fabs(y));
            if (float_::compare_numbers(x - r, x, COMP_EQUAL) == 0 || float_::compare_numbers(r + y, y, COMP_EQUAL) == 0)
                return result_integer(0);
            float_::make_at(stack::arguments, r);
            return stack::keep();
        }
    }
    run_mod_definition(1);
}

// The definitions the boot hands over to the routines that fall back on them (replace, extract),
// kept alive by one marker from the first hand-over on.
enum HandedDefinition { kReplaceDefinition, kExtractDefinition, kHandedCount };
static Cell handed_cells[kHandedCount];
static bool handed[kHandedCount];
static bool handed_marker_added = false;

static void mark_handed_definitions() {
    for (int i = 0; i < kHandedCount; i++)
        if (handed[i]) collector::mark_values(&handed_cells[i], &handed_cells[i] + 1);
}

static void take_definition(HandedDefinition which) {
    if (!handed_marker_added) collector::add_marker(mark_handed_definitions);
    handed_marker_added = true;
    handed[which] = true;
    handed_cells[which] = *arg(0);
    stack::keep();
}

// The definition handed over, for a call its routine does not take itself.
static Cell handed_definition(HandedDefinition which) {
    if (!handed[which]) fire(err::internal::not_done);
    return handed_cells[which];
}

// replace: text scripts call it in their loops, where its interpreted definition costs some
// forty thousand instructions a call. A string no owner watches, searched for a string or a char
// and given a string or a char, is searched and changed here as the definition's find mode does
// it (a char pattern is the text it forms); every other call goes to the definition itself,
// which the boot hands over through replace-definition as a function taking the refinements as
// its arguments. Its results and errors are thus those of the definition.
static void replace_definition() { take_definition(kReplaceDefinition); }

static bool text_operand(const Cell* v) { return v->type() == TYPE_STRING || v->type() == TYPE_CHAR; }

static void replace() {
    Cell* s = arg(0);
    const Cell *pattern = arg(1), *value = arg(2);
    auto given = [](const Cell* c) { return c->type() == TYPE_LOGIC && c->data1 != 0; };
    // A value or pattern in the series' own buffer is read while the series changes: the
    // definition decides what that means.
    bool shared = (value->type() == TYPE_STRING && value->node() == s->node()) ||
                  (pattern->type() == TYPE_STRING && pattern->node() == s->node());
    if (s->type() == TYPE_STRING && !series::owned_q(s) && text_operand(pattern) && text_operand(value) && !shared) {
        Cell series = *s, pat = *pattern, val = *value;
        collector::Root keep_series(&series), keep_pattern(&pat), keep_value(&val);
        string::FindOptions o;
        o.case_ = given(arg(5));
        int32_t length = 0;
        if (!given(arg(3))) {
            int32_t at = string::find_value(&series, &pat, o, &length);
            if (at >= 0) {
                Cell seek = series;
                collector::Root keep_seek(&seek);
                seek.set_index(at);
                string::change(&seek, &val, length, false, 1);
            }
        } else {
            // As the definition's /all: the new text is gathered apart and put in with one
            // change, rather than moving the rest of the series at every match.
            Cell active = series, gathered;
            set_cell(&gathered, TYPE_NONE);
            collector::Root keep_active(&active), keep_gathered(&gathered);
            int32_t at;
            while ((at = string::find_value(&active, &pat, o, &length)) >= 0) {
                if (gathered.type() == TYPE_NONE) string::make_at(&gathered, string::make_node(0));
                string::append_string(gathered.node(), &active, at - int32_t(active.index()));
                if (val.type() == TYPE_CHAR)
                    string::append_char(gathered.node(), cp_of(&val));
                else
                    string::append_string(gathered.node(), &val);
                active.set_index(at + length);
            }
            if (gathered.type() != TYPE_NONE) {
                string::append_string(gathered.node(), &active);
                Cell target = series;
                collector::Root keep_target(&target);
                string::change(&target, &gathered, string::rs_length_q(&series), false, 1);
            }
        }
        *stack::arguments = series;
        return stack::keep();
    }
    Cell fn = handed_definition(kReplaceDefinition), result;
    set_cell(&result, TYPE_UNSET);
    collector::Root keep_fn(&fn), keep_result(&result);
    const Cell* call_args[6] = {arg(0), arg(1), arg(2), arg(3), arg(4), arg(5)};
    interpreter::call_with(&result, &fn, call_args, 6);
    *stack::arguments = result;
    stack::keep();
}

// extract: loops over records call it on blocks, where its interpreted definition costs some
// sixteen thousand instructions. A block given neither /index nor /into is read here, every
// width-th cell taken as pick takes it; every other call goes to the definition, handed over
// through extract-definition as a function taking the refinements and their values as its
// arguments.
static void extract_definition() { take_definition(kExtractDefinition); }

static void extract() {
    Cell* s = arg(0);
    auto given = [](const Cell* c) { return c->type() == TYPE_LOGIC && c->data1 != 0; };
    if (s->type() == TYPE_BLOCK && !given(arg(2)) && !given(arg(4))) {
        int64_t width = std::max<int64_t>(1, arg(1)->i1());
        int64_t from = s->index();
        int64_t length = block::node_length(s->node());
        int64_t count = std::max<int64_t>(0, length - from);
        Node out = block::make_node(static_cast<int32_t>((count + width - 1) / width));
        for (int64_t p = from; p < length; p += width) {
            Cell v = block::rs_abs_at(s, static_cast<int32_t>(p))[0];
            block::append_cell(out, &v);
        }
        block::make_at(stack::arguments, out);
        return stack::keep();
    }
    Cell fn = handed_definition(kExtractDefinition), result;
    set_cell(&result, TYPE_UNSET);
    collector::Root keep_fn(&fn), keep_result(&result);
    const Cell* call_args[6] = {arg(0), arg(1), arg(2), arg(3), arg(4), arg(5)};
    interpreter::call_with(&result, &fn, call_args, 6);
    *stack::arguments = result;
    stack::keep();
}

// first to fifth and last: a pick at a fixed position (last's at the length), which loops ask of
// every record. A block's value is read in place by pick's rule; any other value goes to the
// pick action in a frame named pick, as the definitions' call of pick made it.
static void pick_at(int32_t index) {
    Cell* s = arg(0);
    if (s->type() == TYPE_BLOCK) {
        int64_t p = int64_t(s->index()) + index - 1;
        if (index > 0 && p < block::node_length(s->node())) *stack::arguments = block::rs_abs_at(s, static_cast<int32_t>(p))[0];
        else set_cell(stack::arguments, TYPE_NONE);
        return stack::keep();
    }
    static const uint32_t pick_symbol = static_cast<uint32_t>(symbol::make("pick"));
    Cell* saved_top = stack::top;
    Cell value = *s, position;
    set_cell(&position, TYPE_INTEGER, static_cast<uint32_t>(index));
    stack::mark_named(pick_symbol, FRAME_NATIVE);
    stack::push(&value);
    stack::push(&position);
    static const int32_t no_refs[1] = {-1};
    actions::entry(ACT_PICK, no_refs);
    Cell result = *stack::arguments;
    stack::pop_frame();
    stack::top = saved_top;
    *stack::arguments = result;
    stack::keep();
}
static void first() { pick_at(1); }
static void second() { pick_at(2); }
static void third() { pick_at(3); }
static void fourth() { pick_at(4); }
static void fifth() { pick_at(5); }
static void last() {
    Cell* s = arg(0);
    if (types::any_block(s->type())) return pick_at(block::rs_length_q(s));
    if (types::any_string(s->type())) return pick_at(string::rs_length_q(s));
    Cell length;
    const Cell* length_args[1] = {s};
    actions::call(&length, ACT_LENGTH_Q, length_args, 1, nullptr);
    pick_at(length.i1());
}

// Wrappers of one action (charset, context, the reflectors and the converters): scripts call them
// in loops, where the interpreted body's call and word lookups cost about as much as the action.
// The action runs in a frame named after it, as the definition's call made it, so an error it
// raises names that action and its own arguments.
static void run_action_named(int action, const char* name, int32_t* symbol, const Cell* first, const Cell* second) {
    const Cell* args[2] = {first, second};
    call_named(stack::arguments, action, name, symbol, args, 2, nullptr);
    stack::keep();
}

// attempt: the code evaluated under a try frame (a boundary with /safer), as try does it; none
// when an error (or with /safer any exit) ends it, else the code's value, an error value the
// code answers included. Other exits go on as they leave try; a return or an exit ends this call.
static void attempt_body() {
    static const int32_t try_symbol = symbol::make("try");
    bool all = arg(1)->type() == TYPE_LOGIC && arg(1)->data1 != 0;
    Cell* args = stack::arguments;
    stack::mark_named(static_cast<uint32_t>(try_symbol), all ? FRAME_BOUNDARY : FRAME_TRY);
    uint32_t code = 0;
    if (!natives::run_tried(args, all, &code)) return;
    stack::arguments = args;
    if (code != 0) set_cell(args, TYPE_NONE);
    runtime::sys.thrown = 0;
    stack::keep();
}
static void attempt() { as_body(attempt_body); }

static void charset() {
    static int32_t make_symbol = 0;
    Cell type;
    datatype::make_at(&type, TYPE_BITSET);
    run_action_named(ACT_MAKE, "make", &make_symbol, &type, arg(0));
}

static void context_() {
    static int32_t make_symbol = 0;
    Cell type;
    datatype::make_at(&type, TYPE_OBJECT);
    as_body([&] { run_action_named(ACT_MAKE, "make", &make_symbol, &type, arg(0)); });
}

template <int T>
static void to_type() {
    static int32_t to_symbol = 0;
    Cell type;
    datatype::make_at(&type, T);
    run_action_named(ACT_TO, "to", &to_symbol, &type, arg(0));
}

// The field word is made once: reflect compares its symbol only.
static void reflect_field(Cell* field, const char* name) {
    static int32_t reflect_symbol = 0;
    if (field->type() != TYPE_WORD) word::load(field, name);
    Cell f = *field;
    run_action_named(ACT_REFLECT, "reflect", &reflect_symbol, arg(0), &f);
}
#define REFLECTOR(fn, field_name)         \
    static void fn() {                    \
        static Cell field{};              \
        reflect_field(&field, field_name); \
    }
REFLECTOR(spec_of, "spec")
REFLECTOR(body_of, "body")
REFLECTOR(words_of, "words")
REFLECTOR(class_of, "class")
REFLECTOR(values_of, "values")
#undef REFLECTOR

// also: the first value; the second was evaluated as an argument.
static void also() { stack::keep(); }

// A series' length or index as an integer: in place for a block or a text, by the action for
// the other series.
static int32_t series_number(const Cell* s, int action) {
    uint8_t t = s->type();
    if (types::any_block(t) || types::any_string(t)) {
        if (action == ACT_INDEX_Q) return s->index() + 1;
        return types::any_block(t) ? block::rs_length_q(s) : string::rs_length_q(s);
    }
    Cell n;
    const Cell* args[1] = {s};
    actions::call(&n, action, args, 1, nullptr);
    return n.i1();
}

// last? (and single?): 1 = length? series.
static void last_q() { result_logic(series_number(arg(0), ACT_LENGTH_Q) == 1); }

// offset?: index? series2 minus index? series1.
static void offset_q() {
    int32_t second = series_number(arg(1), ACT_INDEX_Q);
    result_integer(second - series_number(arg(0), ACT_INDEX_Q));
}

// repend: value reduced into the tail of a block, or with /only or onto any other series reduced
// and inserted as one value; the series at its head. reduce and insert run in frames named after
// them, as in the definition.
static void repend_body() {
    Cell* series = arg(0);
    const Cell* value = arg(1);
    bool only = arg(2)->type() == TYPE_LOGIC && arg(2)->data1 != 0;
    static int32_t reduce_symbol = 0, insert_symbol = 0;
    if (!reduce_symbol) reduce_symbol = symbol::make("reduce");
    Cell* saved_top = stack::top;
    Cell* tail = stack::push(series);
    if (types::any_block(series->type())) {
        tail->set_index(block::node_length(series->node()));
    } else if (types::any_string(series->type())) {
        tail->set_index(string::rs_abs_length_q(series));
    } else {
        const Cell* tail_args[1] = {series};
        actions::call(tail, ACT_TAIL, tail_args, 1, nullptr);
    }
    bool into = !only && types::any_block(series->type());
    // reduce :value (/into the tail)
    stack::mark_named(static_cast<uint32_t>(reduce_symbol), FRAME_NATIVE);
    stack::push(value);
    if (into) stack::push(tail);
    const int32_t into_refs[1] = {into ? 1 : -1};
    natives::reduce(0, into_refs);
    if (stack::exit_pending) return;
    Cell reduced = *stack::arguments;
    stack::pop_frame();
    stack::top = tail + 1;
    Cell* result = stack::push(&reduced);
    if (!into) {
        const Cell* insert_args[2] = {tail, result};
        const int32_t only_refs[3] = {-1, 2, -1};
        call_named(result, ACT_INSERT, "insert", &insert_symbol, insert_args, 2, only_refs);
    }
    *stack::arguments = *result;
    stack::top = saved_top;
    if (types::any_block(stack::arguments->type()) || types::any_string(stack::arguments->type())) {
        stack::arguments->set_index(0);
    } else {
        Cell head;
        const Cell* head_args[1] = {stack::arguments};
        actions::call(&head, ACT_HEAD, head_args, 1, nullptr);
        *stack::arguments = head;
    }
    stack::keep();
}
static void repend() { as_body(repend_body); }

static void stack_size_q() { result_integer(static_cast<int32_t>(stack::top - stack::bottom)); }

static void pick_stack() {
    int32_t i = arg(0)->i1();
    int32_t size = static_cast<int32_t>(stack::top - stack::bottom);
    if (i > 0 && i < size)
        *stack::arguments = stack::bottom[i - 1];
    else
        set_cell(stack::arguments, TYPE_NONE);
    stack::keep();
}

static void frame_index_q() { result_integer(static_cast<int32_t>(stack::arguments - stack::bottom)); }

static void collect_calls() {
    stack::collect_calls(arg(0)->node());
    stack::keep();
}

static void tracing_q() { result_logic(interpreter::tracing); }

static void write_stdout() {
    Cell v = *arg(0);
    // Characters that stand for bytes from the system go out as those bytes, as print has them.
    std::string bytes;
    if (types::any_string(v.type())) {
        bytes = string::to_os(&v);
    } else if (v.type() == TYPE_BINARY) {
        SeriesBuf* b = memory::nodes[v.node()];
        int32_t len = static_cast<int32_t>(b->length()) - v.index();
        if (len > 0) bytes.assign(reinterpret_cast<const char*>(b->at_head() + v.index()), static_cast<size_t>(len));
    } else {
        Cell s;
        actions::form_new(&s, &v);
        bytes = string::to_os(&s);
    }
    // Like print, the write makes way for the terminal GUI's inline drawing.
    output::begin_write();
    output::write_bytes(bytes.data(), bytes.size());
    output::flush();
    output::end_write();
    stack::keep();
}

// The clipboard is an in-process store: text, file lists and images written by scripts of this
// run.
static int32_t clipboard_slot = -1;

// A copy of a text as a new series of the given type, so later changes to the script's value do
// not reach the clipboard.
static void copy_text(Cell* out, const Cell* text, uint8_t type) {
    string::rs_make_at(out, string::rs_length_q(text) + 1);
    string::append_string(out->node(), text);
    out->set_type(type);
}

// A new block of new file! values of a list of paths (files or texts), into out.
static void copy_file_list(Cell* out, const Cell* paths) {
    int32_t n = block::rs_length_q(paths);
    Cell list;
    block::make_new(&list, n ? n : 1);
    collector::Root keep_list(&list);
    Cell path;
    set_cell(&path, TYPE_NONE);
    collector::Root keep_path(&path);
    for (int32_t i = 0; i < n; i++) {
        Cell item = block::rs_head(paths)[i];
        copy_text(&path, &item, TYPE_FILE);
        block::append_cell(list.node(), &path);
    }
    *out = list;
}

// Every read gives new values, as the platform's clipboard would: changing what one read returned
// must not change what the clipboard holds.
static void read_clipboard() {
    if (clipboard_slot < 0) return result_none();
    Cell stored = *root::at(clipboard_slot);
    collector::Root keep(&stored);
    switch (stored.type()) {
        case TYPE_IMAGE:
            image::copy_rect(stack::arguments, &stored, 0, 0, image::width_of(&stored), image::height_of(&stored));
            break;
        case TYPE_STRING:
            copy_text(stack::arguments, &stored, TYPE_STRING);
            break;
        case TYPE_BLOCK: copy_file_list(stack::arguments, &stored); break;
        default:
            *stack::arguments = stored;
            break;
    }
    stack::keep();
}

static void write_clipboard() {
    Cell v = *arg(0);
    collector::Root keep_v(&v);
    uint8_t t = v.type();
    if (t != TYPE_NONE && t != TYPE_STRING && t != TYPE_BLOCK && t != TYPE_IMAGE) fire(err::script::invalid_arg, &v);
    Cell copy;
    set_cell(&copy, TYPE_NONE);
    collector::Root keep(&copy);
    if (t == TYPE_STRING) {
        if (string::find_char(&v, '\r') < 0) {
            copy_text(&copy, &v, TYPE_STRING);
        } else {
            // Clipboard text has no CRs: CR LF line ends come back as LF, and a lone CR goes.
            std::string text = string::to_utf8(&v);
            text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
            string::load_at(&copy, text);
        }
    } else if (t == TYPE_BLOCK) {
        // A file list: each path comes back as a file!, whether it was given as a file or a text.
        int32_t n = block::rs_length_q(&v);
        for (int32_t i = 0; i < n; i++) {
            Cell item = block::rs_head(&v)[i];
            if (item.type() != TYPE_FILE && item.type() != TYPE_STRING) fire(err::script::invalid_arg, &item);
        }
        copy_file_list(&copy, &v);
    } else if (t == TYPE_IMAGE) {
        // The clipboard holds its own copy of the pixels; an image without pixels empties it.
        if (image::count_of(&v) > 0) image::copy_rect(&copy, &v, 0, 0, image::width_of(&v), image::height_of(&v));
    }
    if (clipboard_slot < 0)
        clipboard_slot = root::keep(&copy);
    else
        *root::at(clipboard_slot) = copy;
    result_logic(true);
}

// Whether automatic collection is switched on (recycle/on and recycle/off): script code never runs
// inside a collection, so the running flag would always read false.
static void gc_active_q() { result_logic(collector::enabled); }
static void gc_series_cycles() { result_integer(static_cast<int32_t>(collector::cycles)); }
static void gc_nodes_cycles() { result_integer(static_cast<int32_t>(collector::node_passes)); }

// Type predicates: one routine per datatype, and typeset predicates reading the typeset word's
// value at every call, so that a script that sets the word is followed. Each has a test that
// answers from the argument's type alone, with which the interpreter answers a call without
// making it.
template <int T>
static bool has_type(uint8_t type, bool* answer) {
    *answer = type == T;
    return true;
}

template <int T>
static void is_type() {
    result_logic(stack::arguments->type() == T);
}

// The typeset word of a predicate, bound to its global slot by name at the first call only: a
// global word keeps its slot, which is trusted while the global context's word there is still it.
struct TypesetWord {
    const char* text;
    Cell word;
};

static bool typeset_word_bound(const Cell& w) {
    Node global = context::global_node;
    return w.type() == TYPE_WORD && w.data1 == global && w.data3 < static_cast<uint32_t>(context::count(global)) &&
           context::same_symbol_q(context::word_at_node(global, static_cast<int32_t>(w.data3)), w.i2());
}

static bool typeset_has_type(const Cell& w, uint8_t type) {
    const Cell* ts = word::peek(&w);
    return ts && ts->type() == TYPE_TYPESET && interpreter::typeset_has(ts, type);
}

static void typeset_member(TypesetWord& tw) {
    // Binding by name may allocate (the symbol): done here, in the routine's call, only.
    if (!typeset_word_bound(tw.word)) word::load(&tw.word, tw.text);
    result_logic(typeset_has_type(tw.word, stack::arguments->type()));
}

static bool typeset_test(const TypesetWord& tw, uint8_t type, bool* answer) {
    if (!typeset_word_bound(tw.word)) return false;
    *answer = typeset_has_type(tw.word, type);
    return true;
}

#define TYPESET_PREDICATE(fn, word)                                                                   \
    static TypesetWord fn##_word{word, {}};                                                           \
    static void fn() { typeset_member(fn##_word); }                                                   \
    static bool fn##_test(uint8_t type, bool* answer) { return typeset_test(fn##_word, type, answer); }
TYPESET_PREDICATE(any_list_q, "any-list!")
TYPESET_PREDICATE(any_block_q, "any-block!")
TYPESET_PREDICATE(any_function_q, "any-function!")
TYPESET_PREDICATE(any_object_q, "any-object!")
TYPESET_PREDICATE(any_path_q, "any-path!")
TYPESET_PREDICATE(any_string_q, "any-string!")
TYPESET_PREDICATE(any_word_q, "any-word!")
TYPESET_PREDICATE(series_q, "series!")
TYPESET_PREDICATE(number_q, "number!")
TYPESET_PREDICATE(immediate_q, "immediate!")
TYPESET_PREDICATE(scalar_q, "scalar!")
TYPESET_PREDICATE(all_word_q, "all-word!")
TYPESET_PREDICATE(any_point_q, "any-point!")
TYPESET_PREDICATE(planar_q, "planar!")
#undef TYPESET_PREDICATE

static const lexer::Options& lexer_one() {
    static lexer::Options one;
    one.one = true;
    return one;
}

static void build_date() {
    Cell text;
    string::load_at(&text, runtime::build_date());
    collector::Root keep(&text);
    lexer::scan_value(stack::arguments, &text, -1, lexer_one(), nullptr);
    stack::keep();
}

// The global context seen as an object: reflection on it lists and changes the global words.
static void system_words() {
    set_cell(stack::arguments, TYPE_OBJECT, context::global_node, static_cast<uint32_t>(-1), 0);
    *context::owner_of(context::global_node) = *stack::arguments;
    stack::keep();
}

static void set_float_mode() {
    float_::pretty_print = arg(0)->data1 != 0;
    stack::keep();
}

// argv joined by single spaces, an argument holding blanks (or none at all) wrapped in double
// quotes. Line breaks count as blanks: the launcher splits this text at them too.
// Start-up and the launcher find where the script's own arguments begin by scanning this text
// with no notion of escapes, so a double quote inside the program's path, a switch or the
// script's name would shift that place. Those texts are only ever skipped (the values come from
// argv), so they lose their quotes here; the script's own arguments stay as typed.
static void command_line() {
    int argc = runtime::sys.argc;
    char** argv = runtime::sys.argv;
    // The arguments before the script's own: the program, the switches up to a bare "--"
    // (an argument after one is the script, whatever it looks like), then the script's name.
    int skipped = argc > 0 ? 1 : 0;
    while (skipped < argc && std::strncmp(argv[skipped], "--", 2) == 0 &&
           !(skipped > 1 && std::strcmp(argv[skipped - 1], "--") == 0))
        skipped++;
    if (skipped < argc) skipped++;
    std::string line;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (i < skipped) std::erase(a, '"');
        if (i) line.push_back(' ');
        if (a.empty() || a.find_first_of(" \t\n\r") != std::string::npos)
            line += "\"" + a + "\"";
        else
            line += a;
    }
    string::load_os_at(stack::arguments, line);
    stack::keep();
}

// Every argument of the command line, the program's path first, as the platform split it.
static void command_args() {
    Cell* list = block::push_new(runtime::sys.argc + 1);
    for (int i = 0; i < runtime::sys.argc; i++) {
        Cell* arg = stack::push_cell();
        set_cell(arg, TYPE_NONE);
        string::load_os_at(arg, runtime::sys.argv[i]);
        block::append_cell(list->node(), arg);
        stack::top = arg;
    }
    *stack::arguments = *list;
    stack::keep();
}

// The kelbin codec: encode* writes a value as an image (compact records when compact? is true),
// decode reads one back from a binary! or a file!.
static void kelbin_encode() {
    Cell value = *arg(0);
    collector::Root keep(&value);
    if (arg(1)->data1)
        kelbin::encode_cp(stack::arguments, &value);
    else
        kelbin::encode(stack::arguments, &value);
    stack::keep();
}

static void kelbin_decode() {
    kelbin::decode_value(stack::arguments, arg(0));
    stack::keep();
}

// Evaluates a block and, when anything leaves it early (a throw, a halt, an error the block does
// not catch), empties a queue block before passing it on: the reactivity engine's propagation
// queue must not outlive its propagation, or every later change would only be queued.
static void clear_on_unwind() {
    Node queue = arg(0)->node();
    collector::NodeRoot keep(&queue);
    try {
        interpreter::eval_block(arg(1), true);
    } catch (...) {
        block::clear(queue);
        throw;
    }
}

// Evaluates a block in which mold raises internal no-cycle for a value that holds itself,
// instead of writing a marker that would load back as a word.
static void refuse_cycles() {
    cycles::Refusing refusing;
    interpreter::eval_block(arg(0), true);
}

// A function of the environment that the run-time calls back; missing until start-up made it.
static const Cell* environment_function(const char* name) {
    Cell w;
    word::load(&w, name);
    const Cell* fn = word::peek(&w);
    if (!fn || !types::any_function(fn->type())) fire(err::internal::not_done);
    return fn;
}

// The native do runs files and URLs through the environment's do-file.
static void do_file(const Cell* file, const Cell* args) {
    const Cell* fn = environment_function("do-file");
    Cell none;
    set_cell(&none, TYPE_NONE);
    const Cell* call_args[3] = {file, &none, args};
    interpreter::call_with(stack::arguments, fn, call_args, 3);
    stack::keep();
}

// stats/show prints its detailed block through the environment's show-memory-stats.
static void show_memory_stats(const Cell* info) {
    const Cell* fn = environment_function("show-memory-stats");
    Cell data = *info, result;
    set_cell(&result, TYPE_UNSET);
    collector::Root keep_data(&data), keep_result(&result);
    const Cell* call_args[1] = {&data};
    interpreter::call_with(&result, fn, call_args, 1);
}

// do/expand runs the block through preprocessor/expand, with none as the job, before it is
// evaluated; the block is changed in place.
static void expand_hook(Cell* block) {
    Cell w;
    word::load(&w, "preprocessor");
    const Cell* pre = word::peek(&w);
    if (!pre || pre->type() != TYPE_OBJECT) fire(err::internal::not_done);
    const Cell* slot = context::value_of_symbol(symbol::make("expand"), pre->data1);
    if (!slot || !types::any_function(slot->type())) fire(err::internal::not_done);
    Cell fn = *slot, code = *block, none, result;
    set_cell(&none, TYPE_NONE);
    set_cell(&result, TYPE_UNSET);
    collector::Root keep_fn(&fn), keep_code(&code), keep_result(&result);
    const Cell* call_args[2] = {&code, &none};
    interpreter::call_with(&result, &fn, call_args, 2);
}

// The port layer splits a URL through the environment's url-parser/parse-url; none while the
// environment has no parser.
static Cell* parse_url_hook(Cell* out, const Cell* url) {
    set_cell(out, TYPE_NONE);
    Cell w;
    word::load(&w, "url-parser");
    const Cell* parser = word::peek(&w);
    if (!parser || parser->type() != TYPE_OBJECT) return out;
    const Cell* slot = context::value_of_symbol(symbol::make("parse-url"), parser->data1);
    if (!slot || !types::any_function(slot->type())) return out;
    Cell fn = *slot, arg = *url;
    collector::Root keep_fn(&fn), keep_arg(&arg);
    const Cell* call_args[1] = {&arg};
    interpreter::call_with(out, &fn, call_args, 1);
    return out;
}

static int hex_digit(uint32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    return -1;
}

// Decodes the JSON escapes of a string in place, from its head. The text only shrinks, so every
// decoded character lands at or before the one being read; a store that needs a wider unit
// widens the buffer, which keeps character indices. A broken surrogate pair (or a malformed
// \u escape) raises invalid-data with the string: what was decoded, then the rest as it stood.
static void json_unescape() {
    Cell* str = arg(0);
    if (str->type() != TYPE_STRING) expect(0, TYPE_STRING);
    Node node = str->node();
    string::rs_head(str);  // clamps a head past the tail
    SeriesBuf* b = memory::nodes[node];
    uint32_t unit = string::text_unit(b);
    uint32_t tail = b->length();
    uint32_t src = static_cast<uint32_t>(str->index());
    uint32_t dst = src;
    auto at = [&](uint32_t i) { return string::get_char(b->at_head() + size_t(i) * unit, unit); };
    // Four hex digits at i, or -1.
    auto hex4 = [&](uint32_t i) -> int32_t {
        if (tail - i < 4) return -1;
        int32_t v = 0;
        for (uint32_t k = 0; k < 4; k++) {
            int d = hex_digit(at(i + k));
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    };
    auto fail = [&](uint32_t from) {
        // Close the gap between the decoded text and the part not yet decoded.
        for (uint32_t i = from; i < tail; i++) string::put_char(b->at_head() + size_t(dst + i - from) * unit, unit, at(i));
        string::limit_tail(node, dst + (tail - from));
        Cell s = *str;
        fire(err::script::invalid_data, &s);
    };
    while (src < tail) {
        uint32_t c = at(src);
        uint32_t from = src++;
        if (c == '\\' && src < tail) {
            uint32_t e = at(src);
            switch (e) {
                case '"': case '\\': case '/': c = e; src++; break;
                case 'b': c = 0x08; src++; break;
                case 'f': c = 0x0C; src++; break;
                case 'n': c = 0x0A; src++; break;
                case 'r': c = 0x0D; src++; break;
                case 't': c = 0x09; src++; break;
                case 'u': {
                    int32_t hi = hex4(src + 1);
                    if (hi < 0) fail(from);
                    src += 5;
                    c = static_cast<uint32_t>(hi);
                    if (c >= 0xD800 && c <= 0xDBFF) {
                        int32_t lo = tail - src >= 6 && at(src) == '\\' && at(src + 1) == 'u' ? hex4(src + 2) : -1;
                        if (lo < 0xDC00 || lo > 0xDFFF) fail(from);
                        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(lo) - 0xDC00);
                        src += 6;
                    }
                    break;
                }
                default: break;  // not an escape: both characters stay
            }
        }
        if (dst == from && c == at(from)) {
            dst++;
            continue;
        }
        if ((c <= 0xFF ? 1u : c <= 0xFFFF ? 2u : 4u) > unit) {
            string::overwrite_char(node, b->head / unit + dst, c);
            b = memory::nodes[node];
            unit = string::text_unit(b);
        } else {
            string::put_char(b->at_head() + size_t(dst) * unit, unit, c);
        }
        dst++;
    }
    string::limit_tail(node, dst);
    stack::keep();
}

void init() {
    natives::do_file = do_file;
    url::parse_url = parse_url_hook;
    natives::show_memory_stats = show_memory_stats;
    natives::expand = expand_hook;
    static const struct {
        const char* name;
        routines::RoutineFn fn;
    } table[] = {
        {"quit-return", quit_return},
        {"set-quiet", set_quiet},
        {"set-slot-quiet", set_slot_quiet},
        {"shift-right", shift_right},
        {"shift-left", shift_left},
        {"shift-logical", shift_logical},
        {"last-lf?", last_lf_q},
        {"get-current-dir", get_current_dir},
        {"set-current-dir", set_current_dir},
        {"create-dir", create_dir},
        {"exists?", exists_q},
        {"user-home", user_home},
        {"replace-file", replace_file},
        {"os-info", os_info},
        {"as-color", as_color},
        {"as-ipv4", as_ipv4},
        {"as-rgba", as_ipv4},
        {"count-chars", count_chars},
        {"split-text", split_text},
        {"rejoin", rejoin},
        {"pad", pad},
        {"empty?", empty_q},
        {"first", first},
        {"second", second},
        {"third", third},
        {"fourth", fourth},
        {"fifth", fifth},
        {"last", last},
        {"charset", charset},
        {"context", context_},
        {"spec-of", spec_of},
        {"body-of", body_of},
        {"words-of", words_of},
        {"class-of", class_of},
        {"values-of", values_of},
        {"also", also},
        {"attempt", attempt},
        {"quote", also},
        {"last?", last_q},
        {"offset?", offset_q},
        {"repend", repend},
        {"to-bitset", to_type<TYPE_BITSET>},
        {"to-binary", to_type<TYPE_BINARY>},
        {"to-block", to_type<TYPE_BLOCK>},
        {"to-char", to_type<TYPE_CHAR>},
        {"to-email", to_type<TYPE_EMAIL>},
        {"to-file", to_type<TYPE_FILE>},
        {"to-float", to_type<TYPE_FLOAT>},
        {"to-get-path", to_type<TYPE_GET_PATH>},
        {"to-get-word", to_type<TYPE_GET_WORD>},
        {"to-hash", to_type<TYPE_HASH>},
        {"to-integer", to_type<TYPE_INTEGER>},
        {"to-issue", to_type<TYPE_ISSUE>},
        {"to-lit-path", to_type<TYPE_LIT_PATH>},
        {"to-lit-word", to_type<TYPE_LIT_WORD>},
        {"to-logic", to_type<TYPE_LOGIC>},
        {"to-map", to_type<TYPE_MAP>},
        {"to-none", to_type<TYPE_NONE>},
        {"to-pair", to_type<TYPE_PAIR>},
        {"to-paren", to_type<TYPE_PAREN>},
        {"to-path", to_type<TYPE_PATH>},
        {"to-percent", to_type<TYPE_PERCENT>},
        {"to-refinement", to_type<TYPE_REFINEMENT>},
        {"to-set-path", to_type<TYPE_SET_PATH>},
        {"to-set-word", to_type<TYPE_SET_WORD>},
        {"to-string", to_type<TYPE_STRING>},
        {"to-tag", to_type<TYPE_TAG>},
        {"to-time", to_type<TYPE_TIME>},
        {"to-typeset", to_type<TYPE_TYPESET>},
        {"to-tuple", to_type<TYPE_TUPLE>},
        {"to-unset", to_type<TYPE_UNSET>},
        {"to-url", to_type<TYPE_URL>},
        {"to-word", to_type<TYPE_WORD>},
        {"to-image", to_type<TYPE_IMAGE>},
        {"to-date", to_type<TYPE_DATE>},
        {"to-money", to_type<TYPE_MONEY>},
        {"to-ref", to_type<TYPE_REF>},
        {"to-point2D", to_type<TYPE_POINT2D>},
        {"to-point3D", to_type<TYPE_POINT3D>},
        {"mod", mod},
        {"modulo", modulo},
        {"remainder-definitions", remainder_definitions},
        {"replace", replace},
        {"replace-definition", replace_definition},
        {"extract", extract},
        {"extract-definition", extract_definition},
        {"stack-size?", stack_size_q},
        {"pick-stack", pick_stack},
        {"frame-index?", frame_index_q},
        {"collect-calls", collect_calls},
        {"clear-on-unwind", clear_on_unwind},
        {"refuse-cycles", refuse_cycles},
        {"tracing?", tracing_q},
        {"read-clipboard", read_clipboard},
        {"write-clipboard", write_clipboard},
        {"write-stdout", write_stdout},
        {"gc-active?", gc_active_q},
        {"build-date", build_date},
        {"system-words", system_words},
        {"set-float-mode", set_float_mode},
        {"command-line", command_line},
        {"command-args", command_args},
        {"kelbin-encode", kelbin_encode},
        {"kelbin-decode", kelbin_decode},
        {"gc-series-cycles", gc_series_cycles},
        {"gc-nodes-cycles", gc_nodes_cycles},
        {"json-unescape", json_unescape},
    };
    for (const auto& r : table) routines::register_(r.name, r.fn);
    static const struct {
        const char* name;
        routines::RoutineFn fn;
        routines::TypeTestFn test;
    } predicates[] = {
        {"bitset?", is_type<TYPE_BITSET>, has_type<TYPE_BITSET>},
        {"binary?", is_type<TYPE_BINARY>, has_type<TYPE_BINARY>},
        {"block?", is_type<TYPE_BLOCK>, has_type<TYPE_BLOCK>},
        {"char?", is_type<TYPE_CHAR>, has_type<TYPE_CHAR>},
        {"email?", is_type<TYPE_EMAIL>, has_type<TYPE_EMAIL>},
        {"file?", is_type<TYPE_FILE>, has_type<TYPE_FILE>},
        {"float?", is_type<TYPE_FLOAT>, has_type<TYPE_FLOAT>},
        {"get-path?", is_type<TYPE_GET_PATH>, has_type<TYPE_GET_PATH>},
        {"get-word?", is_type<TYPE_GET_WORD>, has_type<TYPE_GET_WORD>},
        {"hash?", is_type<TYPE_HASH>, has_type<TYPE_HASH>},
        {"integer?", is_type<TYPE_INTEGER>, has_type<TYPE_INTEGER>},
        {"issue?", is_type<TYPE_ISSUE>, has_type<TYPE_ISSUE>},
        {"lit-path?", is_type<TYPE_LIT_PATH>, has_type<TYPE_LIT_PATH>},
        {"lit-word?", is_type<TYPE_LIT_WORD>, has_type<TYPE_LIT_WORD>},
        {"logic?", is_type<TYPE_LOGIC>, has_type<TYPE_LOGIC>},
        {"map?", is_type<TYPE_MAP>, has_type<TYPE_MAP>},
        {"none?", is_type<TYPE_NONE>, has_type<TYPE_NONE>},
        {"pair?", is_type<TYPE_PAIR>, has_type<TYPE_PAIR>},
        {"paren?", is_type<TYPE_PAREN>, has_type<TYPE_PAREN>},
        {"path?", is_type<TYPE_PATH>, has_type<TYPE_PATH>},
        {"percent?", is_type<TYPE_PERCENT>, has_type<TYPE_PERCENT>},
        {"refinement?", is_type<TYPE_REFINEMENT>, has_type<TYPE_REFINEMENT>},
        {"set-path?", is_type<TYPE_SET_PATH>, has_type<TYPE_SET_PATH>},
        {"set-word?", is_type<TYPE_SET_WORD>, has_type<TYPE_SET_WORD>},
        {"string?", is_type<TYPE_STRING>, has_type<TYPE_STRING>},
        {"tag?", is_type<TYPE_TAG>, has_type<TYPE_TAG>},
        {"time?", is_type<TYPE_TIME>, has_type<TYPE_TIME>},
        {"typeset?", is_type<TYPE_TYPESET>, has_type<TYPE_TYPESET>},
        {"tuple?", is_type<TYPE_TUPLE>, has_type<TYPE_TUPLE>},
        {"unset?", is_type<TYPE_UNSET>, has_type<TYPE_UNSET>},
        {"url?", is_type<TYPE_URL>, has_type<TYPE_URL>},
        {"word?", is_type<TYPE_WORD>, has_type<TYPE_WORD>},
        {"image?", is_type<TYPE_IMAGE>, has_type<TYPE_IMAGE>},
        {"date?", is_type<TYPE_DATE>, has_type<TYPE_DATE>},
        {"money?", is_type<TYPE_MONEY>, has_type<TYPE_MONEY>},
        {"ref?", is_type<TYPE_REF>, has_type<TYPE_REF>},
        {"point2D?", is_type<TYPE_POINT2D>, has_type<TYPE_POINT2D>},
        {"point3D?", is_type<TYPE_POINT3D>, has_type<TYPE_POINT3D>},
        {"handle?", is_type<TYPE_HANDLE>, has_type<TYPE_HANDLE>},
        {"error?", is_type<TYPE_ERROR>, has_type<TYPE_ERROR>},
        {"action?", is_type<TYPE_ACTION>, has_type<TYPE_ACTION>},
        {"native?", is_type<TYPE_NATIVE>, has_type<TYPE_NATIVE>},
        {"datatype?", is_type<TYPE_DATATYPE>, has_type<TYPE_DATATYPE>},
        {"function?", is_type<TYPE_FUNCTION>, has_type<TYPE_FUNCTION>},
        {"object?", is_type<TYPE_OBJECT>, has_type<TYPE_OBJECT>},
        {"op?", is_type<TYPE_OP>, has_type<TYPE_OP>},
        {"routine?", is_type<TYPE_ROUTINE>, has_type<TYPE_ROUTINE>},
        {"vector?", is_type<TYPE_VECTOR>, has_type<TYPE_VECTOR>},
        {"event?", is_type<TYPE_EVENT>, has_type<TYPE_EVENT>},
        {"any-list?", any_list_q, any_list_q_test},
        {"any-block?", any_block_q, any_block_q_test},
        {"any-function?", any_function_q, any_function_q_test},
        {"any-object?", any_object_q, any_object_q_test},
        {"any-path?", any_path_q, any_path_q_test},
        {"any-string?", any_string_q, any_string_q_test},
        {"any-word?", any_word_q, any_word_q_test},
        {"series?", series_q, series_q_test},
        {"number?", number_q, number_q_test},
        {"immediate?", immediate_q, immediate_q_test},
        {"scalar?", scalar_q, scalar_q_test},
        {"all-word?", all_word_q, all_word_q_test},
        {"any-point?", any_point_q, any_point_q_test},
        {"planar?", planar_q, planar_q_test},
    };
    for (const auto& r : predicates) routines::register_predicate(r.name, r.fn, r.test);
    image::register_routines();
    tui::register_routines();
}

}  // namespace env_routines
