/*
 * Tracks which series belong to an object that has an on-deep-change* handler, and runs that
 * handler when an owned series changes. set and set_owned walk a value, the elements of its blocks
 * and the fields of nested objects. Each series node they reach gets the owned flag, except
 * images, which are tracked only by their record. Each also gets a record in one hash table keyed
 * by node, holding the value, the owner object and the field word. unbind and unbind_range walk
 * the same way to take flags and records off. check looks up a changed series' record, finds the
 * owner's current object cell and runs on-deep-change* through object::fire_on_deep. set, unbind
 * and check do nothing until init has made the table.
 */
#include "datatypes/ownership.h"

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/hashtable.h"

namespace ownership {

// The table of records, marked for the collector by mark_table; it is 0 until init, and while it
// is 0, set, set_owned, unbind, unbind_range, owner_of and check return at once.
static Node table = 0;
// Symbol ids by Event, made lazily by symbol_of; 0 means the symbol is not made yet.
static int32_t event_symbols[EVENT_COUNT];

// Record cells after the key: the owned value, the owner, the field word.
enum { REC_VALUE = 0, REC_OWNER = 1, REC_WORD = 2 };

// Indexed by Event: each action is followed by its past form, so an action and its completion are
// neighbouring events.
static const char* const event_names[EVENT_COUNT] = {
    "append", "appended", "insert",  "inserted",   "change",  "changed",  "clear", "cleared", "poke", "poked",
    "put",    "put-ed",   "remove",  "removed",    "random",  "randomized", "reverse", "reversed", "sort", "sorted",
    "swap",   "swaped",   "take",    "taken",      "move",    "moved",    "trim",  "trimmed"};

int32_t symbol_of(Event e) {
    if (!event_symbols[e]) event_symbols[e] = symbol::make(event_names[e]);
    return event_symbols[e];
}

// Registered with the collector by init, so the table and the values held in its records survive
// collection.
static void mark_table() {
    if (table) hashtable::mark(&table);
}

void init() {
    // Each record carries three cells after the key, matching REC_VALUE, REC_OWNER and REC_WORD;
    // every event name is interned up front.
    table = hashtable::init(1000, nullptr, hashtable::kOwned, 3);
    collector::add_marker(mark_table);
    for (int e = 0; e < EVENT_COUNT; e++) symbol_of(static_cast<Event>(e));
}

Node* table_root() { return &table; }

// Only series and bitsets carry an owned mark; objects are reached only by walking their fields.
static bool ownable(uint8_t t) { return types::series(t) || t == TYPE_BITSET; }

// An object is keyed by its context node, any other value by its series node, so two cells at
// different indexes of one series share one record.
static Node key_of(const Cell* v) { return types::any_object(v->type()) ? v->data1 : v->data2; }

// An image counts as owned when the table holds its node; other series carry the owned flag on the
// node itself, so no lookup is needed for them.
static bool marked(const Cell* v) {
    Node n = v->data2;
    if (!n) return false;
    if (v->type() == TYPE_IMAGE) return hashtable::get_int_key(table, n) != nullptr;
    return memory::nodes[n]->flags & series_flag::owned;
}

bool owned_q(const Cell* value) {
    uint8_t t = value->type();
    if (ownable(t)) return marked(value);
    if (types::any_object(t)) return table && hashtable::get_int_key(table, value->data1) != nullptr;
    return false;
}

static bool is_owner(Node ctx) { return context::cell_of(ctx)->header & context::owner_flag; }

// Marks v and all it reaches as owned by owner under word. A series already marked keeps its first
// record, but its elements are still walked, so values added since are taken too. Block elements
// get the word of the field holding the block, while fields of a nested object get their own
// words. The cycles stack stops the walk at a block or context already on its path.
static void set_value(Cell v, const Cell& owner, const Cell& word) {
    uint8_t t = v.type();
    if (ownable(t)) {
        if (!v.data2) return;
        if (!marked(&v)) {
            if (t != TYPE_IMAGE) memory::nodes[v.data2]->flags |= series_flag::owned;
            // The copies are rooted so that the collector keeps them while the record is inserted.
            Cell value = v, o = owner, w = word;
            collector::Root k1(&value), k2(&o), k3(&w);
            Cell* rec = hashtable::put_int_key(table, key_of(&value));
            rec[REC_VALUE] = value;
            rec[REC_OWNER] = o;
            rec[REC_WORD] = w;
        }
        if (t == TYPE_BITSET || !types::any_block(t)) return;
        Node series = v.data2;
        if (cycles::find_q(series)) return;
        collector::Root keep(&v);
        cycles::push(series);
        // Elements before the cell's index are not walked: for a block at index 2 of [a b c d],
        // only c and d are walked.
        for (int32_t i = v.index() > 0 ? v.index() : 0; i < block::node_length(v.data2); i++) {
            set_value(*block::node_cell(v.data2, i), owner, word);
        }
        cycles::pop();
        return;
    }
    // Only object! is walked here, while unbind_value walks any object type.
    if (t == TYPE_OBJECT) {
        Node ctx = v.data1;
        // A nested object that is already an owner keeps its own series.
        if (is_owner(ctx) || cycles::find_q(ctx)) return;
        collector::Root keep(&v);
        cycles::push(ctx);
        for (int32_t i = 0; i < context::count(v.data1); i++) {
            Cell field = context::values(v.data1)[i];
            // A field holding the owner itself, such as a self reference, is not walked.
            if (field.type() == TYPE_OBJECT && field.data1 == owner.data1) continue;
            Cell w = *context::word_at_node(v.data1, i);
            // The context's word cell is copied as a plain word!, so every record holds a word
            // whatever kind the context stores.
            w.header = TYPE_WORD;
            set_value(field, owner, w);
        }
        cycles::pop();
    }
}

void set(const Cell* value, const Cell* owner, const Cell* word) {
    if (!table) return;
    set_value(*value, *owner, *word);
}

static void drop_record(Node key) {
    Cell* rec = hashtable::get_int_key(table, key);
    if (!rec) return;
    for (int i = 0; i < 3; i++) set_cell(rec + i, TYPE_UNSET);
    hashtable::remove_int_key(table, key);
}

// Gives back every series the object of this context owns, markers and records alike.
static void drop_records_of(Node ctx) {
    // Record size and block length are counted in 16-byte cells; each step visits one record slot,
    // whose first cell is the key.
    int32_t size = static_cast<int32_t>(hashtable::record(table)->aux / 16);
    int32_t length = static_cast<int32_t>(memory::nodes[hashtable::block_of(table)]->used_bytes() / 16);
    for (int32_t pos = 0; pos + size <= length; pos += size) {
        // Removing a record frees its cells in place: nothing here allocates or moves.
        Cell* c = cells_head(memory::nodes[hashtable::block_of(table)]) + pos;
        // Only slots whose key cell has an unset header and whose owner is this context's object
        // are dropped; the owned flag goes with the record, except on images, which have none.
        if (c->header != TYPE_UNSET || c[1 + REC_OWNER].type() != TYPE_OBJECT || c[1 + REC_OWNER].data1 != ctx)
            continue;
        Node key = c->data1;
        if (c[1 + REC_VALUE].type() != TYPE_IMAGE) memory::nodes[key]->flags &= ~series_flag::owned;
        drop_record(key);
    }
}

// When owner is an object, its context carries owner_flag afterwards, and later walks from other
// owners stop at it.
void set_owned(const Cell* value, const Cell* owner, const Cell* word) {
    if (!table) return;
    Cell o = *owner;
    collector::Root keep(&o);
    // A context already marked as an owner is walked again, so that fields added since are
    // owned too.
    bool object = types::any_object(o.type());
    if (object) context::cell_of(o.data1)->header &= ~context::owner_flag;
    try {
        set_value(*value, o, *word);
    } catch (...) {
        // A walk cut short (a structure too deep) leaves no owner: the series taken so far would
        // otherwise call the handler of an object whose making failed.
        if (object) drop_records_of(o.data1);
        throw;
    }
    if (object) context::cell_of(o.data1)->header |= context::owner_flag;
}

// top is true only for the value that unbind was called with. Flags and records are dropped from
// every series reached, whichever owner recorded them.
static void unbind_value(Cell v, bool top) {
    uint8_t t = v.type();
    if (ownable(t)) {
        if (!v.data2) return;
        if (t != TYPE_IMAGE) memory::nodes[v.data2]->flags &= ~series_flag::owned;
        drop_record(v.data2);
        if (t == TYPE_BITSET || !types::any_block(t)) return;
        Node series = v.data2;
        if (cycles::find_q(series)) return;
        collector::Root keep(&v);
        cycles::push(series);
        for (int32_t i = v.index() > 0 ? v.index() : 0; i < block::node_length(v.data2); i++) {
            unbind_value(*block::node_cell(v.data2, i), false);
        }
        cycles::pop();
        return;
    }
    if (types::any_object(t)) {
        Node ctx = v.data1;
        drop_record(ctx);
        // A nested owner keeps its own series; the object asked for is always walked.
        if (cycles::find_q(ctx) || (!top && is_owner(ctx))) return;
        collector::Root keep(&v);
        cycles::push(ctx);
        for (int32_t i = 0; i < context::count(v.data1); i++) {
            unbind_value(context::values(v.data1)[i], false);
        }
        cycles::pop();
    }
}

void unbind(const Cell* value) {
    if (!table) return;
    unbind_value(*value, true);
}

// Walks count elements of blk's series from position, ignoring the cell's own index. The walk
// stops at the first position outside the series, so position -1 with count 3 unbinds nothing.
void unbind_range(const Cell* blk, int32_t position, int32_t count) {
    if (!table || !types::any_block(blk->type())) return;
    Node n = blk->node();
    collector::NodeRoot keep(&n);
    for (int32_t i = 0; i < count; i++) {
        int32_t at = position + i;
        if (at < 0 || at >= block::node_length(n)) break;
        unbind_value(*block::node_cell(n, at), false);
    }
}

// The owner cell in n's record, or null when n has no record.
Cell* owner_of(Node n) {
    if (!table || !n) return nullptr;
    Cell* rec = hashtable::get_int_key(table, n);
    return rec ? rec + REC_OWNER : nullptr;
}

// Answers whether on-deep-change* ran; the event is passed on as a global word of its symbol.
bool check(const Cell* series, Event e, const Cell* new_value, int32_t index, int32_t part) {
    if (!owned_q(series)) return false;
    Cell w;
    word::make_global(&w, symbol_of(e));
    return check(series, &w, new_value, index, part);
}

// Answers true only after running on-deep-change*. For that, the series must be marked (or be an
// object with a record), its record must name an object owner, and that owner must have a deep
// handler now. A null new_value reaches the handler as none.
bool check(const Cell* series, const Cell* action, const Cell* new_value, int32_t index, int32_t part) {
    uint8_t t = series->type();
    if (!table) return false;
    if (ownable(t)) {
        if (!marked(series)) return false;
    } else if (!types::any_object(t)) {
        return false;
    }
    Cell* rec = hashtable::get_int_key(table, key_of(series));
    if (!rec) return false;
    if (!types::any_object(rec[REC_OWNER].type())) return false;
    // The owner's handlers as they stand now, not as they were when the record was made.
    Cell owner = *context::owner_of(rec[REC_OWNER].data1);
    if (!types::any_object(owner.type()) || !object::has_deep_handler_q(&owner)) return false;
    Cell word = rec[REC_WORD], target = *series, value, act = *action;
    if (new_value)
        value = *new_value;
    else
        set_cell(&value, TYPE_NONE);
    // Every argument is a rooted local copy, so the collector keeps it while the handler runs.
    collector::Root k1(&owner), k2(&word), k3(&target), k4(&value), k5(&act);
    object::fire_on_deep(&owner, &word, &target, &act, &value, index, part);
    return true;
}

}  // namespace ownership
