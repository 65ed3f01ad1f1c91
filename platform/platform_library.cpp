/*
** platform_library.cpp — a plain shared library loaded without the system's dynamic loader
** (plat_plain_library_symbol in platform.h).
**
** When a static program opens a shared library with dlopen, the library's own C library comes
** with it: libc.so.6 and the dynamic loader are mapped and relocated beside the program's copy,
** and the loader asks the processor for its features again (some forty cpuid instructions, each a
** trip to the hypervisor on a virtual machine). On a note page of wiki.cgi that was 0.3 ms and 40
** page faults, half the hello-world CGI (bench/README.md, "A note page's fixed cost"). A library
** that calls nothing of the C library but a few memory, string and sorting functions (md4c) needs
** none of that: here its segments are mapped, its relocations applied with those calls bound to
** this program's own functions, and its initialisers run, as the dynamic loader would. Whatever is
** outside that narrow form (another needed library, thread-local storage, text or unknown
** relocations, unknown dynamic entries, a function not in the table below) is refused whole, and
** the caller loads the library the usual way.
*/
#include "platform/platform.h"

#if defined(__linux__) && defined(__x86_64__)

#include <elf.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

extern "C" void __stack_chk_fail(void);
extern char **environ;

namespace {

struct import {
    std::string_view name;
    void *address;
};

template <typename F> void *address_of(F *f) { return reinterpret_cast<void *>(f); }

/* The C library function of this program that a plain library's call of name is bound to, or
** null: memory, strings, sorting, and the check of the stack protector (which reads the guard
** this program's C library set up). Built at the call, so that no program start pays for it. */
void *import_of(std::string_view name) {
    const import imports[] = {
        {"malloc", address_of(&malloc)},
        {"calloc", address_of(&calloc)},
        {"realloc", address_of(&realloc)},
        {"free", address_of(&free)},
        {"memcmp", address_of(&memcmp)},
        {"memcpy", address_of(&memcpy)},
        {"memmove", address_of(&memmove)},
        {"memset", address_of(&memset)},
        {"memchr", address_of(static_cast<const void *(*)(const void *, int, size_t)>(&memchr))},
        {"strchr", address_of(static_cast<const char *(*)(const char *, int)>(&strchr))},
        {"strrchr", address_of(static_cast<const char *(*)(const char *, int)>(&strrchr))},
        {"strcspn", address_of(&strcspn)},
        {"strspn", address_of(&strspn)},
        {"strlen", address_of(&strlen)},
        {"strcmp", address_of(&strcmp)},
        {"strncmp", address_of(&strncmp)},
        {"qsort", address_of(&qsort)},
        {"bsearch", address_of(&bsearch)},
        {"abort", address_of(&abort)},
        {"__stack_chk_fail", address_of(&__stack_chk_fail)},
    };
    for (const import &i : imports)
        if (i.name == name) return i.address;
    return nullptr;
}

/* The one library the loaded one may name as needed: the C library, which is this program's. */
constexpr std::string_view kCLibrary = "libc.so.6";
constexpr int kMostSegments = 16;

struct library {
    unsigned char *base = nullptr;  /* where address 0 of the file's layout lies */
    unsigned char *span = nullptr;  /* the reservation that holds every segment */
    size_t span_size = 0;
    Elf64_Phdr segments[kMostSegments];
    int count = 0;
};

bool read_at(int fd, void *buf, size_t n, off_t pos) {
    unsigned char *at = static_cast<unsigned char *>(buf);
    while (n > 0) {
        const ssize_t got = pread(fd, at, n, pos);
        if (got <= 0) return false;
        at += got;
        n -= static_cast<size_t>(got);
        pos += got;
    }
    return true;
}

/* Whether the n bytes at address vaddr of the layout lie inside one segment with all of flags. */
bool inside(const library &lib, uint64_t vaddr, uint64_t n, uint32_t flags) {
    for (int i = 0; i < lib.count; ++i) {
        const Elf64_Phdr &s = lib.segments[i];
        if ((s.p_flags & flags) == flags && vaddr >= s.p_vaddr && n <= s.p_memsz &&
            vaddr - s.p_vaddr <= s.p_memsz - n)
            return true;
    }
    return false;
}

int protection(uint32_t flags) {
    return ((flags & PF_R) ? PROT_READ : 0) | ((flags & PF_W) ? PROT_WRITE : 0) |
           ((flags & PF_X) ? PROT_EXEC : 0);
}

/* Maps the file's loadable segments into one reservation; false (nothing left mapped) when the
** headers describe anything else than a plain library of this machine. */
bool map_segments(int fd, uint64_t file_size, library *lib, Elf64_Phdr *dynamic, Elf64_Phdr *relro) {
    Elf64_Ehdr eh;
    if (!read_at(fd, &eh, sizeof eh, 0) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
        eh.e_type != ET_DYN || eh.e_machine != EM_X86_64 || eh.e_phentsize != sizeof(Elf64_Phdr) ||
        eh.e_phnum == 0 || eh.e_phnum > 64 || eh.e_phoff > file_size)
        return false;
    Elf64_Phdr ph[64];
    if (!read_at(fd, ph, eh.e_phnum * sizeof(Elf64_Phdr), static_cast<off_t>(eh.e_phoff))) return false;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint64_t lo = UINT64_MAX, hi = 0;
    bool have_dynamic = false;
    for (int i = 0; i < eh.e_phnum; ++i) {
        const Elf64_Phdr &p = ph[i];
        if (p.p_type == PT_TLS || p.p_type == PT_INTERP) return false;
        if (p.p_type == PT_DYNAMIC) *dynamic = p, have_dynamic = true;
        if (p.p_type == PT_GNU_RELRO) *relro = p;
        if (p.p_type != PT_LOAD) continue;
        /* In address order, and no page shared with the segment before: a page mapped over
        ** another's would take the zeroed tail of its memory away. */
        if (lib->count > 0 && p.p_vaddr / page * page < hi) return false;
        if (lib->count == kMostSegments || p.p_filesz > p.p_memsz || p.p_offset > file_size ||
            p.p_filesz > file_size - p.p_offset || p.p_memsz > (UINT64_C(1) << 32) ||
            p.p_vaddr > (UINT64_C(1) << 32) || p.p_vaddr % page != p.p_offset % page ||
            (p.p_memsz > p.p_filesz && !(p.p_flags & PF_W)))
            return false;
        lib->segments[lib->count++] = p;
        lo = p.p_vaddr / page * page < lo ? p.p_vaddr / page * page : lo;
        const uint64_t end = (p.p_vaddr + p.p_memsz + page - 1) / page * page;
        hi = end > hi ? end : hi;
    }
    if (lib->count == 0 || !have_dynamic) return false;
    void *span = mmap(nullptr, hi - lo, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (span == MAP_FAILED) return false;
    lib->span = static_cast<unsigned char *>(span);
    lib->span_size = hi - lo;
    lib->base = lib->span - lo;
    for (int i = 0; i < lib->count; ++i) {
        const Elf64_Phdr &p = lib->segments[i];
        const uint64_t start = p.p_vaddr / page * page;
        const uint64_t file_end = p.p_vaddr + p.p_filesz;
        const uint64_t mem_end = (p.p_vaddr + p.p_memsz + page - 1) / page * page;
        const int prot = protection(p.p_flags);
        if (p.p_filesz > 0 &&
            mmap(lib->base + start, file_end - start, prot, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd,
                 static_cast<off_t>(p.p_offset / page * page)) == MAP_FAILED)
            return false;
        if (p.p_memsz > p.p_filesz) {
            /* Zeroed memory past the file's bytes: the rest of the last file page, then new pages. */
            uint64_t zero_from = (file_end + page - 1) / page * page;
            if (p.p_filesz == 0) zero_from = start;
            else memset(lib->base + file_end, 0, zero_from - file_end);
            if (zero_from < mem_end &&
                mmap(lib->base + zero_from, mem_end - zero_from, prot,
                     MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS, -1, 0) == MAP_FAILED)
                return false;
        }
    }
    return true;
}

struct dynamic_table {
    uint64_t strtab = 0, strsz = 0, symtab = 0, syment = 0, gnu_hash = 0;
    uint64_t rela = 0, relasz = 0, relaent = sizeof(Elf64_Rela), jmprel = 0, pltrelsz = 0;
    uint64_t init = 0, init_array = 0, init_arraysz = 0;
    uint64_t needed[8];
    int needed_count = 0;
};

/* Reads the dynamic section; false for an entry that this loader does not carry out. */
bool read_dynamic(const library &lib, const Elf64_Phdr &dynamic, dynamic_table *t) {
    if (!inside(lib, dynamic.p_vaddr, dynamic.p_memsz, PF_R)) return false;
    const auto *d = reinterpret_cast<const Elf64_Dyn *>(lib.base + dynamic.p_vaddr);
    const size_t n = dynamic.p_memsz / sizeof(Elf64_Dyn);
    for (size_t i = 0; i < n && d[i].d_tag != DT_NULL; ++i) {
        const uint64_t v = d[i].d_un.d_val;
        switch (d[i].d_tag) {
        case DT_NEEDED:
            if (t->needed_count == 8) return false;
            t->needed[t->needed_count++] = v;
            break;
        case DT_STRTAB: t->strtab = v; break;
        case DT_STRSZ: t->strsz = v; break;
        case DT_SYMTAB: t->symtab = v; break;
        case DT_SYMENT: t->syment = v; break;
        case DT_GNU_HASH: t->gnu_hash = v; break;
        case DT_RELA: t->rela = v; break;
        case DT_RELASZ: t->relasz = v; break;
        case DT_RELAENT: t->relaent = v; break;
        case DT_JMPREL: t->jmprel = v; break;
        case DT_PLTRELSZ: t->pltrelsz = v; break;
        case DT_PLTREL: if (v != DT_RELA) return false; break;
        case DT_INIT: t->init = v; break;
        case DT_INIT_ARRAY: t->init_array = v; break;
        case DT_INIT_ARRAYSZ: t->init_arraysz = v; break;
        case DT_FLAGS: if (v & (DF_TEXTREL | DF_STATIC_TLS)) return false; break;
        /* Taken as they are: names, versions (the program's own functions are the current
        ** ones), the finalisers (the library stays loaded to the end), counts and hints. */
        case DT_SONAME: case DT_RPATH: case DT_RUNPATH: case DT_HASH: case DT_PLTGOT:
        case DT_FINI: case DT_FINI_ARRAY: case DT_FINI_ARRAYSZ: case DT_DEBUG: case DT_FLAGS_1:
        case DT_RELACOUNT: case DT_VERSYM: case DT_VERNEED: case DT_VERNEEDNUM: case DT_VERDEF:
        case DT_VERDEFNUM: case DT_BIND_NOW:
            break;
        default: return false; /* text relocations, REL or RELR tables, anything newer */
        }
    }
    return t->strtab && t->symtab && t->syment == sizeof(Elf64_Sym) && t->gnu_hash &&
           t->relaent == sizeof(Elf64_Rela) && inside(lib, t->strtab, t->strsz, PF_R);
}

/* The NUL-terminated name at offset off of the string table, or an empty view. */
std::string_view name_at(const library &lib, const dynamic_table &t, uint64_t off) {
    if (off >= t.strsz) return {};
    const char *s = reinterpret_cast<const char *>(lib.base + t.strtab + off);
    const void *nul = memchr(s, '\0', t.strsz - off);
    return nul ? std::string_view(s, static_cast<size_t>(static_cast<const char *>(nul) - s)) : std::string_view();
}

const Elf64_Sym *symbol_at(const library &lib, const dynamic_table &t, uint64_t index) {
    if (index > (UINT64_C(1) << 24)) return nullptr;
    const uint64_t at = t.symtab + index * sizeof(Elf64_Sym);
    return inside(lib, at, sizeof(Elf64_Sym), PF_R) ? reinterpret_cast<const Elf64_Sym *>(lib.base + at) : nullptr;
}

/* The library's own definition of name, through its GNU hash table; null when it has none. */
const Elf64_Sym *find_defined(const library &lib, const dynamic_table &t, std::string_view name) {
    if (!inside(lib, t.gnu_hash, 16, PF_R)) return nullptr;
    const auto *h = reinterpret_cast<const uint32_t *>(lib.base + t.gnu_hash);
    const uint32_t buckets = h[0], first = h[1], bloom_words = h[2];
    const uint64_t chains = t.gnu_hash + 16 + uint64_t{bloom_words} * 8 + uint64_t{buckets} * 4;
    if (buckets == 0 || !inside(lib, t.gnu_hash + 16, chains - t.gnu_hash - 16, PF_R)) return nullptr;
    uint32_t hash = 5381;
    for (unsigned char c : name) hash = hash * 33 + c;
    const auto *bucket = reinterpret_cast<const uint32_t *>(lib.base + t.gnu_hash + 16 + uint64_t{bloom_words} * 8);
    for (uint32_t i = bucket[hash % buckets]; i >= first && i - first < (1u << 24); ++i) {
        const uint64_t link = chains + uint64_t{i - first} * 4;
        const Elf64_Sym *sym = symbol_at(lib, t, i);
        if (!sym || !inside(lib, link, 4, PF_R)) return nullptr;
        const uint32_t word = *reinterpret_cast<const uint32_t *>(lib.base + link);
        if ((word | 1) == (hash | 1) && sym->st_shndx != SHN_UNDEF && name_at(lib, t, sym->st_name) == name)
            return sym;
        if (word & 1) break;
    }
    return nullptr;
}

/* The address a relocation's symbol stands for; false when it cannot be bound here. */
bool bind(const library &lib, const dynamic_table &t, uint64_t index, uint64_t *address) {
    const Elf64_Sym *sym = symbol_at(lib, t, index);
    if (!sym || ELF64_ST_TYPE(sym->st_info) == STT_GNU_IFUNC || ELF64_ST_TYPE(sym->st_info) == STT_TLS)
        return false;
    if (sym->st_shndx != SHN_UNDEF) {
        if (sym->st_shndx == SHN_ABS || !inside(lib, sym->st_value, 0, 0)) return false;
        *address = reinterpret_cast<uint64_t>(lib.base + sym->st_value);
        return true;
    }
    if (void *own = import_of(name_at(lib, t, sym->st_name))) {
        *address = reinterpret_cast<uint64_t>(own);
        return true;
    }
    /* A weak reference to something absent (the profiler's and transactional memory's hooks,
    ** __cxa_finalize of the finaliser that never runs) is null, as the dynamic loader leaves it. */
    *address = 0;
    return ELF64_ST_BIND(sym->st_info) == STB_WEAK;
}

bool relocate(const library &lib, const dynamic_table &t, uint64_t table, uint64_t size) {
    if (size == 0) return true;
    if (!inside(lib, table, size, PF_R)) return false;
    const auto *r = reinterpret_cast<const Elf64_Rela *>(lib.base + table);
    for (size_t i = 0; i < size / sizeof(Elf64_Rela); ++i) {
        const uint32_t type = ELF64_R_TYPE(r[i].r_info);
        if (type == R_X86_64_NONE) continue;
        if (!inside(lib, r[i].r_offset, 8, PF_W)) return false;
        uint64_t value = 0;
        switch (type) {
        case R_X86_64_RELATIVE:
            value = reinterpret_cast<uint64_t>(lib.base) + static_cast<uint64_t>(r[i].r_addend);
            break;
        case R_X86_64_GLOB_DAT:
        case R_X86_64_JUMP_SLOT:
            if (!bind(lib, t, ELF64_R_SYM(r[i].r_info), &value)) return false;
            break;
        case R_X86_64_64:
            if (!bind(lib, t, ELF64_R_SYM(r[i].r_info), &value)) return false;
            value += static_cast<uint64_t>(r[i].r_addend);
            break;
        default: return false;
        }
        memcpy(lib.base + r[i].r_offset, &value, sizeof value);
    }
    return true;
}

bool executable(const library &lib, uint64_t address) {
    const uint64_t base = reinterpret_cast<uint64_t>(lib.base);
    return address >= base && inside(lib, address - base, 1, PF_X);
}

using init_fn = void (*)(int, char **, char **);

/* Relocates the mapped library, seals its read-only-after-relocation part and runs its
** initialisers; the address of symbol, or null. */
void *link_library(const library &lib, const Elf64_Phdr &dynamic, const Elf64_Phdr &relro, const char *symbol) {
    dynamic_table t;
    if (!read_dynamic(lib, dynamic, &t)) return nullptr;
    for (int i = 0; i < t.needed_count; ++i)
        if (name_at(lib, t, t.needed[i]) != kCLibrary) return nullptr;
    const Elf64_Sym *entry = find_defined(lib, t, symbol);
    if (!entry || ELF64_ST_TYPE(entry->st_info) != STT_FUNC || !inside(lib, entry->st_value, 1, PF_X))
        return nullptr;
    if (!relocate(lib, t, t.rela, t.relasz) || !relocate(lib, t, t.jmprel, t.pltrelsz)) return nullptr;
    if (relro.p_type == PT_GNU_RELRO) {
        const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        const uint64_t from = relro.p_vaddr / page * page, to = (relro.p_vaddr + relro.p_memsz) / page * page;
        if (to > from && mprotect(lib.base + from, to - from, PROT_READ) != 0) return nullptr;
    }
    /* The initialisers, in the dynamic loader's order: DT_INIT, then the array. */
    if (t.init && !executable(lib, reinterpret_cast<uint64_t>(lib.base + t.init))) return nullptr;
    if (t.init_arraysz && !inside(lib, t.init_array, t.init_arraysz, PF_R)) return nullptr;
    const auto *array = reinterpret_cast<const uint64_t *>(lib.base + t.init_array);
    const size_t inits = t.init_arraysz / sizeof(uint64_t);
    for (size_t i = 0; i < inits; ++i)
        if (!executable(lib, array[i])) return nullptr;
    if (t.init) reinterpret_cast<init_fn>(lib.base + t.init)(0, nullptr, environ);
    for (size_t i = 0; i < inits; ++i) reinterpret_cast<init_fn>(array[i])(0, nullptr, environ);
    return lib.base + entry->st_value;
}

} // namespace

void *plat_plain_library_symbol(const char *path, const char *symbol) {
    if (!path || !symbol || path[0] != '/') return nullptr;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    library lib;
    Elf64_Phdr dynamic{}, relro{};
    const bool mapped = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        map_segments(fd, static_cast<uint64_t>(st.st_size), &lib, &dynamic, &relro);
    close(fd); /* the mappings keep the file */
    void *found = mapped ? link_library(lib, dynamic, relro, symbol) : nullptr;
    if (!found && lib.span) munmap(lib.span, lib.span_size);
    return found;
}

#else

void *plat_plain_library_symbol(const char *, const char *) { return nullptr; }

#endif
