// The collector: what it keeps, what it reclaims, and the state it leaves memory in.
#include "runtime/collector.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/string.h"
#include "runtime/externals.h"
#include "runtime/stack.h"
#include "tests/support/child.h"
#include "tests/support/fired.h"
#include "tests/support/held.h"

namespace {

Node text_node(const std::string& s) {
    Cell c;
    string::load_at(&c, s);
    return c.node();
}

std::string text_of(Node n) {
    Cell c;
    set_cell(&c, TYPE_STRING, 0, n);
    return string::to_utf8(&c);
}

int series_frames() {
    int n = 0;
    for (SeriesFrame* f = memory::state.series_first; f; f = f->next) n++;
    return n;
}

size_t series_frame_bytes() {
    size_t n = 0;
    for (SeriesFrame* f = memory::state.series_first; f; f = f->next) n += size_t(f->end - f->data());
    return n;
}

int big_regions() {
    int n = 0;
    for (BigRegion* r = memory::state.big_first; r; r = r->next) n++;
    return n;
}

// Every buffer of the frames and big regions, and the fixed series the run-time keeps.
std::vector<SeriesBuf*> all_buffers() {
    std::vector<SeriesBuf*> out;
    for (SeriesFrame* f = memory::state.series_first; f; f = f->next)
        for (uint8_t* p = f->data(); p < f->free;) {
            auto* b = reinterpret_cast<SeriesBuf*>(p);
            out.push_back(b);
            p += b->capacity + sizeof(SeriesBuf);
        }
    for (BigRegion* r = memory::state.big_first; r; r = r->next) out.push_back(r->buffer());
    out.push_back(memory::nodes[stack::data_node]);
    out.push_back(memory::nodes[stack::frame_node]);
    return out;
}

TEST(Collector, ReachedSeriesSurviveWithTheirContentAndTheRestIsReclaimed) {
    Node kept = block::make_node(4);
    collector::NodeRoot keep_block(&kept);
    for (int i = 0; i < 200; i++) {
        Cell s;
        string::load_at(&s, "kept " + std::to_string(i));
        block::append_cell(kept, &s);
    }
    // Made after everything kept, so no kept series can have taken over a dead one's node.
    std::vector<Node> garbage;
    for (int i = 0; i < 200; i++) {
        garbage.push_back(text_node("garbage " + std::to_string(i)));
        garbage.push_back(block::make_node(8));
    }
    collector::do_cycle();
    for (Node g : garbage) EXPECT_FALSE(memory::node_in_use(g) && memory::nodes[g]->node == g) << g;
    ASSERT_EQ(block::node_length(kept), 200);
    for (int i = 0; i < 200; i++) {
        Cell s = *block::node_cell(kept, i);
        EXPECT_EQ(text_of(s.node()), "kept " + std::to_string(i));
    }
    // The layout is whole: every buffer in use is reached back from its node.
    const char* problem = nullptr;
    EXPECT_TRUE(memory::verify(&problem)) << problem;
}

// Each kind of cell that names a series keeps it, through the word's binding, the block's or
// paren's node, a text's, an object's context and owner or a context cell's value and owner
// blocks; a number whose payload happens to equal a node keeps nothing, and neither does a
// context cell whose values live on the data stack name its values block.
TEST(Collector, CellsKeepWhatTheirKindNamesAndNumbersKeepNothing) {
    struct Case {
        uint8_t type;
        int word;  // payload word that names the series
        bool keeps;
        uint32_t flags = 0;  // header bits
    };
    constexpr uint32_t kValuesOnStack = 0x400000;
    const Case cases[] = {
        {TYPE_WORD, 1, true},          {TYPE_SET_WORD, 1, true},   {TYPE_REFINEMENT, 1, true},
        {TYPE_ISSUE, 1, true},         {TYPE_BLOCK, 2, true},      {TYPE_PAREN, 2, true},
        {TYPE_PATH, 2, true},          {TYPE_STRING, 2, true},     {TYPE_FILE, 2, true},
        {TYPE_URL, 2, true},           {TYPE_TAG, 3, true},        {TYPE_BINARY, 2, true},
        {TYPE_OBJECT, 1, true},        {TYPE_OBJECT, 3, true},     {TYPE_ERROR, 1, true},
        {TYPE_PORT, 1, true},          {TYPE_CONTEXT, 2, true},    {TYPE_CONTEXT, 3, true},
        {TYPE_CONTEXT, 2, false, kValuesOnStack},                  {TYPE_INTEGER, 2, false},
        {TYPE_FLOAT, 3, false},        {TYPE_PAIR, 1, false},      {TYPE_TIME, 2, false},
    };
    Node kept = tv::hold_node(block::make_node(32));
    std::vector<Node> named;
    for (const Case& k : cases) {
        // The named series: a block holding a text, or a text for the kinds of bytes.
        bool text = types::any_string(k.type) || k.type == TYPE_BINARY;
        Node n = text ? text_node("named") : block::make_node(2);
        collector::NodeRoot hold_n(&n);
        if (!text) {
            Cell inner;
            string::load_at(&inner, "inner");
            collector::Root hold_inner(&inner);
            block::append_cell(n, &inner);
        }
        Cell c;
        set_cell(&c, k.type);
        c.header |= k.flags;
        (k.word == 1 ? c.data1 : k.word == 2 ? c.data2 : c.data3) = n;
        block::append_cell(kept, &c);
        named.push_back(n);
    }
    collector::do_cycle();
    for (size_t i = 0; i < named.size(); i++) {
        Node n = named[i];
        bool alive = memory::node_in_use(n) && memory::nodes[n]->node == n;
        EXPECT_EQ(alive, cases[i].keeps) << int(cases[i].type);
        if (alive && memory::nodes[n]->unit() == 16) {
            ASSERT_EQ(block::node_length(n), 1);
            EXPECT_EQ(text_of(block::node_cell(n, 0)->node()), "inner");
        }
    }
}

TEST(Collector, GuardsKeepCellsAndBareNodesOnlyWhileTheyLive) {
    Node inner = 0;
    {
        Cell value;
        string::load_at(&value, "guarded value");
        collector::Root keep_value(&value);
        Node bare = text_node("guarded node");
        collector::NodeRoot keep_bare(&bare);
        collector::do_cycle();
        EXPECT_EQ(text_of(value.node()), "guarded value");
        EXPECT_EQ(text_of(bare), "guarded node");
        inner = bare;
    }
    collector::do_cycle();
    EXPECT_FALSE(memory::node_in_use(inner) && memory::nodes[inner]->node == inner);
}

TEST(Collector, NoBufferKeepsItsMarkAfterACollection) {
    Node kept = tv::hold_node(block::make_node(2));
    Cell s;
    string::load_at(&s, "marked once");
    block::append_cell(kept, &s);
    collector::do_cycle();
    for (SeriesBuf* b : all_buffers()) EXPECT_FALSE(b->flags & series_flag::mark);
}

TEST(Collector, AnAbandonedBufferIsReclaimedWithoutFreeingItsNode) {
    Node grown = tv::hold_node(text_node("abcdefghijklmnop"));
    collector::do_cycle();  // nothing else dies below
    uint64_t nodes_before = collector::nodes_freed;
    uint64_t bytes_before = collector::bytes_freed;
    uint32_t old_size = memory::nodes[grown]->capacity + sizeof(SeriesBuf);
    memory::expand_series(grown, 64);
    collector::do_cycle();
    EXPECT_EQ(collector::nodes_freed, nodes_before);
    EXPECT_GE(collector::bytes_freed - bytes_before, old_size);
    EXPECT_EQ(text_of(grown), "abcdefghijklmnop");
}

TEST(Collector, WithoutCollectionFramesAreAddedAndRecycleGivesThemBack) {
    collector::do_cycle();
    int frames_before = series_frames();
    size_t total_before = memory::state.total;
    uint32_t cycles_before = collector::cycles;
    collector::enabled = false;
    // Series that nothing reaches, until two frames have been added (the frames there may have
    // any room left by earlier tests), and one kept at the end.
    for (int i = 0; i < 1024 && series_frames() < frames_before + 2; i++) memory::alloc_bytes(128 * 1024);
    Node last = tv::hold_node(text_node("made last"));
    collector::enabled = true;
    EXPECT_EQ(collector::cycles, cycles_before);
    EXPECT_GE(series_frames(), frames_before + 2);
    collector::do_cycle();
    // The survivor moved down into an earlier frame and the emptied frames went back.
    EXPECT_EQ(text_of(last), "made last");
    EXPECT_LE(series_frames(), frames_before + 1);
    if (!collector::torture) {  // torture keeps spare frames of its own
        EXPECT_LE(memory::state.total, total_before + memory::kMaxFrameSize + 8192);
    }
}

// A held block of count live binaries of 64 KiB each.
static Node keep_binaries(int count) {
    Node keep = tv::hold_node(block::make_node(count));
    for (int i = 0; i < count; i++) {
        Node piece = memory::alloc_bytes(64 * 1024);
        memory::nodes[piece]->tail = memory::nodes[piece]->head + 64 * 1024;
        Cell c;
        set_cell(&c, TYPE_BINARY, 0, piece);
        collector::Root hold_piece(&c);
        block::append_cell(keep, &c);
    }
    return keep;
}

// A heap that only grows (nothing becomes garbage) must not be collected at every new frame:
// that makes filling memory quadratic. The room added after each collection follows what lives.
TEST(Collector, AGrowingHeapIsCollectedLessOftenAsItGrows) {
    if (collector::torture) GTEST_SKIP() << "torture collects at every allocation";
    collector::do_cycle();
    uint32_t cycles_before = collector::cycles;
    // 64 MiB of live text in 64 KiB pieces: 32 frames' worth.
    keep_binaries(1024);
    EXPECT_LE(collector::cycles - cycles_before, 12u);
}

// Empty frames (the reserve added as the heap grew, often mapped below the frames in use) take
// no live data: moving a full frame into an empty one frees nothing. Compaction moved the whole
// heap into them, a pause of seconds at a few GB, with twice the resident memory at its peak.
TEST(Collector, LiveDataWithNothingDeadBesideItStaysWhereItIs) {
    if (collector::torture) GTEST_SKIP() << "torture moves every buffer at every collection";
    collector::do_cycle();
    Node keep = keep_binaries(256);
    collector::do_cycle();
    for (int i = 0; i < 8; i++) memory::alloc_series_frame();
    std::vector<SeriesBuf*> before;
    for (int i = 0; i < 256; i++) before.push_back(memory::nodes[block::node_cell(keep, i)->node()]);
    collector::do_cycle();
    int moved = 0;
    for (int i = 0; i < 256; i++) moved += memory::nodes[block::node_cell(keep, i)->node()] != before[size_t(i)];
    EXPECT_EQ(moved, 0);
}

// Compaction moves live buffers into an earlier frame only while that frame has more than
// kMinFrameRoom bytes free. Two frames of the test's own stand in for the heap, in a child
// process: the run-time's frames are left out of the walk there.
TEST(Collector, BuffersMoveIntoAnEarlierFrameOnlyWhenItHasMoreThanTheLeastRoom) {
    if (collector::torture) GTEST_SKIP() << "torture moves every buffer at every collection";
    // Room in a frame comes in steps of 8 bytes: the nearest cases on either side of the bound.
    for (size_t room : {memory::kMinFrameRoom - 4, memory::kMinFrameRoom + 4}) {
        auto r = test_support::in_child([room] {
            constexpr size_t size = memory::kDefaultFrameSize;
            SeriesFrame* frames[2];
            for (SeriesFrame*& f : frames) {
                f = static_cast<SeriesFrame*>(memory::os_allocate_frame(size + sizeof(SeriesFrame)));
                f->size = size + sizeof(SeriesFrame);
                f->free = f->data();
                f->end = f->data() + size;
            }
            std::sort(frames, frames + 2);
            SeriesFrame* low = frames[0];
            SeriesFrame* high = frames[1];
            low->prev = high->next = nullptr;
            low->next = high;
            high->prev = low;
            memory::state.series_first = low;
            memory::state.series_last = high;
            memory::state.big_first = memory::state.big_last = nullptr;
            Node held[3] = {};
            collector::NodeRoot hold0(&held[0]), hold1(&held[1]), hold2(&held[2]);
            // A buffer of the later frame, which fits the room either way.
            memory::state.series_current = high;
            held[0] = memory::alloc_bytes(64);
            // The earlier frame filled up to the room: a buffer takes 8 more than a multiple of
            // 16, so one buffer or two.
            memory::state.series_current = low;
            size_t fill = size - room;
            if (fill % 16 == 0) {
                held[2] = memory::alloc_bytes(16);
                fill -= 16 + sizeof(SeriesBuf);
            }
            held[1] = memory::alloc_bytes(static_cast<int32_t>(fill - sizeof(SeriesBuf)));
            std::string out = "room " + std::to_string(low->end - low->free);
            collector::do_cycle();
            auto* now = reinterpret_cast<uint8_t*>(memory::nodes[held[0]]);
            out += now >= low->data() && now < low->end ? " moved" : " stayed";
            std::fputs(out.c_str(), stdout);
            std::fflush(stdout);
        });
        std::string expected = "room " + std::to_string(room) + (room > memory::kMinFrameRoom ? " moved" : " stayed");
        EXPECT_EQ(r.out, expected);
    }
}

TEST(Collector, UnreachedBigSeriesGiveTheirRegionBack) {
    collector::do_cycle();
    int regions = big_regions();
    size_t total = memory::state.total;
    Node kept = tv::hold_node(memory::alloc_bytes(3 * 1024 * 1024));
    memory::nodes[kept]->data()[12345] = 0x5A;
    memory::alloc_bytes(3 * 1024 * 1024);  // unreached
    EXPECT_EQ(big_regions(), regions + 2);
    collector::do_cycle();
    EXPECT_EQ(big_regions(), regions + 1);
    EXPECT_EQ(memory::nodes[kept]->data()[12345], 0x5A);
    if (!collector::torture) {
        EXPECT_LT(memory::state.total, total + 4 * 1024 * 1024);
    }
}

// Big buffers made one after another (a string growing past a frame's size, a file read) run a
// collection only once those made since the last one pass what lived then; the unreached ones
// are still given back, so the regions held stay within that allowance.
TEST(Collector, BigBuffersRunACollectionOnlyPastTheLiveData) {
    if (collector::torture) GTEST_SKIP() << "torture collects at every allocation";
    keep_binaries(256);  // 16 MiB that live
    collector::do_cycle();
    int regions = big_regions();
    uint32_t cycles_before = collector::cycles;
    const size_t size = 3 * 1024 * 1024;
    const size_t allowance = memory::state.big_allowance;
    ASSERT_GE(allowance, size_t(16) << 20);
    int most = regions;
    const int made = 40;
    for (int i = 0; i < made; i++) {
        memory::alloc_bytes(static_cast<int32_t>(size));  // unreached
        most = std::max(most, big_regions());
    }
    uint32_t ran = collector::cycles - cycles_before;
    EXPECT_GE(ran, 1u);
    EXPECT_LE(ran, made / (allowance / size) + 1);
    EXPECT_LE(most - regions, static_cast<int>(allowance / size) + 1);
}

// Room made for buffers that will all live (the lines of a file, the pieces of a split) lets
// them be made without a collection; room already there adds no frame.
TEST(Collector, RoomMadeAheadTakesTheBuffersWithoutACollection) {
    if (collector::torture) GTEST_SKIP() << "torture collects at every allocation";
    collector::do_cycle();
    const int pieces = 100000;
    const size_t need = size_t(pieces) * (sizeof(SeriesBuf) + 48 + sizeof(Cell)) + sizeof(SeriesBuf);
    memory::make_room(need);
    int frames = series_frames();
    memory::make_room(need);
    EXPECT_EQ(series_frames(), frames);
    uint32_t cycles_before = collector::cycles;
    Node keep = tv::hold_node(block::make_node(pieces));
    for (int i = 0; i < pieces; i++) {
        Cell c;
        set_cell(&c, TYPE_BINARY, 0, memory::alloc_bytes(48));
        block::append_cell(keep, &c);
    }
    EXPECT_EQ(collector::cycles, cycles_before);
    EXPECT_EQ(block::node_length(keep), pieces);
}

// Room asked again and again for buffers that die at once (a text of a few kilobytes split in a
// loop, a short file read by lines in a loop) leaves their garbage to collections: the frames
// stay near what the pacing holds instead of growing by the room asked each time.
TEST(Collector, RoomMadeAheadAgainAndAgainLeavesTheGarbageToCollections) {
    if (collector::torture) GTEST_SKIP() << "torture collects at every allocation";
    collector::do_cycle();
    uint32_t cycles_before = collector::cycles;
    const int pieces = 1000;
    const size_t need = size_t(pieces) * (sizeof(SeriesBuf) + 16) + 5000;
    for (int round = 0; round < 3000; round++) {  // 120 MB of pieces in all
        memory::make_room(need);
        for (int i = 0; i < pieces; i++) memory::alloc_bytes(4);  // unreached
    }
    EXPECT_GT(collector::cycles, cycles_before);
    EXPECT_LT(series_frame_bytes(), size_t(32) << 20);
}

int released_count = 0;
void count_release(externals::Handle) { released_count++; }

TEST(Collector, ResourcesOfUnreachedHandlesAreReleasedExactlyOnce) {
    static int32_t kind = externals::register_kind("collector-test", count_release);
    ASSERT_GT(kind, 0);
    released_count = 0;
    // A record is swept at the next collection unless a handle! value reaches it by then, so the
    // blocks come first and the records go into them before anything else allocates.
    Node holder = tv::hold_node(block::make_node(2));
    Node lost = block::make_node(2);
    collector::NodeRoot keep_lost(&lost);
    int32_t live = externals::store(0x1111, kind);
    int32_t dead = externals::store(0x2222, kind);
    Cell h;
    set_cell(&h, TYPE_HANDLE, 0, 0, static_cast<uint32_t>(live));
    block::append_cell(holder, &h);
    set_cell(&h, TYPE_HANDLE, 0, 0, static_cast<uint32_t>(dead));
    block::append_cell(lost, &h);
    lost = 0;
    for (int i = 0; i < 3; i++) collector::do_cycle();
    EXPECT_EQ(released_count, 1);
    EXPECT_EQ(externals::entry(dead), nullptr);
    ASSERT_NE(externals::entry(live), nullptr);
    EXPECT_EQ(externals::entry(live)->handle, externals::Handle(0x1111));
}

TEST(Collector, DeeplyNestedBlocksAreMarkedWithoutNativeRecursion) {
    // Under torture every allocation collects: keep the quadratic cost small.
    const int depth = collector::torture ? 2000 : 300000;
    Cell outer;
    block::make_new(&outer, 1);
    collector::Root keep_outer(&outer);
    Cell at = outer;
    collector::Root keep_at(&at);
    for (int i = 0; i < depth; i++) {
        Cell next;
        block::make_new(&next, 1);
        block::append_cell(at.node(), &next);
        at = next;
    }
    Cell leaf;
    string::load_at(&leaf, "leaf");
    block::append_cell(at.node(), &leaf);
    at = outer;  // only the outermost block is held now
    collector::do_cycle();
    Cell c = outer;
    for (int i = 0; i < depth; i++) c = *block::node_cell(c.node(), 0);
    ASSERT_EQ(c.type(), TYPE_BLOCK);
    EXPECT_EQ(text_of(block::node_cell(c.node(), 0)->node()), "leaf");
}

TEST(Collector, MarkersRunInRegistrationOrderAndCanBeRemoved) {
    static Node owned = 0;
    static std::vector<int>* order = nullptr;
    std::vector<int> seen;
    order = &seen;
    auto first = [] {
        order->push_back(1);
        if (owned) collector::mark_block(&owned);
    };
    auto second = [] { order->push_back(2); };
    collector::add_marker(first);
    collector::add_marker(second);
    owned = block::make_node(2);
    Node probe = owned;
    collector::do_cycle();
    EXPECT_TRUE(memory::node_in_use(probe) && memory::nodes[probe]->node == probe);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], 1);
    EXPECT_EQ(seen.back(), 2);
    collector::remove_marker(first);
    collector::remove_marker(second);
    seen.clear();
    collector::do_cycle();
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(memory::node_in_use(probe) && memory::nodes[probe]->node == probe);
    owned = 0;
}

}  // namespace

namespace {
template <int N>
void marker_number() {}
template <int... N>
void add_markers(std::integer_sequence<int, N...>) {
    (collector::add_marker(&marker_number<N>), ...);
}
}  // namespace

// The marking table is fixed: one callback too many ends the process with a report rather than
// writing past the table.
TEST(Collector, OneMarkerTooManyEndsTheProcess) {
    test_support::ChildResult r = test_support::in_child([] { add_markers(std::make_integer_sequence<int, 101>()); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 98);
    EXPECT_NE(r.out.find("*** Runtime Error 98"), std::string::npos) << r.out;
}

// Under torture, a text value naming a series of cells (a stale cell left where the collector
// looks) ends the process at once rather than letting the cells go unwalked and be freed in use.
TEST(Collector, UnderTortureATextCellNamingCellsEndsTheProcess) {
    test_support::ChildResult r = test_support::in_child([] {
        collector::torture = true;
        Cell stale;
        set_cell(&stale, TYPE_STRING, 0, block::make_node(4));
        collector::Root keep(&stale);
        collector::do_cycle();
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 101);
    EXPECT_NE(r.out.find("*** Runtime Error 101"), std::string::npos) << r.out;
}

// A series the system refuses memory for is a language error the script can catch, not the end
// of the process. (AddressSanitizer and ThreadSanitizer reserve their own shadow memory, so an
// address-space limit cannot be set under them.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEL_SHADOW_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KEL_SHADOW_SANITIZER 1
#endif
#endif
#ifndef KEL_SHADOW_SANITIZER
TEST(Collector, RefusedMemoryForASeriesIsALanguageError) {
    test_support::ChildResult r = test_support::in_child([] {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = 1ull << 30;  // less than the series below asks for
        setrlimit(RLIMIT_AS, &limit);
        auto raised = test_support::fired([] { memory::alloc_series(0x7FFFFFF0 / 16, 16, 0); });
        std::printf("%s\n", raised && raised->id == err::internal::no_memory ? "no-memory" : "other");
        std::fflush(stdout);
        _exit(0);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "no-memory\n");
}
#endif
