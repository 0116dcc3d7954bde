// SPDX-License-Identifier: GPL-3.0-or-later
// sandbox_probe: a stand-in for the extraction helper, for tests only. It
// enters the sandbox exactly as the helper does, then either does the
// helper's work or attempts something the sandbox must stop.
//
//   sandbox_probe [--layers all|landlock|none] [--without-landlock]
//                 [--memory-limit BYTES] ACTION [ARGUMENT]
//
// --layers landlock enters only no_new_privs and Landlock, so that its walls
// are seen on their own; none enters nothing. --without-landlock makes the
// kernel look as if it had no Landlock (ENOSYS), as an old kernel does.
//
// Standard output gets one line "report FLAGS DESCRIPTION" once the sandbox
// is up, then the outcome of an attempt: "denied ENAME", or "allowed"; an
// attempt that the filter stops kills the probe instead.
//
// ACTION "work" does the helper's work: it receives messages on descriptor 3,
// a socket, each one format byte ('p' PDF, 'x' XML read with libxml2, 'g' XML
// read with pugixml, 'z' a ZIP whose content.xml is read with libxml2) with
// the document's open descriptor, and answers each with a frame: a length
// (u32, native byte order) and the text in UTF-8, or "!failed", or "!memory"
// when an allocation failed. It ends at the end of its input.
#include "extract/descriptor_message.h"
#include "extract/sandbox/sandbox.h"
#include "older_kernel.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kChannel = 3;

void say(const std::string &line)
{
    const std::string text = line + "\n";
    if (::write(STDOUT_FILENO, text.data(), text.size()) != ssize_t(text.size()))
        std::_Exit(4);
}

// The outcome of a call that returns: `result` < 0 with errno set, or done.
void outcome(long result)
{
    if (result < 0) {
        const char *name = ::strerrorname_np(errno);
        say(std::string("denied ") + (name ? name : "?"));
    } else {
        say("allowed");
    }
}

// --- The work: documents from memory ---------------------------------------

std::string pdf_text(const char *data, std::size_t size)
{
    const std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(data, int(size)));
    if (!document || document->is_locked())
        return "!failed";
    std::string text;
    for (int i = 0; i < document->pages(); ++i) {
        const std::unique_ptr<poppler::page> page(document->create_page(i));
        if (!page)
            return "!failed";
        const poppler::byte_array utf8 =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        text.append(utf8.begin(), utf8.end());
    }
    return text;
}

std::string libxml2_text(const char *data, std::size_t size)
{
    // Entities are substituted and external ones loaded, as a careless
    // reader would: the sandbox, not the flags, must keep files out.
    xmlDocPtr document = xmlReadMemory(data, int(size), "document.xml", nullptr,
                                       XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_NONET |
                                           XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document)
        return "!failed";
    std::string text;
    if (xmlNodePtr root = xmlDocGetRootElement(document)) {
        xmlChar *content = xmlNodeGetContent(root);
        if (content)
            text = reinterpret_cast<const char *>(content);
        xmlFree(content);
    }
    xmlFreeDoc(document);
    return text;
}

void collect_text(const pugi::xml_node &node, std::string &text)
{
    for (const pugi::xml_node &child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
        else
            collect_text(child, text);
    }
}

std::string pugixml_text(const char *data, std::size_t size)
{
    pugi::xml_document document;
    if (!document.load_buffer(data, size))
        return "!failed";
    std::string text;
    collect_text(document, text);
    return text;
}

std::string zip_text(const char *data, std::size_t size)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(data, size, 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return "!failed";
    }
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        return "!failed";
    }
    std::string xml;
    bool read = false;
    if (zip_file_t *entry = zip_fopen(archive, "content.xml", 0)) {
        char buffer[8192];
        zip_int64_t got = 0;
        while ((got = zip_fread(entry, buffer, sizeof buffer)) > 0)
            xml.append(buffer, std::size_t(got));
        const bool closed = zip_fclose(entry) == 0;
        read = got == 0 && closed;
    }
    zip_discard(archive);
    return read ? libxml2_text(xml.data(), xml.size()) : "!failed";
}

std::string document_text(char format, const char *data, std::size_t size)
{
    switch (format) {
    case 'p':
        return pdf_text(data, size);
    case 'x':
        return libxml2_text(data, size);
    case 'g':
        return pugixml_text(data, size);
    case 'z':
        return zip_text(data, size);
    default:
        return "!failed";
    }
}

// One message from the channel: its format byte and descriptor; nullopt at
// the end of input.
std::optional<std::pair<char, int>> receive()
{
    char format = 0;
    const orv::ReceivedMessage message = orv::receive_with_descriptor(kChannel, &format, 1, MSG_CMSG_CLOEXEC);
    if (message.bytes <= 0)
        return std::nullopt;
    if (message.fd < 0 || message.unexpected)
        std::_Exit(5);
    return std::pair{format, message.fd};
}

void answer(const std::string &text)
{
    const std::uint32_t length = std::uint32_t(text.size());
    std::string frame(sizeof length, '\0');
    std::memcpy(frame.data(), &length, sizeof length);
    frame += text;
    if (::send(kChannel, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size()))
        std::_Exit(4);
}

int work()
{
    while (const auto message = receive()) {
        const auto [format, fd] = *message;
        std::string text;
        struct stat status
        {
        };
        if (orv::sandbox::descriptor_status(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            text = "!failed";
        } else if (status.st_size == 0) {
            text = document_text(format, "", 0);
        } else {
            void *mapped = ::mmap(nullptr, std::size_t(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped == MAP_FAILED) {
                text = "!failed";
            } else {
                try {
                    text =
                        document_text(format, static_cast<const char *>(mapped), std::size_t(status.st_size));
                } catch (const std::bad_alloc &) {
                    text = "!memory";
                }
                ::munmap(mapped, std::size_t(status.st_size));
            }
        }
        ::close(fd);
        answer(text);
    }
    return 0;
}

// --- Attempts the sandbox must stop -----------------------------------------

sockaddr_un abstract_address(const char *name, socklen_t &length)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t bytes = std::min(std::strlen(name), sizeof address.sun_path - 2);
    std::memcpy(address.sun_path + 1, name, bytes);
    length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + bytes);
    return address;
}

sockaddr_in loopback(const char *port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void *thread_body(void *)
{
    return nullptr;
}

// What an attempt needs before the sandbox is up, where the helper holds its
// channel (descriptor 3): a socket, or a file open for writing.
int prepare(std::string_view action, const char *argument)
{
    int fd = -1;
    const int target = kChannel;
    if (action == "connect-inet" || action == "bind-inet") {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
    } else if (action == "connect-abstract") {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    } else if (action == "grow-file") {
        fd = ::open(argument, O_WRONLY | O_APPEND);
    }
    if (fd < 0)
        return -1;
    if (fd != target) {
        if (::dup2(fd, target) < 0)
            std::_Exit(6);
        ::close(fd);
    }
    return target;
}

int attempt(std::string_view action, const char *argument, int prepared, const char *self)
{
    if (action == "read-file") {
        outcome(::open(argument, O_RDONLY | O_CLOEXEC));
    } else if (action == "write-file") {
        outcome(::open(argument, O_WRONLY | O_CLOEXEC));
    } else if (action == "create-file") {
        outcome(::open(argument, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    } else if (action == "stat-file") {
        struct stat status
        {
        };
        outcome(::stat(argument, &status));
    } else if (action == "stat-by-empty-path-flag") {
        // What glibc's fstat() asks, but with a path: the filter cannot tell
        // the two apart.
        struct stat status
        {
        };
        outcome(::syscall(SYS_newfstatat, AT_FDCWD, argument, &status, AT_EMPTY_PATH));
    } else if (action == "status-of-descriptor") {
        struct stat status
        {
        };
        outcome(orv::sandbox::descriptor_status(STDOUT_FILENO, &status));
    } else if (action == "sysinfo") {
        struct sysinfo info
        {
        };
        outcome(::sysinfo(&info));
    } else if (action == "unknown-call") {
        unsigned cpu = 0;
        outcome(::syscall(SYS_getcpu, &cpu, nullptr, nullptr));
    } else if (action == "execve") {
        char *const arguments[] = {const_cast<char *>(self), const_cast<char *>("--layers"),
                                   const_cast<char *>("none"), const_cast<char *>("noop"), nullptr};
        outcome(::execve(self, arguments, environ));
    } else if (action == "fork" || action == "vfork" || action == "clone") {
        const pid_t child = action == "fork" ? ::fork()
                            : action == "vfork"
                                ? pid_t(::syscall(SYS_vfork))
                                : pid_t(::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, 0));
        if (child == 0)
            ::_exit(0);
        if (child > 0)
            ::waitpid(child, nullptr, 0);
        outcome(child);
    } else if (action == "thread") {
        pthread_t thread;
        const int error = ::pthread_create(&thread, nullptr, thread_body, nullptr);
        if (error == 0)
            ::pthread_join(thread, nullptr);
        errno = error;
        outcome(error == 0 ? 0 : -1);
    } else if (action == "ptrace") {
        outcome(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr));
    } else if (action == "socket-inet") {
        outcome(::socket(AF_INET, SOCK_STREAM, 0));
    } else if (action == "socket-unix") {
        outcome(::socket(AF_UNIX, SOCK_STREAM, 0));
    } else if (action == "connect-inet") {
        const sockaddr_in address = loopback(argument);
        outcome(::connect(prepared, reinterpret_cast<const sockaddr *>(&address), sizeof address));
    } else if (action == "bind-inet") {
        const sockaddr_in address = loopback("0");
        outcome(::bind(prepared, reinterpret_cast<const sockaddr *>(&address), sizeof address));
    } else if (action == "connect-abstract") {
        socklen_t length = 0;
        const sockaddr_un address = abstract_address(argument, length);
        outcome(::connect(prepared, reinterpret_cast<const sockaddr *>(&address), length));
    } else if (action == "signal-parent") {
        outcome(::kill(::getppid(), 0));
    } else if (action == "map-executable") {
        void *page = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        outcome(page == MAP_FAILED ? -1 : 0);
    } else if (action == "grow-file") {
        outcome(::write(prepared, "x", 1));
    } else if (action == "abort") {
        std::abort();
    } else if (action == "noop") {
        say("allowed");
    } else {
        std::fprintf(stderr, "sandbox_probe: unknown action\n");
        return 2;
    }
    return 0;
}

// --- Start-up ----------------------------------------------------------------

// Caps the address space at what is mapped now plus `bytes`, as the helper
// does.
void limit_memory(unsigned long long bytes)
{
    unsigned long long pages = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const rlim_t limit = rlim_t(pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)) + bytes);
    const rlimit value{limit, limit};
    ::setrlimit(RLIMIT_AS, &value);
}

void discard_diagnostic(const std::string &, void *) {}

} // namespace

int main(int argc, char **argv)
{
    std::string_view layers = "all";
    bool without_landlock = false;
    unsigned long long memory_limit = 0;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--layers") == 0 && i + 1 < argc)
            layers = argv[++i];
        else if (std::strcmp(argv[i], "--without-landlock") == 0)
            without_landlock = true;
        else if (std::strcmp(argv[i], "--memory-limit") == 0 && i + 1 < argc)
            memory_limit = std::strtoull(argv[++i], nullptr, 10);
        else
            return 2;
    }
    if (i >= argc)
        return 2;
    const std::string_view action = argv[i];
    const char *argument = i + 1 < argc ? argv[i + 1] : "";

    // What the helper does before it confines itself: limits its memory and
    // initialises its libraries.
    if (memory_limit > 0)
        limit_memory(memory_limit);
    poppler::set_debug_error_function(discard_diagnostic, nullptr);
    xmlInitParser();
    if (!orv::sandbox::keep_conversion_loaded("UTF-16", "UTF-8"))
        return 3;
    const int prepared = prepare(action, argument);
    if (without_landlock)
        orv::test::pretend_no_landlock();

    orv::sandbox::Report report;
    if (layers == "all") {
        report = orv::sandbox::enter();
    } else if (layers == "landlock") {
        orv::sandbox::check_leaks_now();
        orv::sandbox::set_no_new_privs(report);
        orv::sandbox::restrict_file_system(report);
    } else if (layers != "none") {
        return 2;
    }
    char flags[16];
    std::snprintf(flags, sizeof flags, "%08x", report.to_flags());
    say(std::string("report ") + flags + " " + report.describe());
    if (layers == "all" && !report.confined())
        return 3; // the helper reads nothing unconfined

    if (action == "work")
        return work();
    return attempt(action, argument, prepared, argv[0]);
}
