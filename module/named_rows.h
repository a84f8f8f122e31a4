// Tables whose rows are named by a text (a reply key, a request variable), packed at compile time
// into one block of characters and rows of six bytes. A table of pointers would cost the shared
// library a relocation of eight bytes for every row; here the names sit side by side and a row
// holds the offset of its own.
#ifndef IPV6_MODULE_NAMED_ROWS_H_
#define IPV6_MODULE_NAMED_ROWS_H_

#include <stddef.h>
#include <stdint.h>

// A row as it is written down: |name| may be null for a row that names nothing. |op| is below
// 64 and |width| below 1024.
struct NamedRow {
  const char *name;
  uint8_t op;
  uint16_t width;
  uint16_t arg;
};

struct PackedRow {
  uint16_t name;
  uint16_t arg;
  uint16_t width : 10;
  uint16_t op : 6;
};
static_assert(sizeof(PackedRow) == 6);

template <size_t Rows, size_t Chars>
struct PackedRows {
  PackedRow rows[Rows];
  char names[Chars];

  const char *nameOf(const PackedRow &row) const { return names + row.name; }
};

// Room for every name of |rows| with its terminator, and one empty name for the rows without.
template <size_t Rows>
constexpr size_t namesSize(const NamedRow (&rows)[Rows]) {
  size_t size = 1;
  for (const NamedRow &row : rows) {
    if (row.name == nullptr) continue;
    size_t length = 0;
    while (row.name[length] != '\0') ++length;
    size += length + 1;
  }
  return size;
}

// Not defined: a row whose op or width would not fit stops the compiler where it is packed.
void rowDoesNotFitItsPackedForm();

template <size_t Chars, size_t Rows>
constexpr PackedRows<Rows, Chars> packRows(const NamedRow (&rows)[Rows]) {
  PackedRows<Rows, Chars> packed{};
  size_t next = 1;  // names[0] is the empty name
  for (size_t i = 0; i < Rows; ++i) {
    if (rows[i].width >= 1024 || rows[i].op >= 64) rowDoesNotFitItsPackedForm();
    packed.rows[i] = {0, rows[i].arg, rows[i].width, rows[i].op};
    if (rows[i].name == nullptr) continue;
    packed.rows[i].name = static_cast<uint16_t>(next);
    for (const char *c = rows[i].name; *c != '\0'; ++c) packed.names[next++] = *c;
    packed.names[next++] = '\0';
  }
  return packed;
}

// The row of field |member| of the packed record |Record| that sits |base| bytes into a block of
// records: |width| is the field's size and |arg| its offset in the block.
#define IPV6_FIELD_ROW(name, op, Record, member, base)                                         \
  NamedRow {                                                                                   \
    name, op, sizeof(Record::member), static_cast<uint16_t>((base) + offsetof(Record, member)) \
  }

// The packed form of the constexpr array |rows|.
#define IPV6_PACK_ROWS(rows) packRows<namesSize(rows)>(rows)

#endif  // IPV6_MODULE_NAMED_ROWS_H_
