// The loader at the front of a small program: it reads its own file, decodes
// the packed program behind it (small_format.h) into a memory file and runs
// that in its place, with the same arguments and environment. It writes no
// file and uses no library: it is built freestanding for x86-64 Linux and
// talks to the kernel directly.
#include "engine/bytes.h"
#include "host/crc32.h"
#include "host/small/call_filter.h"
#include "host/small/lzma_decoder.h"
#include "host/small/small_format.h"

namespace {

// Linux x86-64 system calls.
enum : long {
    SysWrite = 1,
    SysOpen = 2,
    SysClose = 3,
    SysLseek = 8,
    SysMmap = 9,
    SysMunmap = 11,
    SysFtruncate = 77,
    SysExitGroup = 231,
    SysMemfdCreate = 319,
    SysExecveat = 322,
};
constexpr long kReadOnly = 0, kCloseOnExec = 02000000, kSeekEnd = 2;
constexpr long kProtRead = 1, kProtWrite = 2, kMapShared = 1, kMapPrivate = 2;
constexpr long kMfdCloseOnExec = 1, kAtEmptyPath = 0x1000;

long sys(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    register long r9 asm("r9") = f;
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return result;
}

bool failed(long result) { return result < 0 && result > -4096; }

size_t length(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

void put(const char* s) { sys(SysWrite, 2, reinterpret_cast<long>(s), static_cast<long>(length(s))); }

// "NAME: what\n" on stderr, and exit code 2.
[[noreturn]] void fail(const char* name, const char* what) {
    put(name);
    put(": ");
    put(what);
    put("\n");
    sys(SysExitGroup, 2);
    __builtin_unreachable();
}

// The decoder's work space.
uint16_t gProbabilities[kLzmaProbabilities];

[[noreturn]] void unpack(char** argv, char** envp) {
    const char* name = "pianola";
    if (argv[0] && argv[0][0]) {
        name = argv[0];
        for (const char* c = argv[0]; *c; ++c)
            if (*c == '/' && c[1]) name = c + 1;
    }
    const char* damaged = "the song packed into this program is damaged";

    const long fd = sys(SysOpen, reinterpret_cast<long>("/proc/self/exe"), kReadOnly | kCloseOnExec);
    if (failed(fd)) fail(name, "cannot read its own file /proc/self/exe");
    const long size = sys(SysLseek, fd, 0, kSeekEnd);
    if (failed(size) || size < static_cast<long>(kSmallTrailer)) fail(name, damaged);
    const long mapped = sys(SysMmap, 0, size, kProtRead, kMapPrivate, fd, 0);
    if (failed(mapped)) fail(name, "cannot read its own file /proc/self/exe");
    sys(SysClose, fd);
    const uint8_t* file = reinterpret_cast<const uint8_t*>(mapped);
    const uint8_t* trailer = file + size - kSmallTrailer;
    for (size_t i = 0; i < kSmallMarkSize; ++i)
        if (trailer[16 + i] != static_cast<uint8_t>(kSmallMark[i]))
            fail(name, "this program carries no song; `pianola-tool pack` makes one that does");

    const uint32_t streamSize = readLe32(trailer), programSize = readLe32(trailer + 4);
    if (streamSize > static_cast<unsigned long>(size) - kSmallTrailer || programSize == 0 ||
        programSize > kSmallProgramLimit || trailer[13] > kSmallCallFilter)
        fail(name, damaged);

    const long memory = sys(SysMemfdCreate, reinterpret_cast<long>("pianola"), kMfdCloseOnExec);
    if (failed(memory) || failed(sys(SysFtruncate, memory, programSize)))
        fail(name, "cannot make the memory file to unpack into (memfd_create)");
    const long out = sys(SysMmap, 0, programSize, kProtRead | kProtWrite, kMapShared, memory, 0);
    if (failed(out)) fail(name, "cannot map the memory file to unpack into");
    uint8_t* program = reinterpret_cast<uint8_t*>(out);
    if (!lzmaDecode(trailer - streamSize, streamSize, program, programSize, trailer[12], gProbabilities))
        fail(name, damaged);
    if (trailer[13] == kSmallCallFilter) callOperandsShift(program, programSize, -1);
    if (crc32Of(program, programSize) != readLe32(trailer + 8)) fail(name, damaged);
    // A file still mapped for writing cannot be run.
    sys(SysMunmap, out, programSize);
    sys(SysMunmap, mapped, size);
    sys(SysExecveat, memory, reinterpret_cast<long>(""), reinterpret_cast<long>(argv), reinterpret_cast<long>(envp),
        kAtEmptyPath);
    fail(name, "cannot run the unpacked program from its memory file (execveat)");
}

}  // namespace

// What the compiler may call for copies and fills.
extern "C" void* memset(void* d, int c, size_t n) {
    auto* p = static_cast<uint8_t*>(d);
    while (n--) *p++ = static_cast<uint8_t>(c);
    return d;
}
extern "C" void* memcpy(void* d, const void* s, size_t n) {
    auto* p = static_cast<uint8_t*>(d);
    const auto* q = static_cast<const uint8_t*>(s);
    while (n--) *p++ = *q++;
    return d;
}

// The process entry: argc, then argv and envp, each ended by a null, on the stack.
extern "C" [[noreturn]] void unpackEntry(long* stack) {
    char** argv = reinterpret_cast<char**>(stack + 1);
    unpack(argv, argv + stack[0] + 1);
}

asm(".text\n"
    ".globl _start\n"
    "_start:\n"
    "  xor %ebp, %ebp\n"
    "  mov %rsp, %rdi\n"
    "  and $-16, %rsp\n"
    "  call unpackEntry\n"
    "  hlt\n");
