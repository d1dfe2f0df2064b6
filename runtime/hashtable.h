// The one hash-table engine of the run-time: symbols, context word tables, hash!, map!, node
// sets and the owned-series table (value tables), plus small pointer-key tables on the heap.
//
// Value tables are open addressing over a power-of-two number of buckets with two state bits per
// bucket, the key's full hash kept beside its position (a probe reads only keys of the same hash)
// and triangular probing (step 1, 2, 3, ...), kept below 0.77 occupancy. A table indexes
// the cells of a block and stores positions (cell index from the block's first cell), never
// copies; all of its parts are series, so the collector moves and reclaims them like any other.
// A hash! stores the position of each key once, in its id table: its buckets and chains name ids,
// so that cells moving inside the block change positions in one place only.
// Functions here take and answer positions rather than cell addresses: a position stays valid
// across allocations, a cell address does not.
#pragma once

#include <cstdint>
#include <cstring>

#include "datatypes/cell.h"
#include "runtime/memory.h"

namespace hashtable {

enum Kind : uint32_t {
    kHash = 0,     // hash!: any value, equal keys chained, position index kept
    kMap = 1,      // map!: keys at even positions, values after them
    kWords = 2,    // mode 1 symbol lookup table, mode 2 context word table
    kNodeSet = 3,  // records of 1 (mode 0) or 2 (mode 1) cells keyed by a 32-bit key
    kOwned = 4,    // records of 4 cells (mode 3) keyed by series node; weak (see prune_dead)
};

// Bucket states, two bits each.
constexpr uint32_t kUsed = 0, kDeleted = 1, kEmpty = 2;

// The table's record: a byte series whose node is what values hold (hash! and map! cell word 3,
// a context cell's word 1).
struct Record {
    uint32_t count;     // live keys (positions for hash!, entries without a hole for map!)
    uint32_t aux;       // hash!: node of the position index (each position's id); record tables: bytes per record;
                        // word tables: 1 once share_words gave the table to another context
    uint32_t chains;    // hash!: node of the chain list (cell 0 heads the free chain slots)
    uint32_t states;    // node: 2 bits per bucket, 0xAA bytes when all empty
    uint32_t keys;      // node: per bucket a 32-bit position (hash!: an id, -k names chain k), the key's hash
    uint32_t block;     // node of the block whose cells are the keys
    uint32_t occupied;  // buckets in use or deleted
    uint32_t buckets;   // a power of two, at least 4
    uint32_t upper;     // trunc(buckets x 0.77): reaching it grows or purges the table
    uint32_t kind;
    uint32_t stamp;     // node_passes + 1 when the hashes were taken, when keys depend on nodes
    uint32_t mode;
    uint32_t free_record;  // record tables: first free record's cell position + 1, 0 for none
    uint32_t ids;       // hash!: node of the id table (per id: its position + base, its bucket)
    uint32_t base;      // hash!: an id's position is its stored position - base (mod 2^32)
    uint32_t free_id;   // hash!: first free id + 1, 0 for none
};
static_assert(sizeof(Record) == 64);

inline Record* record(Node table) { return reinterpret_cast<Record*>(memory::nodes[table]->data()); }
inline Node block_of(Node table) { return record(table)->block; }
inline uint32_t count(Node table) { return record(table)->count; }
// The key cell at a position of the table's block (valid until the next allocation).
inline Cell* cell_at(Node table, int32_t position) {
    return cells_of(memory::nodes[record(table)->block]) + position;
}

// The run's hash seed: set once at start by the random-number module; constant afterwards.
extern uint32_t seed;

// Equality of keys of types whose layout alone does not decide it (bitsets, vectors, money ...):
// the compare action (0 = equal), set by the action dispatch at start-up. Keys hashed by their
// node, and every key while it is unset, are equal when their type and payload are identical.
extern int (*compare_hook)(const Cell* a, const Cell* b, int op);

// Counts the changes made to any table's keys, buckets or live entries: an answer of a lookup
// stands while the count has not moved (and no node compaction renumbered nodes).
extern uint64_t changes;

// Symbol resolution for word keys and context tables: the node of the symbol block (symbol cells:
// data1 alias or -1, data2 string node or 0, data3 UTF-8 node).
void set_symbol_block(Node block);
Node symbol_block();
// The symbol lookup table used by symbol_find (also sets the symbol block from its record).
void set_symbol_table(Node table);
Node symbol_table();
// A symbol id resolved to the first-added member of its case family.
int32_t resolve(int32_t symbol);

// ---- Hashing ----
uint32_t murmur3(const void* data, uint32_t length);
// MurmurHash3's 32-bit finaliser of one word.
uint32_t hash_int(uint32_t key);
// Murmur of bytes with ASCII A-Z folded to a-z.
uint32_t hash_binary(const uint8_t* data, uint32_t length);
// Text hash of a string value from its index: one 32-bit block per codepoint, so any unit size
// hashes alike; folded to upper case (as text comparison folds) unless case_sensitive.
uint32_t hash_string(const Cell* value, bool case_sensitive);
uint32_t hash_value(const Cell* value, bool case_sensitive);
// Whether a key's hash depends on a node handle.
bool node_keyed(uint8_t type);
// Key equality: same type, then equal under the comparison operator, or kChainOp: the rule that
// groups a hash!'s equal keys in one chain (as equal?, except that a NaN is grouped with its
// bit-identical copies).
constexpr int kChainOp = -1;
bool keys_equal(const Cell* a, const Cell* b, int op);
// Equality of two texts of the same length in codepoints, as keys_equal has it for text keys:
// folded to upper case unless strict.
bool texts_equal(const uint8_t* p, uint32_t p_unit, const uint8_t* q, uint32_t q_unit, uint32_t length, bool strict);
// Whether n bytes at p and q are the same, for the short texts of keys: up to 16 bytes by two
// loads of each, overlapping when n is not their sum, where a call of memcmp cost more.
inline bool same_bytes(const uint8_t* p, const uint8_t* q, uint32_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t a, b, c, d;
        std::memcpy(&a, p, 8);
        std::memcpy(&b, q, 8);
        std::memcpy(&c, p + n - 8, 8);
        std::memcpy(&d, q + n - 8, 8);
        return ((a ^ b) | (c ^ d)) == 0;
    }
    if (n >= 4 && n < 8) {
        uint32_t a, b, c, d;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, q, 4);
        std::memcpy(&c, p + n - 4, 4);
        std::memcpy(&d, q + n - 4, 4);
        return ((a ^ b) | (c ^ d)) == 0;
    }
    if (n < 4) {
        for (uint32_t i = 0; i < n; i++)
            if (p[i] != q[i]) return false;
        return true;
    }
    return std::memcmp(p, q, n) == 0;
}
// Whether keys of a type are texts (compared by texts_equal).
inline bool text_key(uint8_t type) {
    return type == TYPE_STRING || type == TYPE_FILE || type == TYPE_URL || type == TYPE_TAG || type == TYPE_EMAIL ||
           type == TYPE_REF;
}

// ---- Value tables ----
// A new table for an expected number of keys over a block value (from its index; every second
// cell for map!), or over a new block of `expected` cells when block is null or none.
Node init(int32_t expected, const Cell* block, uint32_t kind, uint32_t mode);

// Adds the cell at a position of the table's block as a key, growing the table first when it is
// full (a hash! table grows without reading any other cell).
void add_cell(Node table, int32_t position);
// The same for a map! key whose hash a lookup in this table has just made (Probe::hash), which
// spares hashing the key a second time.
void add_cell(Node table, int32_t position, uint32_t hash);
void put_key(Node table, int32_t position);
// Adds every step-th cell from a position to the tail. For map! a key already present (equal
// under the comparison operator mode) takes the new value and the later key/value pair is removed
// from the block.
void put_all(Node table, int32_t from, int32_t step, int mode = 0);
// Adds count cells from a position (hash! insertion after refresh has made room).
void put_range(Node table, int32_t position, int32_t count);

// Key position equal to the value under the default equality, or -1.
int32_t get(Node table, const Cell* value);
// hash!: the qualifying position of a key equal to value under op (see the .cpp), or -1.
// map!, word tables: the first key position equal under op (start, skip and flags unused).
int32_t find(Node table, const Cell* value, int32_t start, int32_t skip, int op, bool last, bool reverse);
// Whether find would answer a position, without looking for the best one.
bool contains(Node table, const Cell* value, int32_t start, int32_t skip, int op);
// map! probe continuation: find_first starts, find_next answers the next equal key, -1 at the end.
struct Probe {
    uint32_t bucket;
    uint32_t step;
    uint32_t visited;
    uint32_t hash;
};
int32_t find_first(Node table, const Cell* value, int op, Probe& probe);
int32_t find_next(Node table, const Cell* value, int op, Probe& probe);

// Removes the key at a position: hash! and word tables forget it; map! makes its value a hole.
void delete_(Node table, int32_t position);
// Removes the keys of count cells from a position; a range covering the whole block of a hash!
// empties the table.
void remove_range(Node table, int32_t position, int32_t count);
void clear(Node table);
// map!: the live count after the map module revived (+1) a hole by writing its value.
void adjust_count(Node table, int32_t delta);
// hash!: the count cells that were at position now sit at position + shift. With drop, the keys
// of the cells a downward move overwrote ([position + shift, position)) are removed first. Cells
// are not read. Answers 1 without changing anything when count exceeds 30,000 (the series actions
// move a tail of any length with shift).
int refresh(Node table, int32_t shift, int32_t position, int32_t count, bool drop);
// hash!: count cells moved from `from` so that the first now sits at `to` (positions in the
// block after the move); the cells in between shifted to make room.
void move_range(Node table, int32_t from, int32_t count, int32_t to);
// hash!: every cell from position to the tail moved by delta: after delta cells were inserted at
// position, or (delta < 0) after the -delta cells before position, whose keys are gone already,
// were removed. Costs the moved index entries plus the positions of the fewer of the cells that
// moved and those before them, whatever the block's size. Cells are not read.
void shift(Node table, int32_t position, int32_t delta);

// A copy indexing another block with the same cells at the same positions.
Node copy(Node table, Node new_block);
// Context word tables: a copy together with a copy of its word list (block_of the result).
Node copy_record(Node table);
// Context word tables: the table, marked shared, for a new context whose word list is a copy of
// the words the table indexes (an object made from another). A shared table is only read: its
// slots name positions that every sharer's list holds with the same symbols, and words added to
// one list after the copy are in no slot of it. own_words gives a context that adds a word a
// table of its own over its list (words) first; the others keep the shared one.
Node share_words(Node table);
Node own_words(Node table, Node words);

// Forgets every key and re-adds the block's cells into buckets sized for expected keys.
void rebuild(Node table, int32_t expected);
// As rebuild for hash!; other kinds re-insert their live keys into buckets sized for expected.
void rehash(Node table, int32_t expected);
// Re-inserts the live keys into new arrays of buckets = next power of two >= request (min 4).
void resize_value_table(Node table, uint32_t bucket_request);
// Rehashes a table whose hashes depend on node handles after node compaction renumbered nodes.
void check_moved(Node table);

// Symbol lookup (the global symbol table). Grows the table first when it is at its bound, then
// probes by the ASCII-folded text: an exact pass (skipped with case_insensitive_only) and a pass
// ignoring ASCII case. id: the exact hit's id, or 0. alias: the case-insensitive hit's id, or -1.
// bucket: the empty bucket a new symbol goes into (symbol_add), hash: the text's hash.
struct SymbolFind {
    int32_t id;
    int32_t alias;
    uint32_t bucket;
    uint32_t hash;
};
SymbolFind symbol_find(const uint8_t* text, uint32_t length, bool case_insensitive_only);
// Records the symbol cell just appended at position id - 1 in the bucket symbol_find gave.
void symbol_add(const SymbolFind& where, int32_t id);
// Context word table: the slot index of a symbol (by resolved ids when case_insensitive), or -1.
int32_t context_find(Node table, int32_t symbol, bool case_insensitive);
// context_find for a word that is added when absent: then *bucket is where the probe ended, to
// be passed to context_add once the word is the table's last key (kNoBucket when the table must
// grow first).
int32_t context_find_for_add(Node table, int32_t symbol, bool case_insensitive, uint32_t* bucket);
// add_cell for the word at position that context_find_for_add found absent, into its bucket.
void context_add(Node table, int32_t position, uint32_t bucket);

// ---- Record tables (kinds 3 and 4) ----
// The value cells of the key's record (unset in a new record); valid until the next allocation.
// A node set of mode 0 has no value cells: the address is just past the key cell.
Cell* put_int_key(Node table, uint32_t key);
Cell* get_int_key(Node table, uint32_t key);
void remove_int_key(Node table, uint32_t key);
// Compacts the block to the live records and rehashes for expected records.
void rebuild_keyed(Node table, int32_t expected);
void rehash_keyed(Node table, uint32_t bucket_request);

// ---- Collector hooks ----
// Keeps the table's series. Kind 3 keeps its key series (and their cells) and the block's
// values; kind 4 is weak: its keys, owners and record values are left to prune_dead.
void mark(Node* slot);
// After marking: drops every record of a record table whose key series (or, for kind 4, whose
// owner's context) went unmarked; keeps the others' nodes up to date.
void prune_dead(Node table);

void dump(Node table);

// ---- Pointer-key tables (heap records, 32-bit keys and values) ----
struct IntTable {
    uint32_t count;
    uint32_t occupied;
    uint32_t buckets;
    uint32_t upper;
    uint8_t* states;
    uint32_t* entries;  // key, value pairs
};
IntTable* int_make(int32_t expected);
void int_put(IntTable* t, uint32_t key, uint32_t value);
// Address of the key's value word, or null.
uint32_t* int_get(IntTable* t, uint32_t key);
bool int_delete(IntTable* t, uint32_t key);
// Bucket holding the key, or -1.
int32_t int_find_slot(IntTable* t, uint32_t key);
void int_resize(IntTable* t, uint32_t bucket_request);
void int_clear(IntTable* t);
// Iteration: start with *cursor = 0; answers false at the end.
bool int_next(IntTable* t, uint32_t* cursor, uint32_t* key, uint32_t* value);
void int_destroy(IntTable* t);

}  // namespace hashtable
