// SPDX-License-Identifier: GPL-3.0-or-later
// Office and e-book benchmark: reads a corpus of real documents (made by
// make_office_corpus.sh) with orv_office_text and, in the same rounds and
// interleaved with it, with a reference extractor from Debian per format, and
// prints the throughput of each in MB of archive per second, the reader's
// peak memory per document, and how long the hostile documents of the tests
// take to be refused.
//
//   bench_office CORPUS_DIR [--rounds N] [--no-reference] [--libraries] [--longest-gaps]
//
// --libraries compares the ZIP and XML libraries on the corpus instead (see
// office_libraries.cpp). --longest-gaps adds the two documents within the
// limits that give no text for longest, 250 MB of XML each (about 1 GB of
// memory), and times the gaps between their pieces. The reader runs in this process, one document after
// the other, as in the helper; each reference run is a process of its own,
// which is how those tools are used.
#include "bench/office_corpus.h"
#include "bench/proc_status.h"
#include "extract/office/office_text.h"
#include "office/office_fixtures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using orv::bench::Document;
using orv::bench::status_kb;
using orv::office::Format;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A reference extractor: the command line for some files, its output thrown
// away. Most take one file a run; LibreOffice takes them all at once, since
// its start alone takes seconds.
struct Reference
{
    const char *name;
    std::vector<std::string> (*command)(const std::vector<std::string> &paths, const std::string &scratch);
    bool all_at_once = false;
};

std::vector<std::string> docx2txt(const std::vector<std::string> &paths, const std::string &)
{
    return {"docx2txt", paths[0], "-"};
}
std::vector<std::string> xlsx2csv(const std::vector<std::string> &paths, const std::string &)
{
    return {"xlsx2csv", "--all", "--delimiter", "tab", paths[0]};
}
std::vector<std::string> odt2txt(const std::vector<std::string> &paths, const std::string &)
{
    return {"odt2txt", "--encoding=UTF-8", paths[0]};
}
std::vector<std::string> pandoc_epub(const std::vector<std::string> &paths, const std::string &)
{
    return {"pandoc", "--from", "epub", "--to", "plain", paths[0]};
}
std::vector<std::string> soffice_cat(const std::vector<std::string> &paths, const std::string &scratch)
{
    std::vector<std::string> command = {"soffice", "-env:UserInstallation=file://" + scratch + "/profile",
                                        "--headless", "--cat"};
    command.insert(command.end(), paths.begin(), paths.end());
    return command;
}

const std::map<Format, Reference> &references()
{
    static const std::map<Format, Reference> map = {
        {Format::Docx, {"docx2txt", docx2txt}},
        {Format::Xlsx, {"xlsx2csv", xlsx2csv}},
        {Format::Pptx, {"soffice --cat", soffice_cat, true}},
        {Format::Odt, {"odt2txt", odt2txt}},
        {Format::Ods, {"odt2txt", odt2txt}},
        {Format::Odp, {"odt2txt", odt2txt}},
        {Format::Epub, {"pandoc -t plain", pandoc_epub}},
    };
    return map;
}

bool on_path(const std::string &tool)
{
    const char *path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
        if (::access((dir + "/" + tool).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

enum class Outcome { Done, Failed, TimedOut };

// Runs a command with its output to /dev/null, killing it after `limit`.
Outcome run_quietly(const std::vector<std::string> &command, std::chrono::seconds limit)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char *> argv;
        for (const std::string &arg : command)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return Outcome::TimedOut;
        }
        ::usleep(2000);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Outcome::Done : Outcome::Failed;
}

struct Pass
{
    double seconds = 0;
    std::size_t text_bytes = 0;
    int failed = 0;
    int timed_out = 0;
    // The longest time without a piece (from the start to the first, between
    // two, from the last to the end), of all documents: what the helper's
    // per-piece deadline must allow.
    double longest_gap = 0;
    std::string longest_gap_file;
};

// Reads one document, timing the gaps between its pieces into `pass`.
bool read_timing_gaps(Format format, const std::string &bytes, const std::string &name, Pass &pass)
{
    Clock::time_point last = Clock::now();
    auto note_gap = [&] {
        const Clock::time_point now = Clock::now();
        const double gap = std::chrono::duration<double>(now - last).count();
        if (gap > pass.longest_gap) {
            pass.longest_gap = gap;
            pass.longest_gap_file = name;
        }
        last = now;
    };
    const bool ok =
        orv::office::read_office_text(format, bytes.data(), bytes.size(), [&](std::string_view piece) {
            pass.text_bytes += piece.size();
            note_gap();
        });
    note_gap();
    return ok;
}

// A reference run that takes longer is stopped and counted at this time.
constexpr std::chrono::seconds kReferenceLimit{60};

Pass read_all(const std::vector<Document> &documents)
{
    Pass pass;
    const auto start = Clock::now();
    for (const Document &document : documents)
        pass.failed += !read_timing_gaps(document.format, document.bytes, document.path, pass);
    pass.seconds = seconds_since(start);
    return pass;
}

Pass reference_all(const std::vector<Document> &documents, const Reference &reference,
                   const std::string &scratch)
{
    Pass pass;
    const auto start = Clock::now();
    auto count = [&](Outcome outcome) {
        pass.failed += outcome == Outcome::Failed;
        pass.timed_out += outcome == Outcome::TimedOut;
    };
    if (reference.all_at_once) {
        std::vector<std::string> paths;
        for (const Document &document : documents)
            paths.push_back(document.path);
        count(run_quietly(reference.command(paths, scratch), kReferenceLimit * documents.size()));
    } else {
        for (const Document &document : documents)
            count(run_quietly(reference.command({document.path}, scratch), kReferenceLimit));
    }
    pass.seconds = seconds_since(start);
    return pass;
}

void reset_peak()
{
    if (std::FILE *clear = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
}

// In a child process: each document mapped from its file as the helper will
// get it, the peak resident memory above what was resident before, in kB.
// Prints "largest-peak-kB file".
void measure_memory(const std::vector<Document> &documents)
{
    std::fflush(stdout);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        long worst = 0;
        std::string worst_file;
        for (const Document &document : documents) {
            const int fd = ::open(document.path.c_str(), O_RDONLY);
            void *map = ::mmap(nullptr, document.bytes.size(), PROT_READ, MAP_PRIVATE, fd, 0);
            ::close(fd);
            reset_peak();
            const long before = status_kb("VmRSS");
            orv::office::read_office_text(document.format, static_cast<const char *>(map),
                                          document.bytes.size(), [](std::string_view) {});
            const long peak = status_kb("VmHWM") - before;
            ::munmap(map, document.bytes.size());
            if (peak > worst) {
                worst = peak;
                worst_file = document.path;
            }
        }
        const std::string line = std::to_string(worst) + " " + worst_file;
        if (::write(pipe_fds[1], line.data(), line.size()) < 0)
            ::_exit(1);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    char buffer[4096];
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer - 1);
    ::close(pipe_fds[0]);
    ::waitpid(pid, nullptr, 0);
    buffer[got > 0 ? got : 0] = '\0';
    char *space = std::strchr(buffer, ' ');
    if (space == nullptr)
        return;
    *space = '\0';
    const std::filesystem::path file(space + 1);
    std::printf("    peak memory above the mapped file: %.1f MB, for %s (%.1f MB)\n",
                std::atol(buffer) / 1024.0, file.filename().c_str(), std::filesystem::file_size(file) / 1e6);
}

// The hostile documents of the tests, each refused; the median time of five.
void time_hostile()
{
    using orv::test::Members;
    const Members parts = orv::test::docx_members("");
    Members without_main;
    for (const orv::test::Member &member : parts) {
        if (member.name != "word/document.xml")
            without_main.push_back(member);
    }
    auto with_document = [&](const std::string &xml) {
        Members members = without_main;
        members.push_back({"word/document.xml", xml});
        return orv::test::zip_archive(members);
    };
    std::string laughs = "<!DOCTYPE w:document [<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        laughs += "\">";
    }
    laughs += "]><w:document " + std::string(orv::test::kWordNamespaces) +
              "><w:body><w:p><w:r><w:t>&lol9;</w:t>"
              "</w:r></w:p></w:body></w:document>";
    std::string deep = "<w:document " + std::string(orv::test::kWordNamespaces) + "><w:body>";
    for (int i = 0; i < 100000; ++i)
        deep += "<w:sdt><w:sdtContent>";

    const std::vector<std::pair<const char *, std::string>> cases = {
        {"ZIP bomb, 1 GB of zeros declared",
         orv::test::zip_with_zeros(without_main, "word/document.xml", 1024)},
        {"ZIP bomb, 1 GB of zeros declared as 1 kB",
         orv::test::zip_with_zeros(without_main, "word/document.xml", 1024, 1000)},
        {"ZIP bomb, 200 MB of zeros declared",
         orv::test::zip_with_zeros(without_main, "word/document.xml", 200)},
        {"billion laughs", with_document(laughs)},
        {"nesting 200,000 deep", with_document(deep)},
    };
    std::printf("\nHostile documents (median of 5 reads; each must be refused):\n");
    for (const auto &[name, archive] : cases) {
        std::vector<double> times;
        bool refused = true;
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            refused = refused && !orv::office::read_office_text(Format::Docx, archive.data(), archive.size(),
                                                                [](std::string_view) {});
            times.push_back(seconds_since(start));
        }
        std::printf("  %-45s %8.3f ms  %s  (%zu bytes)\n", name, median(times) * 1e3,
                    refused ? "refused" : "NOT REFUSED", archive.size());
    }
}

// The documents within the limits that keep the reader longest without text:
// one 250 MB part of markup without text, and a workbook whose 250 MB of
// shared strings are held until its sheet uses them. Stored rather than
// deflated, so that no ratio limit applies; the reader's time is the parse.
// Besides, the one way to make text without XML: repetition.
void time_longest_gaps()
{
    constexpr std::size_t kPart = std::size_t(250) << 20;
    std::string markup;
    markup.reserve(kPart + 1024);
    for (unsigned i = 0; markup.size() < kPart - 200; ++i)
        markup += "<w:p><w:pPr><w:spacing w:before=\"" + std::to_string(i % 997) +
                  "\" w:after=\"120\"/><w:jc w:val=\"both\"/></w:pPr><w:r><w:rPr><w:b/><w:sz w:val=\"22\"/>"
                  "</w:rPr></w:r></w:p>";
    const std::string docx = orv::test::zip_archive(
        orv::test::docx_members(markup + "<w:p><w:r><w:t>Ende</w:t></w:r></w:p>"), orv::test::Packing::Store);
    markup = std::string();

    std::string strings;
    strings.reserve(kPart + 1024);
    for (unsigned i = 0; strings.size() < kPart - 200; ++i)
        strings += "<si><r><rPr><b/><sz val=\"11\"/><rFont val=\"Calibri\"/></rPr><t>" +
                   std::to_string(i % 10) + "</t></r></si>";
    const std::string xlsx = orv::test::zip_archive(
        orv::test::xlsx_members({"Blatt", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>"}, strings),
        orv::test::Packing::Store);
    strings = std::string();

    // And a few bytes of XML that repeat a cell until the text limit.
    const std::string repeated = orv::test::zip_archive(orv::test::odf_members(
        "application/vnd.oasis.opendocument.spreadsheet", "spreadsheet",
        "<table:table table:name=\"T\"><table:table-row table:number-rows-repeated=\"1048576\">"
        "<table:table-cell table:number-columns-repeated=\"16384\"><text:p>x</text:p></table:table-cell>"
        "</table:table-row></table:table>"));

    std::printf("\nLongest gaps between pieces (one read each; the per-piece deadline is 60 s):\n");
    for (const auto &[name, format, archive] :
         {std::tuple{"250 MB part of markup without text", Format::Docx, &docx},
          std::tuple{"250 MB of shared strings held back", Format::Xlsx, &xlsx},
          std::tuple{"ods cell repeated to the text limit", Format::Ods, &repeated}}) {
        Pass pass;
        const auto start = Clock::now();
        const bool ok = read_timing_gaps(format, *archive, name, pass);
        std::printf("  %-40s read in %6.2f s (%s), longest gap %6.1f ms\n", name, seconds_since(start),
                    ok ? "read" : "refused", pass.longest_gap * 1e3);
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::string corpus;
    int rounds = 3;
    bool with_reference = true;
    bool libraries = false;
    bool longest_gaps = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--no-reference")
            with_reference = false;
        else if (arg == "--libraries")
            libraries = true;
        else if (arg == "--longest-gaps")
            longest_gaps = true;
        else if (corpus.empty() && arg[0] != '-')
            corpus = arg;
        else {
            std::fprintf(stderr, "usage: bench_office CORPUS_DIR [--rounds N] [--no-reference] [--libraries] "
                                 "[--longest-gaps]\n");
            return 2;
        }
    }
    if (corpus.empty()) {
        std::fprintf(
            stderr,
            "usage: bench_office CORPUS_DIR [--rounds N] [--no-reference] [--libraries] [--longest-gaps]\n"
            "(make the corpus with bench/make_office_corpus.sh CORPUS_DIR)\n");
        return 2;
    }
    orv::office::prepare_office_readers();
    const std::vector<Document> documents = orv::bench::load_corpus(corpus);
    if (documents.empty()) {
        std::fprintf(stderr, "no documents in %s\n", corpus.c_str());
        return 1;
    }
    if (libraries) {
#ifdef ORV_BENCH_LIBRARIES
        return orv::bench::compare_libraries(documents, rounds);
#else
        std::fprintf(stderr, "built without minizip, pugixml and expat, which --libraries compares\n");
        return 1;
#endif
    }

    char scratch_template[] = "/tmp/bench-office-XXXXXX";
    const std::string scratch = ::mkdtemp(scratch_template) ? scratch_template : "/tmp";

    std::printf("Corpus %s: %zu documents, %d rounds, reader and reference interleaved in each round\n",
                corpus.c_str(), documents.size(), rounds);
    std::printf("%-5s %5s %8s | %10s %10s %6s | %-16s %10s %10s | %s\n", "", "files", "MB", "reader s",
                "MB/s", "fails", "reference", "s", "MB/s", "reader / reference");
    for (const auto &[format, reference] : references()) {
        std::vector<Document> subset;
        double megabytes = 0;
        for (const Document &document : documents) {
            if (document.format == format) {
                subset.push_back(document);
                megabytes += document.bytes.size() / 1e6;
            }
        }
        if (subset.empty())
            continue;
        const bool run_reference = with_reference && on_path(reference.command({""}, scratch)[0]);
        std::vector<double> ours;
        std::vector<double> theirs;
        Pass last;
        int reference_failures = 0;
        int reference_timeouts = 0;
        for (int round = 0; round < rounds; ++round) {
            last = read_all(subset);
            ours.push_back(last.seconds);
            if (run_reference) {
                const Pass pass = reference_all(subset, reference, scratch);
                theirs.push_back(pass.seconds);
                reference_failures = pass.failed;
                reference_timeouts = pass.timed_out;
            }
        }
        const double our_time = median(ours);
        const double their_time = median(theirs);
        std::printf("%-5s %5zu %8.2f | %10.3f %10.1f %6d | %-16s %10.2f %10.2f | %.4f\n",
                    orv::bench::format_name(format), subset.size(), megabytes, our_time, megabytes / our_time,
                    last.failed, run_reference ? reference.name : "(skipped)", their_time,
                    their_time > 0 ? megabytes / their_time : 0.0,
                    their_time > 0 ? our_time / their_time : 0.0);
        if (reference_failures > 0)
            std::printf("    the reference failed on %d files\n", reference_failures);
        if (reference_timeouts > 0)
            std::printf("    the reference was stopped after %lld s on %d files (counted at that time)\n",
                        static_cast<long long>(kReferenceLimit.count()), reference_timeouts);
        std::printf("    longest gap between pieces: %.1f ms (%s)\n", last.longest_gap * 1e3,
                    std::filesystem::path(last.longest_gap_file).filename().c_str());
        std::printf("    text: %.1f MB;", last.text_bytes / 1e6);
        measure_memory(subset);
    }
    time_hostile();
    if (longest_gaps)
        time_longest_gaps();
    std::filesystem::remove_all(scratch);
    return 0;
}
