// What Debian's static libstdc++ and libgcc_eh for mipsel, built against glibc, need from the C
// library beyond what musl gives, for the test programs of the musl build (the module itself
// needs none of it): four names musl does not have, and locales that libstdc++ can look into.
// Each does what glibc's does, through musl.
#include <dlfcn.h>
#include <link.h>
#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

extern "C" {

// libstdc++ skips atomic reference counts when this is set; musl never says, so never skip.
char __libc_single_threaded = 0;

size_t __strftime_l(char *out, size_t size, const char *format, const struct tm *time,
                    locale_t locale) {
  return strftime_l(out, size, format, time, locale);
}

// std::random_device's default source. Like glibc's, it cannot fail: no entropy is an abort.
uint32_t arc4random(void) {
  uint32_t value;
  unsigned char *bytes = reinterpret_cast<unsigned char *>(&value);
  size_t have = 0;
  while (have < sizeof value) {
    ssize_t got = getrandom(bytes + have, sizeof value - have, 0);
    if (got < 0) abort();
    have += static_cast<size_t>(got);
  }
  return value;
}

// glibc's <dlfcn.h> layout on MIPS (no data base, no count), which libgcc_eh was built with.
struct dl_find_object {
  unsigned long long dlfo_flags;
  void *dlfo_map_start;
  void *dlfo_map_end;
  struct link_map *dlfo_link_map;
  void *dlfo_eh_frame;
  unsigned long long dlfo_reserved[7];
};

namespace {
struct FindRequest {
  uintptr_t pc;
  dl_find_object *result;
};

int findObject(struct dl_phdr_info *info, size_t, void *data) {
  FindRequest *request = static_cast<FindRequest *>(data);
  uintptr_t low = UINTPTR_MAX, high = 0, eh_frame = 0;
  bool inside = false;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &segment = info->dlpi_phdr[i];
    uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD) {
      if (start < low) low = start;
      if (start + segment.p_memsz > high) high = start + segment.p_memsz;
      if (request->pc >= start && request->pc < start + segment.p_memsz) inside = true;
    } else if (segment.p_type == PT_GNU_EH_FRAME) {
      eh_frame = start;
    }
  }
  if (!inside) return 0;
  *request->result = dl_find_object{};
  request->result->dlfo_map_start = reinterpret_cast<void *>(low);
  request->result->dlfo_map_end = reinterpret_cast<void *>(high);
  request->result->dlfo_eh_frame = reinterpret_cast<void *>(eh_frame);
  return 1;
}
}  // namespace

// The unwinder finds a frame's unwind table only through this: without it no exception is
// ever caught. The object that holds pc, by musl's dl_iterate_phdr; 0 when found, -1 if not.
int _dl_find_object(void *pc, struct dl_find_object *result) {
  FindRequest request{reinterpret_cast<uintptr_t>(pc), result};
  return dl_iterate_phdr(findObject, &request) ? 0 : -1;
}

// musl has them for programs built against glibc; only glibc's <ctype.h> declares them.
const unsigned short **__ctype_b_loc(void);
const int32_t **__ctype_tolower_loc(void);
const int32_t **__ctype_toupper_loc(void);

// libstdc++'s ctype<char> reads the character tables straight out of glibc's locale object,
// past its 13 category pointers, where musl's object (six category pointers) has ended: the
// first std::istream >> or std::isspace(c, locale) read a stray pointer. So the locales
// libstdc++ makes are both: musl's categories first, where musl's functions read them, and
// glibc's table pointers where libstdc++ looks, filled from musl's glibc-compatible tables.

namespace {
constexpr size_t kMuslLocaleSize = 6 * sizeof(void *);
struct DualLocale {
  unsigned char musl[13 * sizeof(void *)];
  const unsigned short *ctype_b;
  const int32_t *ctype_tolower;
  const int32_t *ctype_toupper;
  const char *names[13];
};
static_assert(kMuslLocaleSize <= sizeof(DualLocale::musl));

locale_t dualOf(locale_t musl) {
  DualLocale *dual = static_cast<DualLocale *>(calloc(1, sizeof(DualLocale)));
  if (dual == nullptr) return nullptr;
  memcpy(dual->musl, musl, kMuslLocaleSize);
  dual->ctype_b = *__ctype_b_loc();
  dual->ctype_tolower = *__ctype_tolower_loc();
  dual->ctype_toupper = *__ctype_toupper_loc();
  return reinterpret_cast<locale_t>(dual);
}
}  // namespace

// As newlocale(3): on success |base| (a locale made here, or null) is used up.
locale_t __newlocale(int mask, const char *name, locale_t base) {
  locale_t from = base == nullptr ? nullptr : duplocale(base);
  if (base != nullptr && from == nullptr) return nullptr;
  locale_t made = newlocale(mask, name, from);
  if (made == nullptr) {
    if (from != nullptr) freelocale(from);
    return nullptr;
  }
  locale_t dual = dualOf(made);
  freelocale(made);
  if (dual != nullptr) free(base);
  return dual;
}

locale_t __duplocale(locale_t locale) {
  DualLocale *copy = static_cast<DualLocale *>(malloc(sizeof(DualLocale)));
  if (copy != nullptr) memcpy(copy, locale, sizeof(DualLocale));
  return reinterpret_cast<locale_t>(copy);
}

void __freelocale(locale_t locale) {
  free(locale);
}

}  // extern "C"
