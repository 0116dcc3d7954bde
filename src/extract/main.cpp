// SPDX-License-Identifier: GPL-3.0-or-later
// orv-extract: the helper process that reads the text of documents the
// program does not read itself (PDFs), so that a file which makes a document
// library crash, hang or take all memory harms only this process. It answers
// the requests that come on its channel (see protocol.h) until the channel
// ends. It gets each document as an open descriptor and opens no file.
//
//   orv-extract [--memory-limit BYTES]
//
// --memory-limit caps the address space the helper may take beyond what it
// has mapped once started and the document it reads; an allocation past it
// fails, and the helper ends.
//
// Before it reads its first request the helper enters its sandbox
// (orv::sandbox::enter()): from then on it can read the descriptors it is
// given and answer on its channel, and nothing else. Its first frame tells
// the program how it is confined; on Linux a helper that could not confine
// itself reads nothing and ends (protocol.h).
//
// For tests, ORV_EXTRACT_FAULTS names documents, by the inode number of the
// descriptor received, on which the helper misbehaves after the first piece
// of their text has been sent or, for a document without text, before its
// end: entries "crash:INODE" (the helper kills itself), "hang:INODE" (it never
// answers again) or "slow:INODE" (it takes 400 ms a piece), separated by "/".
#include "extract/protocol.h"
#include "extract/readers.h"
#include "extract/sandbox/sandbox.h"

#include <cerrno>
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
#include "extract/utf8_path.h"

#include <fcntl.h>
#include <fstream>
#include <io.h>
#else
#include "extract/descriptor_message.h"

#include <csignal>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef ORV_EXTRACT_TEST_HOOKS
// Only the tests' build of the helper has these (defined in
// tests/sandbox/hostile_helper.cpp); the installed helper has neither.
namespace orv::extract::test_hooks {
// Enters the sandbox, on a kernel made to look older if the test asks;
// `required` is false when the test wants the helper unconfined.
orv::sandbox::Report enter_sandbox(bool &required);
// For a document whose bytes ask for it, tries what the sandbox must stop,
// once the sandbox is up, and puts what came of it in `answer`; false for
// any other document.
bool attack(std::string_view document, std::string &answer);
} // namespace orv::extract::test_hooks
#endif

namespace {

namespace protocol = orv::extract_protocol;

enum class Fault { None, Crash, Hang, Slow };

struct Faults
{
    std::vector<std::pair<Fault, std::string>> entries;

    static Faults from_environment()
    {
        Faults faults;
        const char *value = std::getenv("ORV_EXTRACT_FAULTS");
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

    Fault for_document(const std::string &key) const
    {
        for (const auto &[fault, entry] : entries) {
            if (entry == key)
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

// The worker is gone, the channel broke or the worker broke the protocol:
// nothing left to answer.
[[noreturn]] void lost_worker()
{
    std::_Exit(1);
}

// ---- the channel ----------------------------------------------------------

#ifdef _WIN32

bool read_exact(void *out, size_t bytes)
{
    return std::fread(out, 1, bytes, stdin) == bytes;
}

void write_all(const void *data, size_t bytes)
{
    if (bytes > 0 && std::fwrite(data, 1, bytes, stdout) != bytes)
        lost_worker();
}

void flush_frames()
{
    if (std::fflush(stdout) != 0)
        lost_worker();
}

#else

// Reads exactly `bytes`; the descriptor that comes with them, if any, lands
// in `received`. False when the channel ends before the first byte.
bool read_exact(void *out, size_t bytes, int *received = nullptr)
{
    size_t got = 0;
    while (got < bytes) {
        const orv::ReceivedMessage message = orv::receive_with_descriptor(
            protocol::kChannelFd, static_cast<char *>(out) + got, bytes - got, MSG_CMSG_CLOEXEC);
        if (message.bytes == 0 && got == 0)
            return false;
        if (message.bytes <= 0 || message.unexpected)
            lost_worker();
        if (message.fd >= 0) {
            if (!received || *received >= 0)
                lost_worker(); // a descriptor where none belongs
            *received = message.fd;
        }
        got += size_t(message.bytes);
    }
    return true;
}

void write_all(const void *data, size_t bytes)
{
    const char *p = static_cast<const char *>(data);
    while (bytes > 0) {
        const ssize_t n = ::send(protocol::kChannelFd, p, bytes, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            lost_worker();
        p += n;
        bytes -= size_t(n);
    }
}

void flush_frames() {}

#endif

void write_frame(char kind, std::uint32_t request, std::string_view payload = {})
{
    char header[protocol::kFrameHeaderBytes];
    protocol::put_header(header, {kind, request, std::uint32_t(payload.size())});
    write_all(header, sizeof header);
    write_all(payload.data(), payload.size());
}

// ---- memory ---------------------------------------------------------------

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

// The address-space limit without the document in hand, which is mapped
// whole and would otherwise leave a large file little room; 0 for none.
unsigned long long g_memory_limit = 0;

void limit_memory(unsigned long long document_bytes)
{
#ifndef _WIN32
    if (g_memory_limit == 0)
        return;
    rlimit limit{};
    limit.rlim_cur = static_cast<rlim_t>(g_memory_limit + document_bytes);
    limit.rlim_max = static_cast<rlim_t>(g_memory_limit + std::numeric_limits<int>::max());
    ::setrlimit(RLIMIT_AS, &limit);
#else
    (void)document_bytes; // a job object would do it on Windows
#endif
}

// ---- the sandbox ----------------------------------------------------------

// Confines the helper for the rest of its life, once every library is ready.
// `required`: whether the helper must not read unconfined.
orv::sandbox::Report confine(bool &required)
{
    // poppler-cpp converts page texts through iconv, whose UTF-16 module
    // glibc loads from a file on first use: in the sandbox every text would
    // come out empty.
    orv::sandbox::keep_conversion_loaded("UTF-16", "UTF-8");
#ifdef __linux__
    required = true;
#else
    required = false;     // there is no sandbox to enter
#endif
#if defined(ORV_EXTRACT_TEST_HOOKS)
    return orv::extract::test_hooks::enter_sandbox(required);
#elif defined(ORV_EXTRACT_WITHOUT_SANDBOX)
    // The benchmarks' build, which measures what the sandbox costs.
    required = false;
    return {};
#else
    return orv::sandbox::enter();
#endif
}

// ---- the documents --------------------------------------------------------

// A document's bytes in memory for as long as the object lives; empty when
// it cannot be had (not a regular file, over 2 GB, not mappable).
class Document
{
public:
#ifdef _WIN32
    explicit Document(const std::string &utf8_path)
    {
        key_ = utf8_path.substr(utf8_path.find_last_of("/\\") + 1);
        std::ifstream in(orv::path_from_utf8(utf8_path), std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
        if (size <= 0 || size > std::numeric_limits<int>::max())
            return;
        bytes_.resize(size_t(size));
        in.seekg(0);
        if (!in.read(bytes_.data(), size))
            bytes_.clear();
    }
    std::string_view bytes() const
    {
        return bytes_;
    }
#else
    explicit Document(int fd)
    {
        struct stat info
        {
        };
        if (orv::sandbox::descriptor_status(fd, &info) == 0) {
            key_ = std::to_string(info.st_ino);
            // poppler, and the libraries to come, take lengths as int.
            if (S_ISREG(info.st_mode) && info.st_size > 0 &&
                info.st_size <= std::numeric_limits<int>::max()) {
                limit_memory(size_t(info.st_size));
                void *mapped = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
                if (mapped != MAP_FAILED) {
                    data_ = static_cast<const char *>(mapped);
                    size_ = size_t(info.st_size);
                } else {
                    limit_memory(0);
                }
            }
        }
        ::close(fd); // the mapping stays
    }
    ~Document()
    {
        if (data_) {
            ::munmap(const_cast<char *>(data_), size_);
            limit_memory(0);
        }
    }
    std::string_view bytes() const
    {
        return {data_, size_};
    }
#endif
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // What ORV_EXTRACT_FAULTS names the document by.
    const std::string &key() const
    {
        return key_;
    }

private:
    std::string key_;
#ifdef _WIN32
    std::string bytes_;
#else
    const char *data_ = nullptr;
    size_t size_ = 0;
#endif
};

struct Request
{
    std::uint32_t number = 0;
    orv::extract::Format format{};
#ifdef _WIN32
    std::string path;
#else
    int fd = -1;
#endif
};

// The next request; false when the channel ended.
bool read_request(Request &request)
{
    char header_bytes[protocol::kFrameHeaderBytes];
#ifdef _WIN32
    if (!read_exact(header_bytes, sizeof header_bytes))
        return false;
#else
    request.fd = -1;
    if (!read_exact(header_bytes, sizeof header_bytes, &request.fd))
        return false;
#endif
    const protocol::FrameHeader header = protocol::get_header(header_bytes);
    if (header.kind != protocol::kRequest || header.length < 1 || header.length > protocol::kMaxRequestBytes)
        lost_worker();
    std::string payload(header.length, '\0');
    if (!read_exact(payload.data(), payload.size()))
        lost_worker();
    request.number = header.request;
    request.format = orv::extract::Format(static_cast<unsigned char>(payload[0]));
#ifdef _WIN32
    request.path = payload.substr(1);
#else
    if (request.fd < 0 || payload.size() != 1)
        lost_worker();
#endif
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    unsigned long long memory_limit = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--memory-limit") == 0 && i + 1 < argc) {
            memory_limit = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: orv-extract [--memory-limit BYTES]\n");
            return 2;
        }
    }
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#else
    // A file that makes a library abort leaves no core file behind.
    rlimit no_core{};
    ::setrlimit(RLIMIT_CORE, &no_core);
#endif
    // Counted from what is mapped at start rather than from zero: the
    // libraries are mapped already, and a sanitizer build reserves terabytes
    // of address space up front.
#ifndef _WIN32
    if (memory_limit > 0)
        g_memory_limit = mapped_bytes() + memory_limit;
#endif
    limit_memory(0);
    orv::extract::prepare_readers();
    const Faults faults = Faults::from_environment();

    bool required = true;
    const orv::sandbox::Report sandbox = confine(required);
    char report[protocol::kSandboxBytes];
    const std::uint32_t flags = sandbox.to_flags();
    std::memcpy(report, &flags, sizeof report);
    write_frame(protocol::kSandbox, 0, std::string_view(report, sizeof report));
    flush_frames();
    if (required && !sandbox.confined())
        std::_Exit(protocol::kUnconfinedStatus); // untrusted files are never parsed unconfined

    Request request;
    while (read_request(request)) {
        try {
#ifdef _WIN32
            const Document document(request.path);
#else
            const Document document(request.fd);
#endif
#ifdef ORV_EXTRACT_TEST_HOOKS
            std::string outcome;
            if (orv::extract::test_hooks::attack(document.bytes(), outcome)) {
                write_frame(protocol::kText, request.number, outcome);
                write_frame(protocol::kEnd, request.number);
                flush_frames();
                continue;
            }
#endif
            const Fault fault = faults.for_document(document.key());
            bool acted = false;
            const bool readable =
                orv::extract::read_document(request.format, document.bytes(), [&](std::string_view text) {
                    if (fault == Fault::Slow)
                        std::this_thread::sleep_for(std::chrono::milliseconds(400));
                    // An empty piece is sent too: it tells of progress.
                    do {
                        const std::string_view part = text.substr(0, protocol::kMaxPieceBytes);
                        write_frame(protocol::kText, request.number, part);
                        text.remove_prefix(part.size());
                    } while (!text.empty());
                    flush_frames();
                    if (!std::exchange(acted, true))
                        act(fault);
                });
            if (!acted)
                act(fault);
            write_frame(readable ? protocol::kEnd : protocol::kFailed, request.number);
            flush_frames();
        } catch (const std::bad_alloc &) {
            // Past the memory limit. The library may be left in any state, so
            // this process ends; the worker starts a fresh one.
            std::_Exit(protocol::kOutOfMemoryStatus);
        }
    }
    return 0;
}
