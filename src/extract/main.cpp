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
//
// The helper's jobs, file by file: channel.cpp (the requests and frames),
// memory_limit.cpp, document.cpp (a request's document in memory),
// faults.cpp (the tests' faults), readers.cpp (a document's text by its
// format); here the sandbox and the loop over the requests.
#include "extract/channel.h"
#include "extract/document.h"
#include "extract/faults.h"
#include "extract/memory_limit.h"
#include "extract/protocol.h"
#include "extract/readers.h"
#include "extract/sandbox/sandbox.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <sys/resource.h>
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
    required = false; // there is no sandbox to enter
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

} // namespace

int main(int argc, char **argv)
{
    using namespace orv::extract;
    namespace protocol = orv::extract_protocol;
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
    set_memory_limit(memory_limit);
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
