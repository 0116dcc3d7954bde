// SPDX-License-Identifier: GPL-3.0-or-later
// orv-pdf-text: the helper process that reads the text of PDFs for the
// indexing worker, so that a file which makes the PDF library crash, hang or
// take all memory harms only this process. It answers requests on standard
// input and output (see protocol.h) until its input ends.
//
//   orv-pdf-text [--memory-limit BYTES]
//
// --memory-limit caps the address space the helper may take beyond what it
// has mapped once started; an allocation past it fails, and the helper ends.
//
// For tests, ORV_PDF_HELPER_FAULTS names files (by their last path component)
// that the helper misbehaves on, after their first page has been sent or, for
// a file without pages, before its end: entries "crash:NAME" (the helper kills
// itself), "hang:NAME" (it never answers again) or "slow:NAME" (it takes 400 ms
// a page), separated by "/", which no file name holds.
#include "indexing/pdf_helper/pdf_pages.h"
#include "indexing/pdf_helper/protocol.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

namespace protocol = orv::pdf_protocol;

enum class Fault { None, Crash, Hang, Slow };

struct Faults
{
    std::vector<std::pair<Fault, std::string>> entries;

    static Faults from_environment()
    {
        Faults faults;
        const char *value = std::getenv("ORV_PDF_HELPER_FAULTS");
        std::string_view rest = value ? value : "";
        while (!rest.empty()) {
            const size_t end = rest.find('/');
            const std::string_view entry = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            const size_t colon = entry.find(':');
            if (colon == std::string_view::npos)
                continue;
            const std::string_view kind = entry.substr(0, colon);
            const Fault fault = kind == "crash"  ? Fault::Crash
                                : kind == "hang" ? Fault::Hang
                                : kind == "slow" ? Fault::Slow
                                                 : Fault::None;
            faults.entries.emplace_back(fault, std::string(entry.substr(colon + 1)));
        }
        return faults;
    }

    Fault for_path(std::string_view path) const
    {
        const size_t slash = path.find_last_of("/\\");
        const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        for (const auto &[fault, entry] : entries) {
            if (entry == name)
                return fault;
        }
        return Fault::None;
    }
};

void act(Fault fault)
{
    if (fault == Fault::Crash) {
#ifdef _WIN32
        std::abort();
#else
        std::raise(SIGKILL);
#endif
    }
    if (fault == Fault::Hang) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// The worker is gone or the pipe broke: nothing left to answer.
[[noreturn]] void lost_worker()
{
    std::_Exit(1);
}

void write_frame(char kind, const void *payload, size_t bytes)
{
    if (bytes > std::numeric_limits<std::uint32_t>::max())
        std::_Exit(1); // no page of a file the memory limit lets through
    char header[protocol::kFrameHeaderBytes];
    header[0] = kind;
    protocol::put_length(header + 1, static_cast<std::uint32_t>(bytes));
    if (std::fwrite(header, 1, sizeof header, stdout) != sizeof header ||
        (bytes > 0 && std::fwrite(payload, 1, bytes, stdout) != bytes) || std::fflush(stdout) != 0)
        lost_worker();
}

// The next request's path; false at the end of input.
bool read_request(std::string &path)
{
    char length_bytes[protocol::kLengthBytes];
    const size_t got = std::fread(length_bytes, 1, sizeof length_bytes, stdin);
    if (got == 0 && std::feof(stdin))
        return false;
    if (got != sizeof length_bytes)
        lost_worker();
    const std::uint32_t length = protocol::get_length(length_bytes);
    if (length == 0 || length > protocol::kMaxPathBytes)
        lost_worker();
    path.resize(length);
    if (std::fread(path.data(), 1, length, stdin) != length)
        lost_worker();
    return true;
}

#ifndef _WIN32
// The address space mapped now, in bytes; 0 where the system does not tell.
unsigned long long mapped_bytes()
{
    unsigned long long pages = 0;
#ifdef __linux__
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
#endif
    return pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
}
#endif

void limit_memory(unsigned long long bytes)
{
#ifndef _WIN32
    // Counted from what is mapped at start rather than from zero: the
    // libraries are mapped already, and a sanitizer build reserves terabytes
    // of address space up front.
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(mapped_bytes() + bytes);
    ::setrlimit(RLIMIT_AS, &limit);
#else
    (void)bytes; // a job object would do it on Windows
#endif
}

} // namespace

int main(int argc, char **argv)
{
    unsigned long long memory_limit = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--memory-limit") == 0 && i + 1 < argc) {
            memory_limit = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: orv-pdf-text [--memory-limit BYTES]\n");
            return 2;
        }
    }
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#else
    // A file that makes the library abort leaves no core file behind.
    rlimit no_core{};
    ::setrlimit(RLIMIT_CORE, &no_core);
#endif
    if (memory_limit > 0)
        limit_memory(memory_limit);
    orv::silence_pdf_diagnostics();
    const Faults faults = Faults::from_environment();

    std::string path;
    while (read_request(path)) {
        const Fault fault = faults.for_path(path);
        bool acted = false;
        bool readable = false;
        try {
            readable = orv::read_pdf_pages(path, [&](std::u16string_view text) {
                if (fault == Fault::Slow)
                    std::this_thread::sleep_for(std::chrono::milliseconds(400));
                write_frame(protocol::kPage, text.data(), text.size() * sizeof(char16_t));
                if (!std::exchange(acted, true))
                    act(fault);
            });
        } catch (const std::bad_alloc &) {
            // Past the memory limit. The library may be left in any state, so
            // this process ends; the worker starts a fresh one.
            std::_Exit(3);
        }
        if (!acted)
            act(fault);
        write_frame(readable ? protocol::kEnd : protocol::kFailed, nullptr, 0);
    }
    return 0;
}
