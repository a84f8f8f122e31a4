// Tables whose rows are named by a text (a reply key, a request variable), packed at compile time
// into one block of characters and rows of a few bytes. A table of pointers would cost the shared
// library a relocation of eight bytes for every row; here the names sit side by side and a
// packed row holds the offset of its own.
//
// Each table has a row type of its own, written with named members, that provides:
//   using Packed = ...;                       its packed form, with a uint16_t |name| member;
//   constexpr const char *nameText() const;   the row's name, or null for a row naming nothing;
//   constexpr Packed pack(uint16_t name) const;  the packed row, |name| the offset of its name.
#ifndef IPV6_MODULE_NAMED_ROWS_H_
#define IPV6_MODULE_NAMED_ROWS_H_

#include <stddef.h>
#include <stdint.h>

// Not defined: a row whose members would not fit its packed form stops the compiler where it is
// packed.
void rowDoesNotFitItsPackedForm();

// |value| as a packed member of |bits| bits.
template <typename T>
constexpr T fitPacked(unsigned value, unsigned bits) {
  if (value >= (1u << bits)) rowDoesNotFitItsPackedForm();
  return static_cast<T>(value);
}

template <typename Row, size_t Rows, size_t Chars>
struct PackedRows {
  using PackedRow = typename Row::Packed;
  PackedRow rows[Rows];
  char names[Chars];

  const char *nameOf(const PackedRow &row) const { return names + row.name; }
};

// Room for every name of |rows| with its terminator, and one empty name for the rows without.
template <typename Row, size_t Rows>
constexpr size_t namesSize(const Row (&rows)[Rows]) {
  size_t size = 1;
  for (const Row &row : rows) {
    const char *name = row.nameText();
    if (name == nullptr) continue;
    size_t length = 0;
    while (name[length] != '\0') ++length;
    size += length + 1;
  }
  return size;
}

template <size_t Chars, typename Row, size_t Rows>
constexpr PackedRows<Row, Rows, Chars> packRows(const Row (&rows)[Rows]) {
  PackedRows<Row, Rows, Chars> packed{};
  size_t next = 1;  // names[0] is the empty name
  for (size_t i = 0; i < Rows; ++i) {
    const char *name = rows[i].nameText();
    if (name == nullptr) {
      packed.rows[i] = rows[i].pack(0);
      continue;
    }
    packed.rows[i] = rows[i].pack(fitPacked<uint16_t>(next, 16));
    for (const char *c = name; *c != '\0'; ++c) packed.names[next++] = *c;
    packed.names[next++] = '\0';
  }
  return packed;
}

// The designated members |.width| and |.offset| of a row for field |member| of the packed record
// |Record| that sits |base| bytes into the bytes the row is applied to.
#define IPV6_ROW_FIELD(Record, member, base) \
  .width = sizeof(Record::member),           \
  .offset = static_cast<uint16_t>((base) + offsetof(Record, member))

// The packed form of the constexpr array |rows|.
#define IPV6_PACK_ROWS(rows) packRows<namesSize(rows)>(rows)

#endif  // IPV6_MODULE_NAMED_ROWS_H_
