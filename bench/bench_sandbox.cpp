// SPDX-License-Identifier: GPL-3.0-or-later
// Sandbox benchmark: what the extraction helper's sandbox costs. A child
// process reads every PDF of a folder the way the helper does (each file
// received as a descriptor over a socketpair, mapped, parsed from memory by
// poppler, its text answered), once unconfined and once in the sandbox: two
// children, handed each file in turn.
//
//   bench_sandbox --corpus DIR [--rounds N]
//
// DIR is searched for *.pdf files; bench_index --corpus DIR makes a corpus.
#include "extract/descriptor_message.h"
#include "extract/sandbox/sandbox.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChannel = 3;

bool send_all(int fd, const void *data, std::size_t bytes)
{
    const char *at = static_cast<const char *>(data);
    while (bytes > 0) {
        const ssize_t sent = ::send(fd, at, bytes, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        at += sent;
        bytes -= std::size_t(sent);
    }
    return true;
}

bool receive_all(int fd, void *data, std::size_t bytes)
{
    char *at = static_cast<char *>(data);
    while (bytes > 0) {
        const ssize_t got = ::recv(fd, at, bytes, 0);
        if (got <= 0)
            return false;
        at += got;
        bytes -= std::size_t(got);
    }
    return true;
}

void discard_diagnostic(const std::string &, void *) {}

// The text's length in UTF-8 bytes, or -1 when the file gives nothing.
std::int64_t text_bytes(const char *data, std::size_t size)
{
    const std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(data, int(size)));
    if (!document || document->is_locked())
        return -1;
    std::int64_t bytes = 0;
    for (int i = 0; i < document->pages(); ++i) {
        const std::unique_ptr<poppler::page> page(document->create_page(i));
        if (!page)
            return -1;
        bytes += std::int64_t(
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8().size());
    }
    return bytes;
}

// The child: set up as the helper is, then answer each descriptor received
// with its text's length, until the end of input.
[[noreturn]] void serve(bool sandboxed)
{
    poppler::set_debug_error_function(discard_diagnostic, nullptr);
    if (!orv::sandbox::keep_conversion_loaded("UTF-16", "UTF-8"))
        std::_Exit(3);
    // The first answer says how the child is confined, as the helper's
    // first frame will.
    orv::sandbox::Report report;
    if (sandboxed && !(report = orv::sandbox::enter()).confined())
        std::_Exit(3);
    const std::uint32_t flags = report.to_flags();
    if (!send_all(kChannel, &flags, sizeof flags))
        std::_Exit(4);
    for (;;) {
        char byte = 0;
        const orv::ReceivedMessage message =
            orv::receive_with_descriptor(kChannel, &byte, 1, MSG_CMSG_CLOEXEC);
        if (message.bytes <= 0)
            std::_Exit(0);
        if (message.fd < 0)
            std::_Exit(5);
        const int fd = message.fd;
        std::int64_t bytes = -1;
        struct stat status
        {
        };
        if (orv::sandbox::descriptor_status(fd, &status) == 0 && status.st_size > 0) {
            void *mapped = ::mmap(nullptr, std::size_t(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                bytes = text_bytes(static_cast<const char *>(mapped), std::size_t(status.st_size));
                ::munmap(mapped, std::size_t(status.st_size));
            }
        }
        ::close(fd);
        if (!send_all(kChannel, &bytes, sizeof bytes))
            std::_Exit(4);
    }
}

// One child process and what it took.
class Child
{
public:
    explicit Child(bool sandboxed)
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        const Clock::time_point forked = Clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pair[0]);
            if (::dup2(pair[1], kChannel) < 0)
                std::_Exit(6);
            serve(sandboxed);
        }
        ::close(pair[1]);
        channel_ = pair[0];
        ok_ = pid_ > 0 && receive_all(channel_, &flags_, sizeof flags_);
        start_ms_ = std::chrono::duration<double, std::milli>(Clock::now() - forked).count();
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { finish(); }

    // Hands the child one file and waits for its answer.
    void extract(const std::string &file)
    {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (!ok_ || fd < 0) {
            ok_ = false;
            if (fd >= 0)
                ::close(fd);
            return;
        }
        const Clock::time_point start = Clock::now();
        const char format = 'p';
        std::int64_t bytes = 0;
        ok_ = orv::send_with_descriptor(channel_, &format, 1, fd) == 1 &&
              receive_all(channel_, &bytes, sizeof bytes);
        ::close(fd);
        extract_s_ += std::chrono::duration<double>(Clock::now() - start).count();
        text_ += std::max<std::int64_t>(bytes, 0);
    }

    // Ends its input and reaps it; false when it failed somewhere.
    bool finish()
    {
        if (pid_ <= 0)
            return false;
        ::close(channel_);
        int status = 0;
        rusage usage{};
        ::wait4(pid_, &status, 0, &usage);
        pid_ = -1;
        cpu_s_ = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        ok_ = ok_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return ok_;
    }

    std::uint32_t flags() const { return flags_; }
    double start_ms() const { return start_ms_; }
    double extract_s() const { return extract_s_; }
    double cpu_s() const { return cpu_s_; }
    std::int64_t text() const { return text_; }

private:
    pid_t pid_ = -1;
    int channel_ = -1;
    bool ok_ = false;
    std::uint32_t flags_ = 0; // the sandbox the child entered
    double start_ms_ = 0;     // fork to its first answer, the sandbox entered
    double extract_s_ = 0;    // the exchanges of the files, summed
    double cpu_s_ = 0;        // its user and system time
    std::int64_t text_ = 0;   // UTF-8 bytes of every text
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string corpus;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--corpus") == 0)
            corpus = argv[i + 1];
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "usage: bench_sandbox --corpus DIR [--rounds N]\n");
        return 2;
    }
    std::vector<std::string> files;
    std::error_code error;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(corpus, error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".pdf")
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no PDFs in %s\n", corpus.c_str());
        return 2;
    }
    std::printf("%zu PDFs in %s\n", files.size(), corpus.c_str());

    std::vector<double> plain_s, sandbox_s, ratios, cpu_ratios, plain_start, sandbox_start;
    std::int64_t text = 0;
    for (int round = 0; round < rounds; ++round) {
        // Both children take each file in turn, the order alternating from
        // file to file, so that both meet the same machine: it is shared,
        // and its speed drifts by more than the sandbox could cost.
        Child plain(false);
        Child sandboxed(true);
        for (std::size_t i = 0; i < files.size(); ++i) {
            Child &first = i % 2 == 0 ? plain : sandboxed;
            Child &second = i % 2 == 0 ? sandboxed : plain;
            first.extract(files[i]);
            second.extract(files[i]);
        }
        const bool ok = plain.finish() & sandboxed.finish();
        if (round == 0)
            std::printf("sandbox: %s\n",
                        orv::sandbox::Report::from_flags(sandboxed.flags()).describe().c_str());
        if (!ok || plain.text() != sandboxed.text()) {
            std::fprintf(stderr, "round %d: a child failed or the texts differ (%lld vs %lld bytes)\n",
                         round + 1, static_cast<long long>(plain.text()),
                         static_cast<long long>(sandboxed.text()));
            return 1;
        }
        const double ratio = sandboxed.extract_s() / plain.extract_s();
        std::printf(
            "round %d: unconfined %.3f s (CPU %.3f s), sandboxed %.3f s (CPU %.3f s), x %.3f; start-up "
            "%.2f / %.2f ms\n",
            round + 1, plain.extract_s(), plain.cpu_s(), sandboxed.extract_s(), sandboxed.cpu_s(), ratio,
            plain.start_ms(), sandboxed.start_ms());
        std::fflush(stdout);
        text = plain.text();
        plain_s.push_back(plain.extract_s());
        sandbox_s.push_back(sandboxed.extract_s());
        ratios.push_back(ratio);
        cpu_ratios.push_back(sandboxed.cpu_s() / plain.cpu_s());
        plain_start.push_back(plain.start_ms());
        sandbox_start.push_back(sandboxed.start_ms());
    }
    std::printf("%d rounds, %lld bytes of text each time; medians: unconfined %.3f s, sandboxed %.3f s; "
                "sandboxed / unconfined %.3f (rounds from %.3f to %.3f), in CPU time %.3f; start-up %.2f ms "
                "unconfined, %.2f ms sandboxed\n",
                rounds, static_cast<long long>(text), median(plain_s), median(sandbox_s), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), median(cpu_ratios), median(plain_start),
                median(sandbox_start));
    return 0;
}
